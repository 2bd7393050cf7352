#!/usr/bin/env bash
# Benchmarks of the converter, run by hand (never by CI; it prints figures and fails nothing):
#   (a) movrin.exe's wall time for movies of 1,000 and 12,000 frames against the pacing floor
#       of the source filter (5 ms a frame), as a ratio (goal: at most 1.05);
#   (b) the peak memory (maximum resident set) of both runs (goal: equal within 1 MiB, the
#       movie's length must not change it);
#   (c) the multiplexer and file writer without the pacing (a test source that feeds the same
#       frames as fast as the graph takes them), beside ffmpeg's stream copy of the same packets
#       into an AVI file (goal: at least ffmpeg's throughput).
#
#   bash bench/convert_bench.sh [BUILD_DIR]   (default: ./build; it needs the tests built, for
#                                             the multiplexer's bench program)
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
bin=$build/bin
for f in "$bin/movrin.exe" "$bin/regsvr32" "$bin/tsvoksrc.ax" "$bin/zmvgen"; do
  [ -e "$f" ] || { echo "convert_bench: $f is missing; build first" >&2; exit 0; }
done
mux_bench=$build/bench/movrin_mux_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MOVRIN_PREFIX=$work/prefix
mkdir -p "$MOVRIN_PREFIX"
"$bin/regsvr32" /s "$bin/tsvoksrc.ax" || { echo "convert_bench: registration failed" >&2; exit 0; }

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.${2:-3}f\", $1 }"; }

# Frames as zmvgen makes them: 1,200 bytes each, 160 x 120, 66 ms; with an embedded 8 kHz
# tone (as a camcorder's movie has it), then without sound, which shows what the sound costs.
payload=1200
printf '%-8s %-6s %10s %10s %8s %12s\n' frames sound wall_s floor_s ratio max_rss_kib
declare -A rss
for sound in tone none; do
  for frames in 1000 12000; do
    movie=$work/movie_${sound}_$frames.zmv
    "$bin/zmvgen" --frames "$frames" --payload "$payload" --size 160x120 --time 1000/15 --audio "$sound" "$movie"
    out=$work/movrin_$frames.avi
    [ "$sound" = tone ] || out=$work/movrin_${sound}_$frames.avi
    start=$(now)
    /usr/bin/time -f '%M' -o "$work/rss" "$bin/movrin.exe" "$movie" "$out" >"$work/log" 2>&1 ||
      { echo "movrin failed on $frames frames:"; cat "$work/log"; }
    wall=$(calc "$(now) - $start" 3)
    floor=$(calc "$frames * 0.005" 3)
    rss[$sound$frames]=$(cat "$work/rss")
    printf '%-8s %-6s %10s %10s %8s %12s\n' "$frames" "$sound" "$wall" "$floor" "$(calc "$wall / $floor" 3)" \
      "${rss[$sound$frames]}"
  done
  echo "peak memory, 12000 minus 1000 frames, sound $sound: $(( ${rss[${sound}12000]} - ${rss[${sound}1000]} )) KiB" \
    "(goal: within 1024)"
done

echo
if [ ! -x "$mux_bench" ]; then
  echo "convert_bench: $mux_bench is missing (configure with the tests on); skipping (c)"
  exit 0
fi
if ! command -v ffmpeg >/dev/null; then
  echo "convert_bench: ffmpeg is missing; skipping (c)"
  exit 0
fi
printf '%-8s %10s %10s %10s %10s %10s %12s\n' frames mux_run_s mux_proc_s mux_MB_s ffmpeg_s ffmpeg_MB_s ffmpeg/mux
for frames in 1000 12000; do
  # The best of three runs each, so one hiccup of the machine does not decide it.
  best_run=999999 best_proc=999999 best_ff=999999
  for run in 1 2 3; do
    start=$(now)
    line=$("$mux_bench" "$frames" "$payload" "$work/mux_$frames.avi" 160x120 66) || { echo "mux bench failed"; break; }
    secs=$(calc "$(now) - $start" 4)
    best_proc=$(calc "($secs < $best_proc) ? $secs : $best_proc" 4)
    secs=$(sed -n 's/.*run_seconds=\([0-9.]*\).*/\1/p' <<<"$line")
    best_run=$(calc "($secs < $best_run) ? $secs : $best_run" 4)
    start=$(now)
    ffmpeg -v error -y -i "$work/movrin_$frames.avi" -map 0:v -c copy -f avi "$work/ffmpeg_$frames.avi" </dev/null
    secs=$(calc "$(now) - $start" 4)
    best_ff=$(calc "($secs < $best_ff) ? $secs : $best_ff" 4)
  done
  mux_bytes=$(stat -c %s "$work/mux_$frames.avi")
  ff_bytes=$(stat -c %s "$work/ffmpeg_$frames.avi")
  printf '%-8s %10s %10s %10s %10s %10s %12s\n' "$frames" "$best_run" "$best_proc" \
    "$(calc "$mux_bytes / $best_proc / 1e6" 1)" "$best_ff" "$(calc "$ff_bytes / $best_ff / 1e6" 1)" \
    "$(calc "$best_ff / $best_proc" 2)"
done
echo "(whole processes compared: the mux bench's (graph set-up, Run to the end of the wait, release) and"
echo " ffmpeg's stream copy of the same video packets; mux_run_s is the run alone; best of three)"
