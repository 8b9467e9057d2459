#!/usr/bin/env bash
# Opens the native window under a virtual X server on a fresh data folder and
# waits until the interface reports from inside it that it booted (app_ready);
# then a title bar command and a second start reach the window, a signal
# quits, and the window's geometry must be in the settings file.
# With a stand-in panel on a private session bus, a second run takes the same
# port and, with "closeToTray" on, closing hides the window into the tray.
# Exit 77 (skipped) without Xvfb or a build without WebKitGTK.
#   window_smoke.sh PLUMWICK_EXE HAVE_WEBKIT(0|1) [FAKE_TRAY_HOST]
set -u
exe=$1
tray_host=${3:-}
[[ ${2:-0} == 1 ]] || { echo "skipped: built without WebKitGTK"; exit 77; }
command -v Xvfb >/dev/null || { echo "skipped: no Xvfb"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/plumwick-window-XXXXXX")
data=$work/data
mkdir -p "$data"
xvfb_pid=""
app_pid=""
bus_pid=""
host_pid=""
cleanup() {
  [[ -n $app_pid ]] && kill -KILL "$app_pid" 2>/dev/null
  [[ -n $host_pid ]] && kill "$host_pid" 2>/dev/null
  [[ -n $bus_pid ]] && kill "$bus_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- log"; cat "$data/plumwick.log" 2>/dev/null
  echo "--- output"; cat "$work/out" 2>/dev/null
  exit 1
}
# Polls CONDITION every 0.2 s for at most SECONDS.
wait_for() {
  local seconds=$1; shift
  local tries=$((seconds * 5))
  while ((tries-- > 0)); do
    eval "$@" && return 0
    sleep 0.2
  done
  return 1
}

# Xvfb picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
xvfb_pid=$!
wait_for 30 '[[ -s $work/display ]]' || fail "Xvfb did not start: $(cat "$work/xvfb.err")"
display=":$(head -n1 "$work/display")"

# The toolkit's own allocations at exit are not the program's leaks.
run_app() {
  exec env -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS $(env | grep -o '^PLUMWICK_[A-Z_]*' | sed 's/^/-u /') \
    ${bus:+DBUS_SESSION_BUS_ADDRESS=$bus} DISPLAY="$display" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" PLUMWICK_DATA_DIR="$data" PLUMWICK_KEYRING=off PLUMWICK_STARTUP_PROBE=1 \
    XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share" \
    "$exe" "$@"
}
start_app() {
  (run_app) >"$work/out" 2>&1 &
  app_pid=$!
  wait_for 120 '[[ -s $data/startup-ms.txt ]] || ! kill -0 $app_pid 2>/dev/null' || fail "the interface did not boot in time"
  kill -0 "$app_pid" 2>/dev/null || fail "plumwick ended early"
  address=$(grep -o 'http://127.0.0.1:[0-9]*/#t=[0-9a-f]*' "$work/out" | head -n1)
  port=${address#http://127.0.0.1:}; port=${port%%/*}
  token=${address##*#t=}
}
# A window command of the title bar, through the shell like the interface.
window_command() {
  curl -s --globoff -X POST -H "X-Plumwick-Token: $token" -H "Content-Type: application/json" \
    --data '{"label":"main"}' "http://127.0.0.1:$port/invoke/plugin:window|$1"
}
wait_end() {
  wait_for 30 '! kill -0 $app_pid 2>/dev/null' || fail "plumwick did not quit"
  wait "$app_pid"
  local code=$?
  app_pid=""
  ((code == 0)) || fail "plumwick ended with $code"
}
log=$data/plumwick.log
command -v curl >/dev/null || { echo "skipped: no curl"; exit 77; }

# The first run starts on a free port below the range the system hands out on
# its own, kept as the port of an earlier run: once the application has quit,
# nothing else on a busy machine takes that port by chance before the run
# that must find it again.
seed_port() {
  local low _high used p
  read -r low _high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || low=32768
  ((low > 12000)) || return 0
  used=$(awk 'NR > 1 { split($2, a, ":"); print a[2] }' /proc/net/tcp /proc/net/tcp6 2>/dev/null)
  for _ in $(seq 40); do
    p=$((low - 1 - RANDOM % 10000))
    grep -qx "$(printf '%04X' "$p")" <<<"$used" && continue
    echo "$p" >"$data/shell-port.txt"
    return 0
  done
}

bus=""
seed_port
start_app
grep -q "ventana nativa en" "$log" || fail "no native window"
grep -q "interfaz lista a los" "$log" || fail "app_ready did not reach the back end"
wait_for 30 'grep -q "al frente: Windows" "$log"' || fail "the window was not raised"
answer=$(window_command is_maximized)
[[ $answer == '{"ok":false}' ]] || fail "is_maximized answered $answer"
first_port=$port

# A second start hands over and raises the running window.
(run_app) >"$work/second" 2>&1 || fail "the second start failed: $(cat "$work/second")"
wait_for 30 '(( $(grep -c "al frente: Windows" "$log") >= 2 ))' || fail "the second start did not raise the window"

# Without a tray, closing the window quits and keeps its geometry.
answer=$(window_command close)
[[ $answer == '{"ok":null}' ]] || fail "close answered $answer"
wait_end
grep -q '"window": {' "$data/app.json" || fail "the window state was not saved: $(cat "$data/app.json")"
grep -q '"w": 1280' "$data/app.json" || fail "unexpected window size: $(cat "$data/app.json")"
echo "window smoke: booted in $(cat "$data/startup-ms.txt") ms"

if [[ -z $tray_host ]] || ! command -v dbus-daemon >/dev/null; then
  echo "window smoke: no tray check (no panel stand-in or dbus-daemon)"
  exit 0
fi
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus" >/dev/null 2>&1 &
bus_pid=$!
wait_for 30 '[[ -s $work/bus ]]' || fail "no session bus"
bus=$(head -n1 "$work/bus")
DBUS_SESSION_BUS_ADDRESS=$bus "$tray_host" >"$work/host" 2>&1 &
host_pid=$!
wait_for 30 'grep -q ready "$work/host"' || fail "the panel stand-in did not start: $(cat "$work/host")"

sed -i 's/"settings": {/"settings": {\n    "closeToTray": true,/' "$data/app.json"
rm -f "$data/startup-ms.txt"
start_app
((port == first_port)) || fail "the second run took port $port, not $first_port"
wait_for 30 'grep -q "^item " "$work/host"' || fail "no tray icon: $(tail -n 3 "$log")"
answer=$(window_command close)
[[ $answer == '{"ok":null}' ]] || fail "close answered $answer"
wait_for 30 'grep -q "ventana oculta" "$log"' || fail "closing did not hide the window into the tray"
kill -0 "$app_pid" 2>/dev/null || fail "closing with the tray quit"
kill -TERM "$app_pid"
wait_end
echo "window smoke: closed into the tray"
