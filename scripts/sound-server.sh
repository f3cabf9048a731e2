#!/usr/bin/env bash
# A private PulseAudio server for tests and CI: a null sink ("null", with its
# monitor source) and a 440 Hz sine source ("sine"), no sound cards, no
# autospawn, everything in DIR. The sine source hands out its tone in blocks of
# two seconds; for audio that arrives as time passes, a 440 Hz tone also plays
# into a second null sink ("tone"), whose monitor records it in real time. Clients reach it with PULSE_SERVER=unix:DIR/native.
#
#   sound-server.sh start [--cards] DIR   starts it and waits until it answers;
#                                         with --cards, the machine's sound cards
#                                         (the system's default set-up) instead
#   sound-server.sh stop DIR              stops it and removes DIR
#
# Works as root (as CI runs) and without a display or a session bus.
set -euo pipefail

usage() { echo "usage: $0 start [--cards] DIR | stop DIR" >&2; exit 2; }
cards=false
if [ $# -eq 3 ] && [ "$1" = start ] && [ "$2" = --cards ]; then
  cards=true
  set -- "$1" "$3"
fi
[ $# -eq 2 ] || usage
cmd=$1
dir=$(realpath -m "$2")
socket=$dir/native

server_env() {
  exec env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u PULSE_SERVER \
    HOME="$dir" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir/config" \
    XDG_STATE_HOME="$dir/state" PULSE_RUNTIME_PATH="$dir" PULSE_STATE_PATH="$dir/state" \
    PULSE_CLIENTCONFIG=/dev/null "$@"
}

answers() {
  PULSE_SERVER="unix:$socket" timeout 5 pactl info >/dev/null 2>&1
}

stop_server() {
  if [ -f "$dir/pid" ]; then
    pid=$(cat "$dir/pid")
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid"
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
    fi
    rm -f "$dir/pid"
  fi
}

case $cmd in
  start)
    # A Unix socket path is limited to 107 bytes.
    if [ ${#socket} -gt 100 ]; then
      echo "$0: $socket: path too long for a socket" >&2; exit 1
    fi
    mkdir -p "$dir"
    stop_server   # a server left over from an interrupted run
    rm -rf "$dir/config" "$dir/state" "$socket"
    mkdir -p "$dir/config" "$dir/state"
    chmod 700 "$dir"
    if $cards; then
      cat >"$dir/default.pa" <<PA
.include /etc/pulse/default.pa
load-module module-native-protocol-unix socket=$socket auth-anonymous=1
PA
    else
      cat >"$dir/default.pa" <<PA
load-module module-native-protocol-unix socket=$socket auth-anonymous=1
load-module module-null-sink sink_name=null rate=44100 sink_properties=device.description="Null\\ Output"
load-module module-sine-source source_name=sine rate=44100 frequency=440
load-module module-null-sink sink_name=tone rate=44100 sink_properties=device.description="Tone\\ Output"
load-module module-sine sink=tone frequency=440
set-default-sink null
set-default-source sine
PA
    fi
    (server_env pulseaudio -n -F "$dir/default.pa" --daemonize=no --system=no \
      --exit-idle-time=-1 --disallow-exit --use-pid-file=no --realtime=no \
      --high-priority=no --log-target=file:"$dir/server.log" \
      </dev/null >/dev/null 2>&1) &
    echo $! >"$dir/pid"
    for _ in $(seq 100); do
      if answers; then
        echo "sound server: unix:$socket"
        exit 0
      fi
      kill -0 "$(cat "$dir/pid")" 2>/dev/null || break
      sleep 0.1
    done
    echo "$0: the sound server did not start; its log:" >&2
    cat "$dir/server.log" >&2 2>/dev/null || true
    stop_server
    exit 1
    ;;
  stop)
    stop_server
    rm -rf "$dir"
    ;;
  *) usage ;;
esac
