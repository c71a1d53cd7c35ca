#!/usr/bin/env bash
# Smoke test of the real application: on a private Xvfb display with openbox, the window titled "Varnok"
# appears, a screenshot of it is not blank, and closing it ends the process with code 0. Then the build
# whose configuration builder fails ends with code 101 and the one-line message, showing no window.
# Usage: e2e/smoke.sh [BIN_DIR]   (screenshots go to build/test-logs/)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
out="$root/build/test-logs"
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "smoke: FAIL: $*"; [ -f "$work/app.err" ] && { echo "--- application stderr"; tail -n 40 "$work/app.err"; }; exit 1; }

# A display of our own: Xvfb picks a free number and writes it to the descriptor we give it. -noreset: otherwise
# it resets when its last client leaves, dropping one that connects meanwhile (openbox, during the wmctrl polls).
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 120 -u "$fd" number || fail "Xvfb did not start"
export DISPLAY=":$number"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
# The window manager has taken the screen once it answers wmctrl.
for _ in $(seq 1 1200); do
  wmctrl -m >/dev/null 2>&1 && break
  sleep 0.1
done
wmctrl -m >/dev/null 2>&1 || fail "openbox did not start"

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
launch=()
command -v dbus-run-session >/dev/null && launch=(dbus-run-session --)

"${launch[@]}" "$bin/varnok" >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=($app)

window=""
for _ in $(seq 1 240); do
  window=$(xdotool search --onlyvisible --name '^Varnok$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  kill -0 "$app" 2>/dev/null || fail "the application ended before its window appeared"
  sleep 0.5
done
[ -n "$window" ] || fail "no window titled Varnok appeared"
echo "smoke: window $window titled '$(xdotool getwindowname "$window")'"

# The page needs a moment to draw; retry until the screenshot shows more than a few colours.
colours=0
for _ in $(seq 1 240); do
  sleep 0.5
  import -window "$window" "$out/smoke-main.png" 2>/dev/null || continue
  colours=$(identify -format '%k' "$out/smoke-main.png" 2>/dev/null || echo 0)
  [ "${colours:-0}" -gt 16 ] && break
done
[ "${colours:-0}" -gt 16 ] || fail "the screenshot of the window is blank ($colours colours)"
echo "smoke: screenshot build/test-logs/smoke-main.png has $colours colours"

# Close it as a person would (the window manager's close); the hidden overlay must not keep it alive.
wmctrl -i -c "$window" || fail "wmctrl could not close the window"
code=""
for _ in $(seq 1 480); do
  if ! kill -0 "$app" 2>/dev/null; then
    wait "$app"
    code=$?
    break
  fi
  sleep 0.25
done
[ -n "$code" ] || fail "the process did not end after its main window was closed"
[ "$code" -eq 0 ] || fail "the process ended with code $code"
echo "smoke: closing the main window ended the process with code 0"

"$bin/varnok-config-fault" >"$work/fault.out" 2>"$work/fault.err"
code=$?
[ "$code" -eq 101 ] || fail "the failing configuration build ended with code $code, not 101"
last=$(tail -n 1 "$work/fault.err")
[ "$last" = "failed to create the application configuration" ] || fail "unexpected last line: $last"
grep -q "^thread 'varnok-config' panicked at " "$work/fault.err" || fail "no fatal-error report of the configuration thread"
if xdotool search --name '^Varnok' >/dev/null 2>&1; then fail "a window appeared although start-up failed"; fi
echo "smoke: the failing configuration build exited 101 with: $last"
echo "smoke: 3 passed, 0 failed"
