#!/usr/bin/env bash
# The central deployment: several moravel-server processes on one PostgreSQL
# database behind nginx, which bounds bodies, headers and slow clients.
#
#   start-central.sh start --db-url URL --run-dir DIR [--port 8080] [--servers 2]
#                          [--server-bin PATH] [--public-url URL]
#   start-central.sh stop --run-dir DIR
#
# "start" returns once nginx and every server answer /health; the process ids
# go to DIR/pids, and "stop" ends exactly those processes.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
command="${1:-}"
shift || true

db_url="" run_dir="" port=8080 servers=2 server_bin="" public_url=""
while [ $# -gt 0 ]; do
  case "$1" in
    --db-url) db_url="$2"; shift 2 ;;
    --run-dir) run_dir="$2"; shift 2 ;;
    --port) port="$2"; shift 2 ;;
    --servers) servers="$2"; shift 2 ;;
    --server-bin) server_bin="$2"; shift 2 ;;
    --public-url) public_url="$2"; shift 2 ;;
    *) echo "Unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ -n "$run_dir" ] || { echo "--run-dir is required" >&2; exit 2; }

stop_all() {
  [ -f "$run_dir/pids" ] || return 0
  while read -r pid; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done < "$run_dir/pids"
  # Give them a moment to finish their requests, then make sure.
  for _ in $(seq 1 50); do
    alive=0
    while read -r pid; do
      [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && alive=1
    done < "$run_dir/pids"
    [ "$alive" -eq 0 ] && break
    sleep 0.1
  done
  while read -r pid; do
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  done < "$run_dir/pids"
  rm -f "$run_dir/pids"
  if [ -f "$run_dir/nginx-temp-dir" ]; then
    rm -rf "$(cat "$run_dir/nginx-temp-dir")"
    rm -f "$run_dir/nginx-temp-dir"
  fi
}

wait_for_health() {
  local url="$1"
  for _ in $(seq 1 100); do
    if curl -fsS -o /dev/null "$url/health" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "No answer from $url/health" >&2
  return 1
}

# A free loopback port, chosen by the kernel.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

case "$command" in
  stop)
    stop_all
    ;;
  start)
    [ -n "$db_url" ] || { echo "--db-url is required" >&2; exit 2; }
    command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || { echo "nginx is not installed" >&2; exit 3; }
    nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
    [ -n "$server_bin" ] || server_bin="$(command -v moravel-server || true)"
    [ -x "$server_bin" ] || { echo "moravel-server not found (--server-bin)" >&2; exit 2; }
    mkdir -p "$run_dir/data"
    run_dir="$(cd "$run_dir" && pwd)"
    [ -n "$public_url" ] || public_url="http://127.0.0.1:$port"
    : > "$run_dir/pids"
    trap 'stop_all' ERR

    upstream=""
    for i in $(seq 1 "$servers"); do
      server_port="$(free_port)"
      # Every process serves the same database and the same shared-file folder.
      ORLAN_ERP_DATABASE_URL="$db_url" ORLAN_ERP_LOCAL_ROOT="$run_dir/data" \
        "$server_bin" --host 127.0.0.1 --port "$server_port" --public-url "$public_url" \
        --max-connections-per-peer 0 --behind-proxy > "$run_dir/server-$i.log" 2>&1 &
      echo $! >> "$run_dir/pids"
      wait_for_health "http://127.0.0.1:$server_port"
      upstream+="        server 127.0.0.1:$server_port max_fails=0;"$'\n'
    done

    # nginx started by root runs its workers as www-data: their buffers for
    # bodies go to a folder of that user's own.
    temp_dir="$run_dir/nginx-temp"
    user_line=""
    if [ "$(id -u)" -eq 0 ] && id www-data >/dev/null 2>&1; then
      user_line="user www-data;"
      temp_dir="$(mktemp -d /tmp/moravel-nginx.XXXXXX)"
      chown www-data "$temp_dir"
      echo "$temp_dir" > "$run_dir/nginx-temp-dir"
    fi
    mkdir -p "$temp_dir"
    sed -e "s|@RUN_DIR@|$run_dir|g" -e "s|@TEMP_DIR@|$temp_dir|g" -e "s|@LISTEN_PORT@|$port|g" \
      -e "s|@USER_LINE@|$user_line|g" \
      "$here/moravel-nginx.conf.in" |
      awk -v servers="$upstream" '{ if ($0 == "@UPSTREAM_SERVERS@") printf "%s", servers; else print }' \
      > "$run_dir/nginx.conf"
    "$nginx_bin" -e "$run_dir/nginx-error.log" -p "$run_dir" -c "$run_dir/nginx.conf" -g "daemon off;" \
      > "$run_dir/nginx.log" 2>&1 &
    echo $! >> "$run_dir/pids"
    wait_for_health "http://127.0.0.1:$port"
    trap - ERR
    echo "Moravel central server at http://127.0.0.1:$port ($servers processes)"
    ;;
  *)
    sed -n '2,12p' "$0" >&2
    exit 2
    ;;
esac
