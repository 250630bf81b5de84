#!/bin/bash
# Alternating wrk runs on two or more builds of the server over one demo share and one Valkey, for
# comparing builds: requests/s and CPU time (utime+stime) per request of each run.
#
# Usage: bench/alternate.sh [--path P] [--cpus LIST] [--runs N] BINARY...
#   --path  the path loaded (/de/); --cpus: the servers' CPUs (0-6); --runs: runs per binary (5)
# Valkey runs on CPU 7, wrk (-t7 -c64, 5 s) on CPUs 8-14: the machine needs 15 CPUs.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
path=/de/ cpus=0-6 runs=5
while (($#)); do
  case $1 in
    --path) path=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) break ;;
  esac
done
(($#)) || { sed -n '5,6s/^# //p' "$0" >&2; exit 2; }
TMP=$(mktemp -d)
pids=()
cleanup() {
  ((${#pids[@]})) && kill "${pids[@]}" 2>/dev/null
  "$ROOT/tests/fixtures/webdav/share" stop "$TMP/share" >/dev/null 2>&1 || true
  "$ROOT/scripts/valkey-server" stop "$TMP/valkey" >/dev/null 2>&1 || true
  rm -rf "$TMP"
}
trap cleanup EXIT
valkey_port=$("$ROOT/scripts/valkey-server" start "$TMP/valkey" --owner $$)
taskset -a -pc 7 "$(cat "$TMP/valkey/pid")" >/dev/null
SHARE_TREE=$ROOT/demo/share SHARE_PASSWORD=pw SHARE_LIFETIME=7200 \
  "$ROOT/tests/fixtures/webdav/share" start "$TMP/share" digest >/dev/null
ports=()
for binary in "$@"; do
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  WEBDAV_URL=$(cat "$TMP/share/url") WEBDAV_USER=$(cat "$TMP/share/user") TEST_PW=pw \
    VALKEY_ADDR=127.0.0.1:$valkey_port PORT=$port taskset -c "$cpus" "$binary" >/dev/null 2>&1 &
  pids+=($!) ports+=("$port")
done
sleep 2
for port in "${ports[@]}"; do
  for _ in 1 2 3; do curl -s -o /dev/null "http://127.0.0.1:$port$path"; done
done
ticks() { awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
for run in $(seq "$runs"); do
  for k in "${!ports[@]}"; do
    before=$(ticks "${pids[$k]}")
    out=$(taskset -c 8-14 wrk -t7 -c64 -d5s "http://127.0.0.1:${ports[$k]}$path")
    after=$(ticks "${pids[$k]}")
    n=$(awk '/requests in/ {print $1}' <<<"$out")
    rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
    cpu=$(awk -v a="$before" -v b="$after" -v n="$n" -v hz="$hz" 'BEGIN {printf "%.1f", (b - a) * 1e6 / hz / n}')
    echo "${*:$((k + 1)):1} run $run: $rps req/s, $cpu us CPU/request"
  done
done
