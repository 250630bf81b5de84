#!/bin/bash
# Instructions the server executes per request of one path, counted by Valgrind's callgrind over
# one keep-alive connection: the same figure on every run, where this machine's CPU time is not.
# The server runs over the demo share (or TREE) and a Valkey of its own; the counters start after
# warm-up requests on that very connection, so every memo the requests use is warm.
#
# Usage: bench/instructions.sh [--path P] [--requests N] [--tree DIR] [--profile FILE] BINARY...
#   --path: the path asked for (/de/); --requests: requests counted (300); --tree: the share's
#   folder (demo/share); --profile: keeps the callgrind profile of the last binary in FILE
#   (callgrind_annotate reads it).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
path=/de/ requests=300 tree=$ROOT/demo/share profile=
while (($#)); do
  case $1 in
    --path) path=$2; shift 2 ;;
    --requests) requests=$2; shift 2 ;;
    --tree) tree=$(realpath "$2"); shift 2 ;;
    --profile) profile=$2; shift 2 ;;
    *) break ;;
  esac
done
(($#)) || { sed -n '7,10s/^# //p' "$0" >&2; exit 2; }
"$ROOT/scripts/install-packages" --no-install-recommends valgrind python3 >&2
TMP=$(mktemp -d)
# shellcheck source=bench/backends.sh
source "$ROOT/bench/backends.sh"
server=
cleanup() {
  [[ -z $server ]] || kill "$server" 2>/dev/null || true
  stop_backends
  rm -rf "$TMP"
}
trap cleanup EXIT
start_backends "" "$tree"

# Asks for the path on one connection: warm-up requests, then the counted ones between a reset of
# the counters and a dump of them.
cat >"$TMP/client.py" <<'EOF'
import http.client, subprocess, sys

port, pid, path, count = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)

def ask(n):
    for _ in range(n):
        connection.request("GET", path)
        answer = connection.getresponse()
        answer.read()
        if answer.status != 200:
            sys.exit(f"{path}: status {answer.status}")

ask(30)
subprocess.run(["callgrind_control", "-z", pid], check=True, capture_output=True)
ask(count)
subprocess.run(["callgrind_control", "-d", pid], check=True, capture_output=True)
EOF

for binary in "$@"; do
  port=$(free_port)
  rm -f "$TMP"/callgrind.out*
  # shellcheck disable=SC2046
  env $(server_env) PORT="$port" valgrind --tool=callgrind --compress-strings=no --compress-pos=no \
    --callgrind-out-file="$TMP/callgrind.out" "$binary" >/dev/null 2>"$TMP/server.log" &
  server=$!
  for _ in $(seq 300); do
    curl -s -o /dev/null "http://127.0.0.1:$port/robots.txt" && break
    sleep 0.2
  done
  python3 "$TMP/client.py" "$port" "$server" "$path" "$requests"
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=
  dump=$(ls "$TMP"/callgrind.out.* | sort -V | tail -n 1)
  total=$(awk '/^summary:/ {print $2; exit}' "$dump")
  echo "$binary $path: $((total / requests)) instructions per request ($requests requests)"
  [[ -z $profile ]] || cp "$dump" "$profile"
done
