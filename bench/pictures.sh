#!/bin/bash
# The markdown site's pictures, measured on a share of generated photos and a Valkey of their own.
#
# Usage: bench/pictures.sh [--binary PATH] home|lighthouse|warm|rss
#   home        three page folders whose covers are new 12 MP phone photos (4000x3000): for a
#               cold cache (Valkey flushed, a new server process) the time until the first
#               visitor's home page and its pictures are complete in headless Chromium, at 390 px
#               (twice as dense) and at 1366 px, and the bytes each downloaded
#   lighthouse  the same home page, warm, audited by Lighthouse 12.2.3 (mobile preset, installed
#               with npm into build/bench-lighthouse when missing): performance score and bytes
#   warm        a warm variant (640-px AVIF) against nginx sending the same bytes from a file,
#               both on CPUs 0-1, wrk -t4 -c32 5 s on CPUs 3-6: requests/s and CPU time per request;
#               beside them the server's own static font of about the same size, for scale
#   rss         8 visitors asking at once for the 1920-px AVIF of 8 different 48 MP photos
#               (8000x6000), none made before: the server's RSS when idle, its peak over idle and
#               its RSS 10 s after
# Needs Debian's python3-pil, libvips-tools, chromium, nginx and wrk; the browser scripts use the
# playwright-core of tests/e2e/browser (scripts/test installs it).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
binary=$ROOT/build/tavelin
[[ ${1:-} == --binary ]] && { binary=$(realpath "$2"); shift 2; }
mode=${1:-}
[[ $mode =~ ^(home|lighthouse|warm|rss)$ ]] || { sed -n '4,19s/^# \{0,1\}//p' "$0" >&2; exit 2; }
TMP=$(mktemp -d)
# shellcheck source=bench/backends.sh
source "$ROOT/bench/backends.sh"
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null
  [[ -f $TMP/nginx/nginx.pid ]] && kill "$(cat "$TMP/nginx/nginx.pid")" 2>/dev/null
  stop_backends
  rm -rf "$TMP"
}
trap cleanup EXIT

# Phone photos of the demo's lake, each of its own seed, as JPEG at quality 92 with orientation 6.
photos() {  # DIR WIDTH HEIGHT NAME...
  local dir=$1 width=$2 height=$3
  shift 3
  /usr/bin/python3 - "$dir" "$width" "$height" "$@" <<'PY'
import sys
from pathlib import Path
sys.path.insert(0, "scripts")
import demo_images
from PIL import Image
root, width, height, names = Path(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
for seed, name in enumerate(names, start=20):
    path = root / name
    path.parent.mkdir(parents=True, exist_ok=True)
    picture = demo_images.lake((width, height), seed).transpose(Image.Transpose.ROTATE_90)
    picture.save(path, "JPEG", quality=92, exif=demo_images.phone_exif())
PY
}

start_server() {
  local port
  port=$(free_port)
  # shellcheck disable=SC2046
  env PAGE_CONTENT=markdown $(server_env) PORT="$port" taskset -c "${1:-0-14}" "$binary" \
    >/dev/null 2>"$TMP/server.log" &
  server=$!
  # Not a page: its first view would start making its pictures.
  for _ in $(seq 300); do curl -sf -o /dev/null "http://127.0.0.1:$port/robots.txt" && break; sleep 0.1; done
  PORT=$port
}
stop_server() { kill "$server"; wait "$server" 2>/dev/null || true; server=; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$server/status"; }
hwm_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$server/status"; }
flush() { "$ROOT/scripts/valkey-server" cli "$TMP/valkey" FLUSHALL >/dev/null 2>&1; }

cd "$ROOT"
tree=$TMP/tree
if [[ $mode == rss ]]; then
  # Four times the pixels of a phone photo, each its own file.
  photos "$tree" 4000 3000 base.jpg
  for i in $(seq 8); do
    mkdir -p "$tree/gross$i"
    printf '# Gross %s\n\n![Foto](foto.jpg)\n' "$i" >"$tree/gross$i/index.md"
    vips resize "$tree/base.jpg" "$tree/gross$i/foto.jpg[Q=92]" 2 --kernel linear
    vips linear "$tree/gross$i/foto.jpg" "$tree/gross$i/f.v" 1 "$((i * 3))"
    vips copy "$tree/gross$i/f.v" "$tree/gross$i/foto.jpg[Q=92]"
    rm "$tree/gross$i/f.v"
  done
  rm "$tree/base.jpg"
  echo "8 photos of 8000x6000: $(stat -c %s "$tree"/gross*/foto.jpg | tr '\n' ' ')bytes"
else
  for name in see berge stadt; do
    mkdir -p "$tree/$name"
    printf '# %s\n\nEin Tag.\n' "${name^}" >"$tree/$name/index.md"
  done
  photos "$tree" 4000 3000 see/cover.jpg berge/cover.jpg stadt/cover.jpg
fi
start_backends "" "$tree"

case $mode in
  home)
    for view in "390 844 2" "1366 768 1"; do
      flush
      start_server
      read -r width height scale <<<"$view"
      echo "$width px (x$scale), cold: $(node bench/pictures_home.mjs "http://127.0.0.1:$PORT/de/" \
        "$width" "$height" "$scale" | node -e '
          const r = JSON.parse(require("fs").readFileSync(0, "utf8"));
          console.log(`${r.ms} ms, ${r.bytes} bytes in all, pictures: ` +
            r.pictures.map((p) => `${p.path.split("/").pop()} ${p.bytes}`).join(", "));')"
      stop_server
    done
    ;;
  lighthouse)
    lh=$ROOT/build/bench-lighthouse
    [[ -x $lh/node_modules/.bin/lighthouse ]] ||
      (mkdir -p "$lh" && cd "$lh" && npm i -E --no-audit --no-fund lighthouse@12.2.3 >/dev/null)
    start_server
    node bench/pictures_home.mjs "http://127.0.0.1:$PORT/de/" 390 844 2 >/dev/null  # warm
    sleep 20  # the background conversions of the page's variants
    CHROME_PATH=$(command -v chromium) "$lh/node_modules/.bin/lighthouse" \
      "http://127.0.0.1:$PORT/de/" --only-categories=performance --output=json --quiet \
      --chrome-flags="--headless=new --no-sandbox" --output-path="$TMP/lh.json"
    node -e '
      const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
      const a = r.audits;
      console.log(`mobile performance ${Math.round(r.categories.performance.score * 100)}, ` +
        `LCP ${a["largest-contentful-paint"].displayValue}, CLS ${a["cumulative-layout-shift"].displayValue}, ` +
        `${a["total-byte-weight"].numericValue} bytes`);' "$TMP/lh.json"
    ;;
  warm)
    start_server 0-1
    address=$(curl -sf "http://127.0.0.1:$PORT/de/" | grep -o '/pictures/[^ "]*/640\.avif' | head -1)
    curl -sf -o /dev/null "http://127.0.0.1:$PORT$address"
    mkdir -p "$TMP/root$(dirname "$address")" "$TMP/nginx"
    curl -sf -o "$TMP/root$address" "http://127.0.0.1:$PORT$address"
    nginx_port=$(free_port)
    sed -e "s|@PREFIX@|$TMP/nginx|g" -e "s|@ROOT@|$TMP/root|" -e "s|@PORT@|$nginx_port|" \
      -e "s|@WORKERS@|2|" -e "s|@NOFILE@|4096|" -e "s|@WORKER_CONNECTIONS@|1024|" \
      -e 's|default_type application/octet-stream;|default_type image/avif;|' \
      bench/nginx.conf.in >"$TMP/nginx/nginx.conf"
    taskset -c 0-1 nginx -q -p "$TMP/nginx" -c "$TMP/nginx/nginx.conf" 2>/dev/null &
    sleep 1
    ticks() {
      local total=0 pid
      for pid in "$@"; do total=$((total + $(awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$pid/stat"))); done
      echo "$total"
    }
    echo "$address: $(stat -c %s "$TMP/root$address") bytes"
    for run in 1 2 3; do
      for side in tavelin nginx "tavelin static font"; do
        path=$address target=$PORT procs=("$server")
        [[ $side == "tavelin static font" ]] && path=/fonts/Outfit-Latin-Variable.woff2
        if [[ $side == nginx ]]; then
          target=$nginx_port
          mapfile -t procs < <(pgrep -f "nginx: worker process" -P "$(cat "$TMP/nginx/nginx.pid")")
        fi
        before=$(ticks "${procs[@]}")
        out=$(taskset -c 3-6 wrk -t4 -c32 -d5s "http://127.0.0.1:$target$path")
        after=$(ticks "${procs[@]}")
        n=$(awk '/requests in/ {print $1}' <<<"$out")
        rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
        echo "run $run $side: $rps requests/s, $(awk -v a="$before" -v b="$after" -v n="$n" \
          -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.1f", (b - a) * 1e6 / hz / n}') us CPU per request"
      done
    done
    ;;
  rss)
    start_server
    addresses=()
    for i in $(seq 8); do
      addresses+=("$(curl -sf "http://127.0.0.1:$PORT/de/gross$i" |
        grep -o '/pictures/[^ "]*/1920\.avif' | head -1)")
    done
    # A new process over the same Valkey: the photos' sizes are known there, no variant is.
    stop_server
    "$ROOT/scripts/valkey-server" cli "$TMP/valkey" --scan --pattern '*pictures:variant:*' |
      xargs -r "$ROOT/scripts/valkey-server" cli "$TMP/valkey" DEL >/dev/null
    start_server
    sleep 1
    idle=$(rss_kib)
    echo 5 >"/proc/$server/clear_refs"  # the peak from here on
    start=$(date +%s.%N)
    for address in "${addresses[@]}"; do
      curl -s -o /dev/null -w "%{http_code} %{size_download} %{time_total}\n" \
        "http://127.0.0.1:$PORT$address" >>"$TMP/answers" &
    done
    wait $(jobs -p | grep -v "^$server$") 2>/dev/null || true
    peak=$(hwm_kib)
    echo "answers (status, bytes, seconds):"
    sed 's/^/  /' "$TMP/answers"
    echo "all 8 in $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.1f", e - s}') s"
    echo "idle $idle KiB, peak over idle $((peak - idle)) KiB"
    sleep 10
    echo "10 s after: $(rss_kib) KiB ($(($(rss_kib) - idle)) KiB over idle)"
    ;;
esac
