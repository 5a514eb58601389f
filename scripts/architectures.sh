# shellcheck shell=bash
# Reads cmake/architectures.tsv, the table of the architectures the project
# builds for (its head comment names the columns). Sourced by the scripts
# that need one of its facts; needs awk.
#
#   architectures [COLUMN]            their values in COLUMN (Debian's names
#                                     when none is given), one a line
#   architecture_field ARCH COLUMN    ARCH's value in COLUMN; fails for an
#                                     architecture the table lacks
#   architecture_where COLUMN VALUE   the architecture whose COLUMN holds
#                                     VALUE; fails when none does

architecture_table=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/architectures.tsv

# Prints the column VALUE_COLUMN of the rows whose KEY_COLUMN is KEY, or of
# every row when KEY_COLUMN is empty; fails when it prints nothing.
architecture_lookup() {
  awk -F '\t' -v key_column="$1" -v key="$2" -v value_column="$3" '
    /^#/ { next }
    !columns { for (i = 1; i <= NF; i++) index_of[$i] = i; columns = 1; next }
    key_column == "" || $index_of[key_column] == key { print $index_of[value_column]; found = 1 }
    END { exit !found }' "$architecture_table"
}

architectures() {
  architecture_lookup "" "" "${1:-debian}"
}

architecture_field() {
  architecture_lookup debian "$1" "$2" ||
    { echo "architecture_field: $1 is not in $architecture_table" >&2 && return 1; }
}

architecture_where() {
  architecture_lookup "$1" "$2" debian ||
    { echo "architecture_where: no architecture has $1 $2 in $architecture_table" >&2 && return 1; }
}
