# shellcheck shell=bash
# What examples/java/Main.java prints for the command line `exit 3`, which
# the checks of the example run it with: a reading of the clock, the count of
# microseconds within its 1000-second period, then the decoded status.
# Sourced by those checks.
#
#   example_printed TEXT            fails unless TEXT holds the example's two
#                                   lines, one after the other
#   example_printed --only TEXT     the same, but TEXT must be those lines
#                                   alone

example_printed() {
  local only=0 line previous=""
  [[ $1 != --only ]] || { only=1 && shift; }
  if ((only)); then
    [[ $(wc -l <<<"$1") == 2 ]] || return 1
  fi
  while IFS= read -r line; do
    if [[ $line == "raw status 768: exit code 3" &&
      $previous =~ ^microseconds\ into\ the\ current\ 1000-second\ period:\ ([0-9]+)$ ]] &&
      ((BASH_REMATCH[1] < 1000000000)); then
      return 0
    fi
    previous=$line
  done <<<"$1"
  return 1
}
