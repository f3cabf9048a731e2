#!/usr/bin/env bash
# The whole recorder in an X server of its own (xvfb-run), driven from the
# keyboard as a user would: it opens the file named on its command line,
# plays it, records two seconds from the private sound server's sine source,
# stops (the recording is saved as the next numbered file and loaded),
# opens a file through File › Open, and quits. Qt prints nothing on standard
# error during the whole session.
#
#   session.sh KESTRA KESTRA_CLI
set -euo pipefail
kestra=$1
cli=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp
unset XDG_STATE_HOME XDG_CACHE_HOME XDG_DATA_HOME QT_QPA_PLATFORM
mkdir -p "$HOME" "$TMPDIR" "$work/rec"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

fail() { echo "session: $*" >&2; exit 1; }

# Record WAV from the sine source into rec/take.wav; no update check.
device=$("$cli" devices | sed -n 's/^\([0-9]*\): Sine source at 440 Hz$/\1/p')
[ -n "$device" ] || fail "no sine source on the sound server"
"$cli" config "Current Device" "$device" >/dev/null
"$cli" config Format 203 >/dev/null
"$cli" config "Audio Filename" "$work/rec/take.wav" >/dev/null
"$cli" config "Last Checked" "$(date +%s)" >/dev/null

# Two files to open: a second of 16-bit silence and one of a square tone.
wav() { # NAME BYTE
    { printf 'RIFF\x44\xac\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x44\xac\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00data\x20\xac\x00\x00'
      head -c 44064 /dev/zero | tr '\0' "$2"; } > "$work/$1"
}
wav first.wav '\000'
wav second.wav '\020'

cat > "$work/drive.sh" <<DRIVE
set -eu
"$kestra" "$work/first.wav" 2> "$work/stderr" &
pid=\$!
# Without a window manager the keyboard goes where it is put: to the
# window named, before each key.
key() { # SECONDS KEY [WINDOW TITLE]
    sleep "\$1"
    local window=\$(xdotool search --sync --name "^\${3:-Dravik Audio Recorder}\$" | head -1)
    xdotool windowfocus --sync "\$window"
    xdotool key --clearmodifiers "\$2"
}
key 2 ctrl+p            # play the file from the command line
key 0.5 ctrl+period     # stop
key 0.5 ctrl+r          # record
key 2 ctrl+period       # stop: saved and loaded
key 3 ctrl+o            # File › Open
key 1 ctrl+a "Select an audio file"
xdotool type --delay 20 "$work/second.wav"
key 0.3 Return "Select an audio file"
key 2 ctrl+q            # quit
wait \$pid
DRIVE

timeout 60 xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/drive.sh" || fail "the session did not end normally"

[ -s "$work/rec/take.wav" ] || fail "the recording was not saved as rec/take.wav"
size=$(stat -c %s "$work/rec/take.wav")
# Two seconds of 44.1 kHz audio, at least mono 8-bit.
[ "$size" -gt 60000 ] || fail "the recording holds only $size bytes"
# The open dialog's choice: its folder is remembered for the next time.
"$cli" config | grep -qx "Open Directory.REG_SZ.$work" || fail "File › Open did not open $work/second.wav"
if [ -s "$work/stderr" ]; then
    echo "session: the recorder wrote to standard error:" >&2
    cat "$work/stderr" >&2
    exit 1
fi
echo "session: opened, played, recorded $size bytes, opened again and quit without a warning"
