# shellcheck shell=bash
# The small case every check of a built or installed linelengths runs it on:
# a line, an empty line and a last line without its line feed, and the
# records linelengths writes for them, both as printf formats. Sourced by
# those checks (tests/check_install.sh, debian/tests/common.sh and, from the
# VM's shared folder, tests/vm/check.sh).
# shellcheck disable=SC2034 # read by the scripts that source it
smoke_input='abc\n\nxy'
smoke_records='3\n0\n2\n'
