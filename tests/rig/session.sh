#!/usr/bin/env bash
# Runs one command inside a private desktop session and stops everything it started, by PID, afterwards:
# Xvfb, a D-Bus session bus, openbox, and PulseAudio with a virtual speaker (virt_sink) and a virtual
# microphone (virtmic) fed by that speaker's monitor. Home and XDG folders are private to the run.
#   tests/rig/session.sh <command> [args...]
set -uo pipefail

work=$(mktemp -d /tmp/quillnote-session.XXXXXX)
pids=()
cleanup() {
  local status=$?
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  [ -n "${DBUS_SESSION_BUS_PID:-}" ] && kill "$DBUS_SESSION_BUS_PID" 2>/dev/null
  # WebKit's helper processes may still be writing their caches for a moment after the program ends.
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() {  # wait_for <tries of 100 ms> <command...>
  local tries=$1; shift
  for ((n=0; n<tries; n++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "[session] gave up waiting for: $*" >&2
  return 1
}

# A display number nobody uses.
display=80
while [ -e /tmp/.X11-unix/X$display ] || [ -e /tmp/.X$display-lock ]; do display=$((display+1)); done

export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export DISPLAY=:$display PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
export QUILLNOTE_SESSION_DIR=$work
unset WAYLAND_DISPLAY

Xvfb ":$display" -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 100 xdpyinfo || exit 1

eval "$(dbus-launch --sh-syntax)"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for 50 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || exit 1

mkdir -p "$XDG_RUNTIME_DIR/pulse"
pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no \
  --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=virt_sink rate=48000 channels=1" \
  --load="module-remap-source master=virt_sink.monitor source_name=virtmic" \
  --log-target=file:"$work/pulse.log" >/dev/null 2>&1 &
pids+=($!)
wait_for 100 pactl info || exit 1
pactl set-default-source virtmic
pactl set-default-sink virt_sink

# The CA and server certificate of the loopback stand-ins, made for this run where the test build
# expects them. Overlapping runs share one: a run makes a new one only while no other run holds it.
root=$(cd "$(dirname "$0")/../.." && pwd)
ca_dir=$root/build/test/test-ca
mkdir -p "$ca_dir"
exec {ca_lock}>"$ca_dir/.lock"
if flock -n -x "$ca_lock" || [ ! -f "$ca_dir/server.pem" ]; then
  "$root/tests/peers/make-ca.sh" "$ca_dir" || exit 1
fi
flock -s "$ca_lock"

"$@"
