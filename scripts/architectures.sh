# shellcheck shell=bash
# Reads cmake/architectures.tsv, the table of the architectures the project
# builds for (its head comment names the columns). Sourced by the scripts
# that need one of its facts; needs awk.
#
#   architectures [COLUMN]            their values in COLUMN (Debian's names
#                                     when none is given), one a line
#   architecture_field ARCH COLUMN    ARCH's value in COLUMN; fails for an
#                                     architecture the table lacks
#   architecture_where COLUMN VALUE   the architectures whose COLUMN holds
#                                     VALUE; fails when none does
#   architectures_with COLUMN         those with a value other than - in
#                                     COLUMN
#   served_by ARCH SUITE              whether Debian release SUITE serves
#                                     ARCH here (its releases column)
#   served_here ARCH                  whether this machine's release does
#   emulated_architectures            those served here whose programs run
#                                     here under qemu-user (binfmt is not -)
#   vm_architectures                  those served here with a VM (vm-kernel
#                                     is not -)
#   testbed_companions ARCH           the others that join ARCH's testbed

architecture_table=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/architectures.tsv

# Prints the column VALUE_COLUMN of the rows whose KEY_COLUMN is KEY, or of
# every row when KEY_COLUMN is empty; fails when it prints nothing, and says
# so when the table lacks a column asked for.
architecture_lookup() {
  awk -F '\t' -v key_column="$1" -v key="$2" -v value_column="$3" -v table="$architecture_table" '
    /^#/ { next }
    !columns {
      for (i = 1; i <= NF; i++) index_of[$i] = i
      columns = 1
      if (!(value_column in index_of) || (key_column != "" && !(key_column in index_of))) {
        print table " has no column " (value_column in index_of ? key_column : value_column) > "/dev/stderr"
        missing = 1
        exit
      }
      next
    }
    key_column == "" || $index_of[key_column] == key { print $index_of[value_column]; found = 1 }
    END { exit missing ? 2 : !found }' "$architecture_table"
}

architectures() {
  architecture_lookup "" "" "${1:-debian}"
}

architecture_field() {
  local status=0
  architecture_lookup debian "$1" "$2" || status=$?
  ((status != 1)) || echo "architecture_field: $1 is not in $architecture_table" >&2
  return "$status"
}

architecture_where() {
  local status=0
  architecture_lookup "$1" "$2" debian || status=$?
  ((status != 1)) || echo "architecture_where: no architecture has $1 $2 in $architecture_table" >&2
  return "$status"
}

architectures_with() {
  local arch
  for arch in $(architectures debian); do
    [[ $(architecture_field "$arch" "$1") == - ]] || echo "$arch"
  done
}

served_by() {
  local releases
  releases=$(architecture_field "$1" releases) || return
  [[ $releases == all || ,$releases, == *",$2,"* ]]
}

served_here() {
  served_by "$1" "$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release | tr -d '"')"
}

# Those of architectures_with COLUMN that this machine's release serves.
served_with() {
  local arch
  for arch in $(architectures_with "$1"); do
    ! served_here "$arch" || echo "$arch"
  done
}

emulated_architectures() { served_with binfmt; }
vm_architectures() { served_with vm-kernel; }

testbed_companions() {
  local arch
  for arch in $(architecture_where testbed "$1" 2>/dev/null); do
    [[ $arch == "$1" ]] || echo "$arch"
  done
}
