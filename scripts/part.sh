# shellcheck shell=bash
# The parts of a long run, each told as it ends. Sourced by .ci/run and
# scripts/test-all.sh.
#
#   part NAME COMMAND...    runs COMMAND and says how it ended, after how
#                           long, and how long since the script began; returns
#                           COMMAND's status

parts_started=$SECONDS

part() {
  local name=$1 since=$SECONDS status=0
  shift
  echo "=== $name"
  "$@" || status=$?
  echo "=== $name: status $status after $((SECONDS - since)) s, $((SECONDS - parts_started)) s in all"
  return "$status"
}
