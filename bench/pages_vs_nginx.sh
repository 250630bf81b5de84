#!/bin/bash
# A page of the site against nginx sending the very same bytes from a file: both servers on the
# same two CPUs (nginx with two workers), Valkey on a third, wrk on others, runs alternating.
# Gives requests/s and CPU time (utime+stime of all the server's processes) per request.
#
# Usage: bench/pages_vs_nginx.sh [--runs N] [--binary PATH] [--cpus FIRST] PATH...
#   (e.g. /de/ /de/reisen)
# The server runs with PAGE_CONTENT=markdown unless the environment says otherwise. The machine
# needs FIRST+11 CPUs: servers on FIRST and FIRST+1 (0 and 1), Valkey on the next, wrk (-t8 -c64,
# 5 s) on the eight after it.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=5 binary=$ROOT/build/tavelin first=0
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --binary) binary=$(realpath "$2"); shift 2 ;;
    --cpus) first=$2; shift 2 ;;
    *) break ;;
  esac
done
(($#)) || { sed -n '6,10s/^# //p' "$0" >&2; exit 2; }
servers=$first-$((first + 1)) valkey=$((first + 2)) clients=$((first + 3))-$((first + 10))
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
start_backends "$valkey"
port=$(free_port)
# shellcheck disable=SC2046
env PAGE_CONTENT="${PAGE_CONTENT:-markdown}" $(server_env) PORT="$port" \
  taskset -c "$servers" "$binary" >/dev/null 2>&1 &
server=$!
pids+=("$server")
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$port/de/" && break; sleep 0.1; done

# nginx serves each path's body as the server answers it, with the same content type.
mkdir -p "$TMP/root" "$TMP/nginx"
for path in "$@"; do
  file=$TMP/root$path
  [[ $path == */ ]] && file+=index.html
  mkdir -p "$(dirname "$file")"
  curl -sf "http://127.0.0.1:$port$path" -o "$file"
done
nginx_port=$(free_port)
sed -e "s|@PREFIX@|$TMP/nginx|g" -e "s|@ROOT@|$TMP/root|" -e "s|@PORT@|$nginx_port|" \
  -e "s|@WORKERS@|2|" -e "s|@NOFILE@|4096|" -e "s|@WORKER_CONNECTIONS@|1024|" \
  -e 's|default_type application/octet-stream;|default_type "text/html; charset=utf-8";|' \
  "$ROOT/bench/nginx.conf.in" >"$TMP/nginx/nginx.conf"
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
taskset -c "$servers" "$nginx_bin" -q -p "$TMP/nginx" -c "$TMP/nginx/nginx.conf" 2>/dev/null &
pids+=($!)
sleep 1

# Ticks of a process and its threads or worker children.
ticks() {
  local total=0 pid
  for pid in "$@"; do
    total=$((total + $(awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$pid/stat")))
  done
  echo "$total"
}
nginx_pids() { pgrep -f "nginx: worker process" -P "$(cat "$TMP/nginx/nginx.pid")"; }
hz=$(getconf CLK_TCK)
for path in "$@"; do
  for run in $(seq "$runs"); do
    for side in tavelin nginx; do
      if [[ $side == tavelin ]]; then target=$port procs=("$server"); else
        target=$nginx_port
        mapfile -t procs < <(nginx_pids)
      fi
      before=$(ticks "${procs[@]}")
      out=$(taskset -c "$clients" wrk -t8 -c64 -d5s "http://127.0.0.1:$target$path")
      after=$(ticks "${procs[@]}")
      n=$(awk '/requests in/ {print $1}' <<<"$out")
      rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
      cpu=$(awk -v a="$before" -v b="$after" -v n="$n" -v hz="$hz" \
        'BEGIN {printf "%.1f", (b - a) * 1e6 / hz / n}')
      echo "$path $side run $run: $rps req/s, $cpu us CPU/request"
    done
  done
done
