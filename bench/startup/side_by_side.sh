#!/usr/bin/env bash
# Start-up side by side under Xvfb: the application (build/app/bin/varnok, showing its sign-in page) and a bare
# WebKitGTK window of 800x600 (bare_webview.c, drawing the way the application does) showing a small sign-in
# page. Each run gets a fresh home, and
# the two alternate which starts first. watch_window.c starts each program and measures mapped (the window is
# viewable) and painted (the window shows the picture it settles on), then the resident memory of the
# program's process tree 3 s later: the native process, its web processes and its network process.
# Prints each run, then medians with the application's figures as ratios of the bare window's. The settled
# pictures of the last run are left as PNG files in the folder given by SHOTS (default build/bench-startup).
# Usage: bench/startup/side_by_side.sh [RUNS] [APP_BINARY]    (default 3 runs, build/app/bin/varnok)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-3}
app=${2:-$root/build/app/bin/varnok}
shots=${SHOTS:-$root/build/bench-startup}
[ -x "$app" ] || { echo "bench: $app not built (scripts/build)" >&2; exit 1; }
[ "$runs" -ge 1 ] 2>/dev/null || { echo "bench: RUNS must be a positive number" >&2; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cc -O2 -o "$work/bare" "$root/bench/startup/bare_webview.c" $(pkg-config --cflags --libs webkit2gtk-4.1) || exit 1
cc -O2 -o "$work/watch" "$root/bench/startup/watch_window.c" -lX11 || exit 1
mkdir -p "$shots"

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 -u "$fd" number || { echo "bench: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
sleep 1

# The sign-in page needs back-end settings only to be drawn; nothing is contacted before a sign-in.
export VARNOK_BACKEND_URL=${VARNOK_BACKEND_URL:-http://127.0.0.1:9} VARNOK_BACKEND_ANON_KEY=${VARNOK_BACKEND_ANON_KEY:-bench}

# One launch in a fresh home; prints "mapped painted rss pss native web network" (seconds, KiB; the last
# three are resident KiB by process kind).
measure() {
  local name=$1 title=$2
  shift 2
  local home="$work/home-$name-$RANDOM$RANDOM"
  mkdir -p "$home/run" && chmod 700 "$home/run"
  HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache \
    XDG_RUNTIME_DIR=$home/run "$work/watch" "$title" "$work/$name.ppm" "$@" >"$home/watch.txt" 2>"$home/watch.err" \
    || { echo "bench: $name: $(cat "$home/watch.err")" >&2; return 1; }
  convert "$work/$name.ppm" "$shots/$name.png" 2>/dev/null
  awk '$1 == "mapped" {m = $2} $1 == "painted" {p = $2} $1 == "total" {r = $2; s = $3}
       $1 == "proc" {k[$2] += $3}
       END {printf "%s %s %d %d %d %d %d\n", m, p, r, s, k["native"], k["web"], k["network"]}' "$home/watch.txt"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

: >"$work/bare.txt"
: >"$work/app.txt"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for i in $(seq 1 "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then
    b=$(measure bare Bare "$work/bare") || exit 1
    a=$(measure app Varnok "$app") || exit 1
  else
    a=$(measure app Varnok "$app") || exit 1
    b=$(measure bare Bare "$work/bare") || exit 1
  fi
  echo "$b" >>"$work/bare.txt"
  echo "$a" >>"$work/app.txt"
  read -r bm bp br bs _ <<<"$b"
  read -r am ap ar as _ <<<"$a"
  printf 'run %d  bare: mapped %.2f s painted %.2f s rss %d MB pss %d MB | app: mapped %.2f s painted %.2f s rss %d MB pss %d MB  (load %s)\n' \
    "$i" "$bm" "$bp" $((br / 1024)) $((bs / 1024)) "$am" "$ap" $((ar / 1024)) $((as / 1024)) "$(cut -d' ' -f1 /proc/loadavg)"
done

col() { awk -v c="$2" '{print $c}' "$1" | median; }
printf '\nmedians of %d runs        bare        app    app/bare\n' "$runs"
for spec in "mapped 1 s" "painted 2 s" "rss 3 MB" "pss 4 MB" "rss:native 5 MB" "rss:web 6 MB" "rss:network 7 MB"; do
  read -r name c unit <<<"$spec"
  b=$(col "$work/bare.txt" "$c")
  a=$(col "$work/app.txt" "$c")
  if [ "$unit" = MB ]; then
    printf '  %-12s %7.0f MB %7.0f MB   %.2f\n' "$name" "$(echo "$b / 1024" | bc -l)" "$(echo "$a / 1024" | bc -l)" "$(echo "$a / $b" | bc -l)"
  else
    printf '  %-12s %7.2f s  %7.2f s    %.2f\n' "$name" "$b" "$a" "$(echo "$a / $b" | bc -l)"
  fi
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg); settled pictures: $shots/bare.png, $shots/app.png"
