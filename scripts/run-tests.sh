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

# Each ctest entry writes GoogleTest's report here, a folder of this run's
# own; the count below reads them.
export MORAVEL_TEST_REPORTS="$PG_DIR/reports"
REPORTS=$MORAVEL_TEST_REPORTS
mkdir -p "$REPORTS"
CTEST_LOG="$PG_DIR/ctest.log"

# A selection by test name (`-R 'AuthRoutes|AccountRoutes'`) runs one entry per
# test; one naming a program or its entries (`-R test_server_shard_03`) runs
# the shards. MORAVEL_TESTS_BY_NAME=0 or 1 chooses outright.
if [ -z "${MORAVEL_TESTS_BY_NAME:-}" ]; then
  MORAVEL_TESTS_BY_NAME=0
  prev=""
  for arg in "$@"; do
    pattern=""
    case "$prev" in -R|--tests-regex) pattern=$arg ;; esac
    case "$arg" in --tests-regex=*) pattern=${arg#--tests-regex=} ;; esac
    if [ -n "$pattern" ] && ! [[ "$pattern" =~ test_[a-z] ]]; then MORAVEL_TESTS_BY_NAME=1; fi
    prev=$arg
  done
fi
export MORAVEL_TESTS_BY_NAME
# Two entries more than cores: many tests spend their time waiting (slow
# clients, lock waits, timeouts), and the cores would idle through it; more
# than that starves the tests that time the window's turns.
export MORAVEL_TEST_JOBS=${MORAVEL_TEST_JOBS:-$(($(nproc) + 2))}

# The keyring lives in a throwaway folder (never the user's own) and is
# created with a known password; an empty one makes the daemon ask a prompter.
export MORAVEL_KEYRING_DIR="$KEYRING_DIR"
tests_start=$(date +%s)
status=0
dbus-run-session -- bash -c '
  set -o pipefail
  printf "\n" | XDG_DATA_HOME="$MORAVEL_KEYRING_DIR" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  log=$1; shift
  ctest --test-dir "$0" --output-on-failure -j "$MORAVEL_TEST_JOBS" "${@}" | tee "$log"
' "$BUILD_DIR" "$CTEST_LOG" "$@" || status=$?
tests_seconds=$(($(date +%s) - tests_start))

# ctest counts its entries, each many tests: the count of tests comes from
# GoogleTest's reports. An entry without one ended before GoogleTest could
# write it (a crash or a timeout); its failure is in the output above.
missing=0
while read -r entry; do
  [ -f "$REPORTS/${entry//[^A-Za-z0-9_.-]/_}.xml" ] || { missing=$((missing + 1)); echo "No test report from $entry"; }
done < <(sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*/\1/p' "$CTEST_LOG")
shopt -s nullglob
reports=("$REPORTS"/*.xml)
awk -v missing="$missing" '
  function finish() { if (run) { if (failed) f++; else if (skipped) s++; else p++ } open = 0 }
  /<testcase / {
    if (open) finish()
    open = 1; failed = 0
    run = ($0 ~ /status="run"/); skipped = ($0 ~ /result="skipped"/)
    if ($0 ~ /\/>[[:space:]]*$/) finish()
  }
  /<failure / { failed = 1 }
  /<\/testcase>/ { if (open) finish() }
  END {
    if (open) finish()
    line = sprintf("Tests: %d passed, %d failed", p, f + missing)
    if (s) line = line sprintf(", %d skipped", s)
    print line
    if (missing) printf "(%d of the failed are ctest entries that ended without a report)\n", missing
  }' /dev/null "${reports[@]}"

echo "Slowest ctest entries:"
sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .* \([0-9.]*\) sec$/\2 \1/p' "$CTEST_LOG" |
  sort -rn | head -n 10 | awk '{ printf "  %8.2f s  %s\n", $1, $2 }'
minutes() { printf "%dm %02ds" $(($1 / 60)) $(($1 % 60)); }
if [ -n "${MORAVEL_BUILD_SECONDS:-}" ]; then echo "Build wall time: $(minutes "$MORAVEL_BUILD_SECONDS")"; fi
echo "Tests wall time: $(minutes "$tests_seconds")"
exit "$status"
