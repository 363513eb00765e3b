# Sourced by the device stages: starts a sound server of the stage's own with
# a null sink at 44,100 Hz, 16-bit stereo, that plays at the pace of a real
# device, and points ALSA's "default" PCM at it.
#   start_sound_server DIR
# sets HOME and the runtime paths inside DIR, `sock` (the server's socket),
# `pulse_pid` (for the stage's cleanup to stop) and writes DIR/pulse.conf
# (use it as ALSA_CONFIG_PATH). Exits the stage when the server does not start.
start_sound_server() {
  local dir=$1
  mkdir -p "$dir/home/.config/pulse" "$dir/run"
  # Clients never start a server of their own: only the one started here plays.
  echo "autospawn = no" >"$dir/home/.config/pulse/client.conf"
  chmod 700 "$dir/run"
  export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" PULSE_RUNTIME_PATH="$dir/run"
  sock="$dir/pulse.sock"
  # Root may run a per-user server when it gives its own runtime paths; idle
  # exit is off so the server waits for the player.
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit=yes \
    --system=no --log-target=stderr --log-level=notice \
    -L "module-null-sink sink_name=qevsink rate=44100 format=s16le channels=2" \
    -L "module-native-protocol-unix socket=$sock auth-anonymous=1" \
    2>"$dir/pulse.log" &
  pulse_pid=$!
  for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
  if [ ! -S "$sock" ]; then echo "the sound server did not start:"; cat "$dir/pulse.log"; exit 1; fi
  cat >"$dir/pulse.conf" <<CONF
pcm.!default {
  type pulse
  server "unix:$sock"
}
CONF
}
