#!/usr/bin/env bash
# Installs a downloaded update of the desktop program. The program has already
# checked the package against its signed manifest; this script checks the
# digest again, unpacks into a fresh folder beside the installed one, switches
# the two by rename and starts the new version. When the new version does not
# start, the old one is put back and started.
# Usage: update_app.sh --package FILE --sha256 HEX --app-dir DIR --exe FILE
#                      --pid PID --version VERSION --log FILE
set -uo pipefail

package= sha= app_dir= exe= pid= version= log=/dev/null
while [ $# -gt 0 ]; do
  case "$1" in
    --package) package=$2; shift 2 ;;
    --sha256) sha=$2; shift 2 ;;
    --app-dir) app_dir=$2; shift 2 ;;
    --exe) exe=$2; shift 2 ;;
    --pid) pid=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --log) log=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

say() { printf '%s %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$*" >>"$log"; }
fail() { say "update to $version failed: $*"; exit 1; }

[ -n "$package" ] && [ -n "$sha" ] && [ -n "$app_dir" ] && [ -n "$exe" ] || fail "missing arguments"
app_dir=${app_dir%/}
case "$exe" in
  "$app_dir"/*) program=${exe#"$app_dir"/} ;;
  *) fail "the program $exe is not inside $app_dir" ;;
esac
# How long a new version must keep running, or end well, to count as started.
start_wait=${MORAVEL_UPDATE_START_WAIT:-5}

say "update to $version: waiting for process $pid to end"
if [ -n "$pid" ]; then
  for _ in $(seq 1 1200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "process $pid is still running"
fi

actual=$(sha256sum -- "$package" 2>/dev/null | cut -d' ' -f1)
[ "$actual" = "$sha" ] || fail "the package does not match its SHA-256; nothing was replaced"

parent=$(dirname -- "$app_dir")
name=$(basename -- "$app_dir")
fresh=$(mktemp -d "$parent/.$name.new.XXXXXX") || fail "cannot create a folder in $parent"
# GNU tar drops leading slashes and refuses members that climb out with "..".
if ! tar -xzf "$package" -C "$fresh" --no-same-owner --no-same-permissions 2>>"$log"; then
  rm -rf -- "$fresh"
  fail "the package cannot be unpacked; nothing was replaced"
fi
if [ ! -x "$fresh/$program" ]; then
  rm -rf -- "$fresh"
  fail "the package holds no $program; nothing was replaced"
fi
chmod 755 "$fresh"

previous="$parent/.$name.previous"
rm -rf -- "$previous"
mv -- "$app_dir" "$previous" || { rm -rf -- "$fresh"; fail "cannot move the installed version aside"; }
if ! mv -- "$fresh" "$app_dir"; then
  mv -- "$previous" "$app_dir"
  rm -rf -- "$fresh"
  fail "cannot put the new version in place; the old one stays"
fi
say "installed $version into $app_dir"

# Starts the program; true when it keeps running for the wait or ends well.
started() {
  (cd "$app_dir" && setsid "$app_dir/$program" </dev/null >>"$log" 2>&1) &
  local child=$!
  for _ in $(seq 1 $((start_wait * 10))); do
    kill -0 "$child" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$child" 2>/dev/null; then return 0; fi
  wait "$child"
}

if started; then
  say "started $version"
  exit 0
fi
say "$version did not start; putting the previous version back"
rm -rf -- "$parent/.$name.failed"
mv -- "$app_dir" "$parent/.$name.failed" && mv -- "$previous" "$app_dir"
started || say "the previous version did not start either"
exit 1
