#!/usr/bin/env bash
# Start-up side by side under Xvfb: the application (build/app/bin/varnok, showing its sign-in page) and a bare
# WebKitGTK window of 800x600 (bare_webview.c) showing a small sign-in page. Each run gets a fresh home.
# Prints, per run and as medians: mapped (the window is visible), painted (a screenshot shows the page: more
# than 16 colours) and the resident memory of each process tree (RSS and PSS, summed over the tree, read 3 s
# after the paint), with the application's figures as ratios of the bare window's.
# Usage: bench/startup/side_by_side.sh [RUNS] [APP_BINARY]    (default 3 runs, build/app/bin/varnok)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-3}
app=${2:-$root/build/app/bin/varnok}
[ -x "$app" ] || { echo "bench: $app not built (scripts/build)" >&2; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cc -O2 -o "$work/bare" "$root/bench/startup/bare_webview.c" $(pkg-config --cflags --libs webkit2gtk-4.1) || exit 1

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 -u "$fd" number || { echo "bench: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
sleep 1

# The sign-in page needs back-end settings only to be drawn; nothing is contacted before a sign-in.
export VARNOK_BACKEND_URL=${VARNOK_BACKEND_URL:-http://127.0.0.1:9} VARNOK_BACKEND_ANON_KEY=${VARNOK_BACKEND_ANON_KEY:-bench}

now() { date +%s.%N; }
tree_pids() {
  local p=$1
  echo "$p"
  for c in $(pgrep -P "$p"); do tree_pids "$c"; done
}
tree_kib() {  # field of /proc/PID/smaps_rollup (Rss or Pss) summed over the tree, in KiB
  local total=0 v
  for p in $(tree_pids "$1"); do
    v=$(awk -v k="$2:" '$1 == k {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

# One launch: prints "mapped painted rss_kib pss_kib".
measure() {
  local title=$1
  shift
  local home="$work/home-$RANDOM$RANDOM"
  mkdir -p "$home/run" && chmod 700 "$home/run"
  local start
  start=$(now)
  HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache \
    XDG_RUNTIME_DIR=$home/run "$@" >"$home/out.log" 2>&1 &
  local pid=$!
  local window="" mapped="" painted="" colours
  for _ in $(seq 1 3000); do
    window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  [ -n "$window" ] || { echo "bench: no window '$title'" >&2; kill "$pid"; return 1; }
  mapped=$(echo "$(now) - $start" | bc)
  for _ in $(seq 1 3000); do
    colours=$(import -window "$window" png:- 2>/dev/null | identify -format '%k' - 2>/dev/null || echo 0)
    if [ "${colours:-0}" -gt 16 ]; then
      painted=$(echo "$(now) - $start" | bc)
      break
    fi
  done
  sleep 3
  local rss pss
  rss=$(tree_kib "$pid" Rss)
  pss=$(tree_kib "$pid" Pss)
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pkill -P "$pid" 2>/dev/null
  echo "$mapped ${painted:-nan} $rss $pss"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

: >"$work/bare.txt"
: >"$work/app.txt"
for i in $(seq 1 "$runs"); do
  b=$(measure Bare "$work/bare") || exit 1
  a=$(measure Varnok "$app") || exit 1
  echo "$b" >>"$work/bare.txt"
  echo "$a" >>"$work/app.txt"
  read -r bm bp br bs <<<"$b"
  read -r am ap ar as <<<"$a"
  printf 'run %d  bare: mapped %.2f s painted %.2f s rss %d MB pss %d MB | app: mapped %.2f s painted %.2f s rss %d MB pss %d MB\n' \
    "$i" "$bm" "$bp" $((br / 1024)) $((bs / 1024)) "$am" "$ap" $((ar / 1024)) $((as / 1024))
done

col() { awk -v c="$2" '{print $c}' "$1" | median; }
printf '\nmedians of %d runs      bare      app     app/bare\n' "$runs"
for spec in "mapped 1 s" "painted 2 s" "rss 3 MB" "pss 4 MB"; do
  read -r name c unit <<<"$spec"
  b=$(col "$work/bare.txt" "$c")
  a=$(col "$work/app.txt" "$c")
  if [ "$unit" = MB ]; then
    printf '  %-8s %8.0f MB %6.0f MB   %.2f\n' "$name" "$(echo "$b / 1024" | bc -l)" "$(echo "$a / 1024" | bc -l)" "$(echo "$a / $b" | bc -l)"
  else
    printf '  %-8s %8.2f s  %6.2f s    %.2f\n' "$name" "$b" "$a" "$(echo "$a / $b" | bc -l)"
  fi
done
