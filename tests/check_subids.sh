#!/usr/bin/env bash
# Checks that a user namespace made as autopkgtest's unshare testbeds make
# theirs (unshare --map-auto --map-root-user, through with_root_subids_first
# of scripts/debian-root.sh, as tests/check_packages.sh runs them) maps the
# ids of this user's own line of /etc/subuid and /etc/subgid, after a user
# was added to this machine and removed again: Debian 12's useradd and
# userdel may then put another user's line first, where Debian 12's unshare
# takes root's ids from. Run by root, it adds and removes that user itself
# (useradd and userdel) and says where the lines went; run by another user,
# who may not, it checks the namespace alone and says so.
#
#   tests/check_subids.sh
#
# Ends with status 0 when the namespace maps this user's ids, 1 when it does
# not (naming what it mapped), or when a user could not be added or removed.
set -euo pipefail
# shellcheck source=scripts/debian-root.sh
source "$(dirname "$0")/../scripts/debian-root.sh"

user=$(id -un)
if ((EUID == 0)); then
  added=linelengths-subids-$$
  useradd --no-create-home --shell /usr/sbin/nologin "$added"
  echo "added the user $added: its lines are lines $(grep -n "^$added:" /etc/subuid | cut -d: -f1) of" \
    "/etc/subuid and $(grep -n "^$added:" /etc/subgid | cut -d: -f1) of /etc/subgid"
  userdel "$added"
  echo "removed it; the first lines now: $(head -n 1 /etc/subuid), $(head -n 1 /etc/subgid)"
else
  echo "$user may not add a user here: the namespace alone is checked"
fi

# The map the namespace's kernel shows for file $1 (/etc/subuid, uid_map):
# its root is this user, and its users from 1 on start at this user's
# subordinate ids.
check_map() {
  local file=$1 map=$2 first mapped
  first=$(awk -F: -v user="$user" -v id="$EUID" '$1 == user || $1 == id { print $2; exit }' "$file")
  [[ -n $first ]] || { echo "FAIL: $file gives $user no subordinate ids" && return 1; }
  mapped=$(with_root_subids_first unshare --map-auto --map-root-user cat "/proc/self/$map")
  if ! awk -v first="$first" '$1 == 1 && $2 == first { found = 1 } END { exit !found }' <<<"$mapped"; then
    echo "FAIL: unshare --map-auto mapped, in $map:" "${mapped//$'\n'/, }" "; not $user's range of $file," \
      "which starts at $first"
    return 1
  fi
  echo "ok: $map maps 1 onto $first, $user's first subordinate id in $file"
}
status=0
check_map /etc/subuid uid_map || status=1
check_map /etc/subgid gid_map || status=1
exit "$status"
