#!/usr/bin/env bash
# Runs a command in a mount namespace of its own in which some paths of this
# machine are hidden: a file reads as /dev/null (no longer a regular file, so
# no program is found there), a folder as an empty read-only one. Nothing
# changes outside the namespace, and it ends with the command.
#   hide-paths.sh PATH... -- COMMAND [ARGS...]
# Every step execs, so the command keeps this script's process id (the
# application wrapper signals it by that id). Without root, a user namespace
# gives the right to mount, and a second one gives the command back the
# caller's own user and group ids.
set -euo pipefail

if [[ ${1:-} != --inside ]]; then
  if [[ $(id -u) == 0 ]]; then
    exec unshare --mount --propagation private -- bash "$0" --inside "" "" "$@"
  fi
  exec unshare --user --map-root-user --mount --propagation private -- bash "$0" --inside "$(id -u)" "$(id -g)" "$@"
fi
shift
uid=$1
gid=$2
shift 2

while (($#)) && [[ $1 != -- ]]; do
  target=$1
  shift
  if [[ -d $target ]]; then
    mount -t tmpfs -o ro,size=16k,mode=0755 hidden "$target"
  elif [[ -e $target ]]; then
    mount --bind /dev/null "$target"
  fi
done
[[ ${1:-} == -- ]] || { echo "hide-paths.sh: no -- before the command" >&2; exit 2; }
shift
if [[ -n $uid ]]; then
  exec unshare --user --map-user="$uid" --map-group="$gid" -- "$@"
fi
exec "$@"
