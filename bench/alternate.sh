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
# shellcheck source=bench/backends.sh
source "$ROOT/bench/backends.sh"
pids=()
cleanup() {
  ((${#pids[@]})) && kill "${pids[@]}" 2>/dev/null
  stop_backends
  rm -rf "$TMP"
}
trap cleanup EXIT
start_backends 7
ports=()
for binary in "$@"; do
  port=$(free_port)
  # shellcheck disable=SC2046
  env $(server_env) PORT="$port" taskset -c "$cpus" "$binary" >/dev/null 2>&1 &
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
