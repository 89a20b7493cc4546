# The install test's work directory and how it goes: sourced by install_test.sh and its own test.
# Under a work directory live the unpacked Debian (root/) and, while the base system is first made,
# debootstrap's target (fresh/); either may hold mounts and processes chrooted into it, also those of
# a run that was killed (debootstrap's own unmounting runs only when it ends by itself).

processes_in() {  # the pids whose root directory is $1 or below it
  local dir=$1 p r
  for p in /proc/[0-9]*; do
    r=$(readlink "$p/root" 2> /dev/null) || continue
    [ "$r" = "$dir" ] || [ "${r#"$dir"/}" != "$r" ] && echo "${p#/proc/}"
  done
}
mounts_under() {  # the mount points at $1 or below it, innermost first
  awk -v r="$1" '$2 == r || index($2, r "/") == 1 {print $2}' /proc/self/mounts | sort -r
}
clear_work_dir() {  # processes, then mounts, then files; 1 when a mount would not go
  local work=$1 pids m
  [ -d "$work" ] || return 0
  pids=$(processes_in "$work")
  [ -n "$pids" ] && kill -TERM $pids 2> /dev/null
  for _ in $(seq 1 50); do
    [ -z "$(processes_in "$work")" ] && break
    sleep 0.1
  done
  pids=$(processes_in "$work")
  [ -n "$pids" ] && kill -KILL $pids 2> /dev/null && sleep 0.2
  # Innermost first; a mount that will not go is detached so nothing below it is removed.
  while read -r m; do
    umount "$m" 2> /dev/null || umount -l "$m" 2> /dev/null
  done < <(mounts_under "$work")
  if [ -n "$(mounts_under "$work")" ]; then
    echo "install test: mounts under $work are still there; leaving it" >&2
    return 1
  fi
  rm -rf --one-file-system "$work"
}
