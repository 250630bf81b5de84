#!/bin/bash
# How soon an author's change shows: a share of N page folders (default 100) served in place, the
# markdown site watching it every SHARE_POLL (default 10s), then C changes (default 20), each an
# edited text of a random page, timed from the write until the page shows it (asked every 100 ms).
# Prints each latency, their median and 95th percentile, and the share's requests per interval
# while nothing changes.
#
# Usage: bench/mirror_latency.sh [--pages N] [--changes C] [--binary PATH]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
pages=100 changes=20 binary=$ROOT/build/tavelin
while (($#)); do
  case $1 in
    --pages) pages=$2; shift 2 ;;
    --changes) changes=$2; shift 2 ;;
    --binary) binary=$(realpath "$2"); shift 2 ;;
    *) sed -n '8s/^# //p' "$0" >&2; exit 2 ;;
  esac
done
poll=${SHARE_POLL:-10s}
TMP=$(mktemp -d)
# shellcheck source=bench/backends.sh
source "$ROOT/bench/backends.sh"
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null
  stop_backends
  rm -rf "$TMP"
}
trap cleanup EXIT
tree=$TMP/tree
for i in $(seq "$pages"); do
  mkdir -p "$tree/seite$i"
  printf '# Seite %d\n\nText 0.\n' "$i" >"$tree/seite$i/index.md"
done
SHARE_IN_PLACE=1 start_backends "" "$tree"
port=$(free_port)
# shellcheck disable=SC2046
env PAGE_CONTENT=markdown SHARE_POLL="$poll" $(server_env) PORT="$port" "$binary" >/dev/null 2>&1 &
server=$!
for _ in $(seq 300); do curl -sf -o /dev/null "http://127.0.0.1:$port/de/" && break; sleep 0.1; done
sleep 12

access_log=$(cat "$TMP/share/run")/access.log
before=$(wc -l <"$access_log")
sleep 60
after=$(wc -l <"$access_log")
echo "share requests per interval ($poll) with nothing changed: $(((after - before) * 10 / 60))"

now_ms() { date +%s%3N; }
latencies=()
for change in $(seq "$changes"); do
  page=$((RANDOM % pages + 1))
  marker="Text $change-$RANDOM."
  printf '# Seite %d\n\n%s\n' "$page" "$marker" >"$tree/seite$page/index.md"
  start=$(now_ms)
  until curl -sf "http://127.0.0.1:$port/de/seite$page" | grep -qF "$marker"; do sleep 0.1; done
  latency=$(($(now_ms) - start))
  latencies+=("$latency")
  echo "change $change (seite$page): $latency ms"
  sleep $((RANDOM % 3))
done
printf '%s\n' "${latencies[@]}" | sort -n | awk '{a[NR] = $1} END {
  printf "median %d ms, 95th percentile %d ms, most %d ms\n", a[int((NR + 1) / 2)], a[int(NR * 0.95 + 0.999)], a[NR]}'
