#!/usr/bin/env bash
# Runs the built tests: starts a throwaway PostgreSQL cluster on a free
# loopback port (stopped at exit) and runs ctest inside a D-Bus session with an
# unlocked gnome-keyring, so the secret-store tests talk to a real service.
# Usage: scripts/run-tests.sh BUILD_DIR [ctest arguments...]
set -euo pipefail
BUILD_DIR=$(cd "${1:?build folder}" && pwd)
shift

PG_BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
PG_DIR=$(mktemp -d /tmp/moravel-pg.XXXXXX)
PG_USER=$(id -un)
run_pg() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
if [ "$(id -u)" -eq 0 ]; then chown postgres "$PG_DIR"; PG_USER=postgres; fi


KEYRING_DIR=$(mktemp -d /tmp/moravel-keyring.XXXXXX)
cleanup() {
  run_pg "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$PG_DIR" "$KEYRING_DIR"
}
trap cleanup EXIT

run_pg "$PG_BIN/initdb" -D "$PG_DIR/data" -A trust -U "$PG_USER" -E UTF8 >/dev/null
# Another run may take the same free port between the check and the start:
# then try the next one.
port=55432
for attempt in 1 2 3 4 5 6 7 8; do
  while (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
  if run_pg "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/log" -w \
    -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$PG_DIR -c max_connections=300 -c fsync=off" \
    start >/dev/null; then
    break
  fi
  [ "$attempt" -eq 8 ] && { cat "$PG_DIR/log" >&2; exit 1; }
  port=$((port + 1 + RANDOM % 50))
done

export MORAVEL_TEST_PG_URL="postgresql://$PG_USER@127.0.0.1:$port/postgres"
export MORAVEL_REQUIRE_PG=1
export QT_QPA_PLATFORM=offscreen

# The keyring lives in a throwaway folder (never the user's own) and is
# created with a known password; an empty one makes the daemon ask a prompter.
export MORAVEL_KEYRING_DIR="$KEYRING_DIR"
dbus-run-session -- bash -c '
  printf "\n" | XDG_DATA_HOME="$MORAVEL_KEYRING_DIR" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  ctest --test-dir "$0" --output-on-failure -j "$(nproc)" "${@}"
' "$BUILD_DIR" "$@"
