#!/usr/bin/env bash
# Starts the local server of local mode: moravel-server on 127.0.0.1:8000 over
# the client's database file. The client starts this script and tracks its
# process; exec keeps that process the server itself, so the server's parent
# is the client and --parent-pid ends it with the client.
# Usage: run_local_server.sh [--db PATH] [--port PORT] [--parent-pid PID]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
server=${MORAVEL_SERVER_BIN:-}
if [ -z "$server" ]; then
  for candidate in "$here/../build/bin/moravel-server" "$here/../bin/moravel-server"; do
    if [ -x "$candidate" ]; then server=$candidate; break; fi
  done
fi
if [ -z "$server" ]; then server=$(command -v moravel-server || true); fi
if [ -z "$server" ]; then
  echo "moravel-server was not found (set MORAVEL_SERVER_BIN)" >&2
  exit 1
fi
exec "$server" --host 127.0.0.1 --port 8000 "$@"
