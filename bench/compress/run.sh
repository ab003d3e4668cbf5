#!/usr/bin/env bash
# Compression benchmark: a generated hour of speech (44.1 kHz stereo WAV) becomes Ogg/Opus, three ways,
# in one run: our engine, ffmpeg with libopus at the same bitrate and frame size, and libopus alone on
# PCM that is already decoded to 16 kHz mono (the floor). Prints wall time and peak memory (best of
# three runs each) and our figures as ratios to the other two.
#   bench/compress/run.sh <release build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
work=$build/bench-compress
mkdir -p "$work"
trap 'rm -f "$work"/out.* "$work"/c.part* "$work"/*.times "$work"/*.out "$work"/time.txt' EXIT

seconds=3600
if [ ! -s "$work/hour.wav" ] || [ ! -s "$work/pcm16k.f32" ]; then
  echo "[bench] generating one hour of speech"
  espeak-ng -w "$work/speech.wav" "QuillNote records meetings from the microphone and the computer's own audio. \
Both sources are written to local tracks, merged, compressed and uploaded, and the transcript comes back \
with speakers attributed to the microphone or the computer. Imported files that are large or long are \
copied to the native side, decoded, compressed into small parts and uploaded like a meeting."
  one=$(soxi -D "$work/speech.wav")
  repeats=$(awk -v s="$seconds" -v o="$one" 'BEGIN { print int(s / o) + 1 }')
  sox "$work/speech.wav" -r 44100 -c 2 "$work/hour.wav" repeat "$repeats" trim 0 "$seconds"
  # Float output: no quantisation, so no dither noise in the pauses that our float path keeps silent.
  sox "$work/hour.wav" -r 16000 -c 1 -t raw -e floating-point -b 32 "$work/pcm16k.f32"
fi

# measure <name> <command...>: one run; appends "seconds kilobytes" to <name>.times, output in <name>.out.
measure() {
  local name=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/$name.out"
  cat "$work/time.txt" >>"$work/$name.times"
}

rm -f "$work"/*.times
# Rounds interleave the three, so a busy moment of the machine does not favour one of them. The
# references use the bitrate our engine chose for the hour.
for round in 1 2 3; do
  measure engine "$build/bench/compress/compress_bench" "$work/hour.wav" "$work/c" "$seconds"
  bitrate=$(awk '/^bitrate/ { print $2 }' "$work/engine.out")
  [ "$round" = 1 ] && echo "[bench] one hour, 44.1 kHz stereo WAV -> 16 kHz mono Ogg/Opus at $bitrate bit/s, 20 ms frames"
  measure ffmpeg ffmpeg -nostdin -v error -y -i "$work/hour.wav" -ac 1 -ar 16000 -c:a libopus -b:a "$bitrate" \
    -vbr constrained -compression_level 3 -application voip -frame_duration 20 "$work/out.ogg"
  measure floor "$build/bench/compress/opus_floor_bench" "$work/pcm16k.f32" "$work/out.opus" "$bitrate"
done

# best <name> <label>: the fastest run's "seconds kilobytes", also printed with the label.
best() {
  local line
  line=$(sort -n "$work/$1.times" | head -n 1)
  read -r t m <<<"$line"
  printf '%-34s %8.2f s %8.1f MB\n' "$2" "$t" "$(awk -v k="$m" 'BEGIN { print k / 1024 }')" >&2
  echo "$t $m"
}
read -r ours_t ours_m < <(best engine "QuillNote engine")
read -r ffmpeg_t ffmpeg_m < <(best ffmpeg "(a) ffmpeg -c:a libopus")
read -r floor_t floor_m < <(best floor "(b) libopus alone on 16 kHz PCM")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "[bench] time:   engine / ffmpeg $(ratio "$ours_t" "$ffmpeg_t")  engine / libopus floor $(ratio "$ours_t" "$floor_t")"
echo "[bench] memory: engine / ffmpeg $(ratio "$ours_m" "$ffmpeg_m")  engine / libopus floor $(ratio "$ours_m" "$floor_m")"
