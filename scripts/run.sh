#!/usr/bin/env bash
# Installs what is missing, builds the recorder and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

# The recorder is a window: it needs a graphical session.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "The recorder needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  echo "Start it from a desktop session (X11 or Wayland), or use build/app/kestra-cli on a console." >&2
  exit 1
fi

bash scripts/install-deps.sh
# The same build folder and options as scripts/test.sh, so that neither
# command takes targets away from the other.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target kestra kestra-cli

# The recorder needs a sound server. When none answers, start a private one
# for this session: with the machine's sound cards, or, when there are none, a
# silent output and a 440 Hz test tone as input.
if ! timeout 5 pactl info >/dev/null 2>&1; then
  sound_dir=$(mktemp -d /tmp/kestra-sound.XXXXXX)
  if compgen -G "/dev/snd/pcmC*" >/dev/null; then
    bash scripts/sound-server.sh start --cards "$sound_dir" >/dev/null
    what="with this machine's sound cards"
  else
    bash scripts/sound-server.sh start "$sound_dir" >/dev/null
    what="with no sound card: a silent output and a 440 Hz test tone as input"
  fi
  trap 'bash scripts/sound-server.sh stop "$sound_dir"' EXIT
  export PULSE_SERVER="unix:$sound_dir/native"
  echo "No sound server answered; started a private PulseAudio $what ($PULSE_SERVER)."
fi
./build/app/kestra
