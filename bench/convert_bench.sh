#!/usr/bin/env bash
# Benchmarks of the converter, run by hand (never by CI; it prints figures and fails nothing).
# Every figure is a ratio against a reference measured in the same run, side by side: the two
# processes of a pair are started together (the paced runs, which mostly sleep) or one right
# after the other in alternating order (the disk-bound and start-up runs); each figure prints
# the median and the minimum of its pairs.
#
#   pacing     movrin.exe on movies of 2 KB frames (no sound, a companion ZAU, embedded sound)
#              / a process of as many 5 ms pauses as the movie has frames (goal <= 1.01)
#   big        the same with 100 KB and 200 KB frames, no sound (goal <= 1.02)
#   mux        the multiplexer and file writer unpaced (movrin_mux_bench, its payloads made
#              before the timed part) / dd of the same bytes with conv=fsync (goal <= 1.1), and
#              / ffmpeg -c copy of the same packets into an AVI, then sync of it (goal <= 1.0);
#              each reference writes a temporary file, renames it and syncs the folder, as the
#              file writer does
#   start      movrin.exe start to end on a 1-frame movie (goal < 10 ms), beside one 5 ms pause,
#              and beside its floor: one pause and the output made durable, in one process
#   window     Movrin GUI.exe from exec to a visible window / an empty FLTK window (goal <= 1.0),
#              on a private Xvfb with openbox
#   memory     the peak RSS of the conversions above (1 frame to 50k frames, the longest movie)
#              and of a 4 GB output of the multiplexer
#
#   bash bench/convert_bench.sh [BUILD_DIR]     (default ./build, configured with the tests on)
# Environment: PAIRS (default 5), FRAMES (paced movie lengths, default "1000 12000 50000"),
# BIG_FRAMES (default 6000), SECTIONS (default "pacing big mux start window memory"),
# MUX_CASES (FRAMESxPAYLOAD list, default "12000x1200 50000x2000 6000x200000": 15 MB, 102 MB,
# 1.2 GB), MEM_FRAMES (200 KB frames of the big outputs, default 20000: a movie of the
# longest video region a ZMV holds, 2 GiB, and a 4 GB output of the multiplexer), BENCH_DIR (where the files go, default a new folder in $TMPDIR; it needs ~6 GB).
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
bin=$build/bin
benchbin=$build/bench
pairs=${PAIRS:-5}
frames_list=${FRAMES:-1000 12000 50000}
big_frames=${BIG_FRAMES:-6000}
sections=${SECTIONS:-pacing big mux start window memory}
mux_cases=${MUX_CASES:-12000x1200 50000x2000 6000x200000}
mem_frames=${MEM_FRAMES:-20000}
for f in "$bin/movrin.exe" "$bin/regsvr32" "$bin/tsvoksrc.ax" "$bin/zmvgen" "$benchbin/movrin_mux_bench" \
  "$benchbin/movrin_sleep_loop" "$benchbin/movrin_run_timed" "$benchbin/movrin_empty_window" "$benchbin/movrin_first_window"; do
  [ -e "$f" ] || { echo "convert_bench: $f is missing; build with -DMOVRIN_TESTS=ON first" >&2; exit 0; }
done
for tool in ffmpeg dd Xvfb openbox; do
  command -v "$tool" >/dev/null || { echo "convert_bench: $tool is missing (scripts/deps.sh installs it)" >&2; exit 0; }
done

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/movrin-bench.XXXXXX")
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export MOVRIN_PREFIX=$work/prefix
mkdir -p "$MOVRIN_PREFIX"
"$bin/regsvr32" /s "$bin/tsvoksrc.ax" || { echo "convert_bench: registration failed" >&2; exit 0; }

has() { [[ " $sections " == *" $1 "* ]]; }
# The machine's state, which every ratio depends on: its load, and the share of CPU time the
# host took from this virtual machine (steal) since the last call. Printed at the start and end.
cpu_ticks() { awk '/^cpu / { print $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9, $9 }' /proc/stat; }
read -r ticks_all ticks_steal < <(cpu_ticks)
machine() {  # WHEN
  local all steal
  read -r all steal < <(cpu_ticks)
  printf '(machine %s: %s cores, load average %s, steal %s%% of CPU time since the start)\n' "$1" "$(nproc)" \
    "$(cut -d' ' -f1-3 /proc/loadavg)" "$(calc "100 * ($steal - $ticks_steal) / ($all - $ticks_all + 1)" 1)"
}
calc() { awk "BEGIN { printf \"%.${2:-4}f\", $1 }"; }
# The median and the minimum of the numbers on standard input: "median min count".
stats() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) { print "- - 0"; exit }
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.4f %.4f %d\n", m, v[1], NR }'; }
# One figure's line: its name, goal, the median and minimum ratio, and the median absolutes.
printf -v rule '%*s' 118 ''
header() { printf '\n%s\n%-52s %-8s %8s %8s %5s %12s %12s\n%s\n' "$1" figure goal median min pairs "run_s(med)" \
  "ref_s(med)" "${rule// /-}"; }
figure() {  # NAME GOAL RATIOS_FILE RUNS_FILE REFS_FILE
  read -r med min n < <(stats <"$3")
  read -r run _ _ < <(stats <"$4")
  read -r ref _ _ < <(stats <"$5")
  printf '%-52s %-8s %8s %8s %5s %12s %12s\n' "$1" "$2" "$med" "$min" "$n" "$run" "$ref"
}
# Runs a command with its wall time (seconds, spawn to end) and peak RSS (KiB) appended to FILE
# as "seconds kib"; its output goes to FILE.log.
timed() {  # FILE COMMAND...
  local file=$1
  shift
  "$benchbin/movrin_run_timed" "$@" >>"$file.log" 2>"$file.err" || echo "failed: $*" >>"$file.log"
  tail -n 1 "$file.err" >>"$file"
}
ratios() {  # RUNS REFS -> one ratio per pair
  paste -d' ' <(awk '{print $1}' "$1") <(awk '{print $1}' "$2") | awk '{ printf "%.6f\n", $1 / $2 }'
}
col() { awk "{print \$$2}" "$1"; }

movie() {  # NAME FRAMES PAYLOAD SOUND(none|companion|embedded)
  local args=(--frames "$2" --payload "$3" --size 160x120 --time 1000/15)
  case $4 in
    none) args+=(--audio none) ;;
    companion) args+=(--audio external --companion) ;;
    embedded) args+=(--audio tone) ;;
  esac
  "$bin/zmvgen" "${args[@]}" "$work/$1.zmv" >/dev/null
}

# A paced figure: in each round every case's conversion starts together with its own pacing
# floor (both mostly sleep, so they do not compete), and each pair gives one ratio.
paced() {  # FRAMES PAYLOAD SOUND...
  local frames=$1 payload=$2
  shift 2
  for sound in "$@"; do movie "m_${frames}_${payload}_$sound" "$frames" "$payload" "$sound"; done
  for ((r = 0; r < pairs; r++)); do
    for sound in "$@"; do
      local name=m_${frames}_${payload}_$sound
      rm -f "$work/$name.avi"
      timed "$work/$name.runs" "$bin/movrin.exe" "$work/$name.zmv" "$work/$name.avi" &
      timed "$work/$name.refs" "$benchbin/movrin_sleep_loop" "$frames" &
    done
    wait
  done
}

machine start
if has pacing; then
  header "pacing: movrin.exe / the same number of 5 ms pauses, 2 KB frames, started together"
  for frames in $frames_list; do
    paced "$frames" 2000 none companion embedded
    for sound in none companion embedded; do
      n=m_${frames}_2000_$sound
      figure "$frames frames, sound $sound" "<=1.01" <(ratios "$work/$n.runs" "$work/$n.refs") \
        <(col "$work/$n.runs" 1) <(col "$work/$n.refs" 1)
    done
  done
  # What the floor itself costs here: a pause of 5 ms asked for is longer by the kernel's timer
  # slack and the wake-up, more so on a busy machine.
  for frames in $frames_list; do
    n=m_${frames}_2000_none
    med=$(col "$work/$n.refs" 1 | stats | cut -d' ' -f1)
    echo "(one 5 ms pause of the floor, $frames frames: $(calc "$med / $frames * 1000" 3) ms)"
  done
fi

if has big; then
  header "big frames: movrin.exe / the same number of 5 ms pauses, no sound, started together"
  for payload in 100000 200000; do (paced "$big_frames" "$payload" none) & done
  wait
  for payload in 100000 200000; do
    n=m_${big_frames}_${payload}_none
    figure "$big_frames frames of $((payload / 1000)) KB" "<=1.02" <(ratios "$work/$n.runs" "$work/$n.refs") \
      <(col "$work/$n.runs" 1) <(col "$work/$n.refs" 1)
  done
fi

if has mux; then
  header "mux: movrin_mux_bench (Run to stopped) / dd, ffmpeg writing the same bytes, alternating order"
  for c in $mux_cases; do
    frames=${c%x*} payload=${c#*x}
    out=$work/mux.avi
    # A first run makes the AVI the references copy (and warms the page cache for them).
    "$benchbin/movrin_mux_bench" "$frames" "$payload" "$out" 160x120 66 >/dev/null || { echo "mux bench failed"; continue; }
    : >"$work/mux.runs"
    : >"$work/dd.refs"
    : >"$work/ff.refs"
    # Each run writes a new file, as each reference does: the old one is removed before the
    # timed part (replacing it would time its deletion too, hundreds of ms for a large file).
    one_mux() {
      local line
      rm -f "$work/mux_run.avi"
      line=$("$benchbin/movrin_mux_bench" "$frames" "$payload" "$work/mux_run.avi" 160x120 66) || return
      sed -n 's/.*run_seconds=\([0-9.]*\).*/\1/p' <<<"$line" >>"$work/mux.runs"
    }
    # The references end as the file writer does: the data synced, renamed into place, the
    # folder synced.
    one_dd() {
      rm -f "$work/dd.avi" "$work/dd.tmp"
      local s=$EPOCHREALTIME
      dd if="$out" of="$work/dd.tmp" bs=256k conv=fsync status=none && mv "$work/dd.tmp" "$work/dd.avi" && sync "$work"
      calc "$EPOCHREALTIME - $s" 6 >>"$work/dd.refs"
      echo >>"$work/dd.refs"
    }
    one_ff() {
      rm -f "$work/ff.avi" "$work/ff.tmp"
      local s=$EPOCHREALTIME
      ffmpeg -v error -nostdin -y -i "$out" -map 0:v -c copy -f avi "$work/ff.tmp" && sync "$work/ff.tmp" &&
        mv "$work/ff.tmp" "$work/ff.avi" && sync "$work"
      calc "$EPOCHREALTIME - $s" 6 >>"$work/ff.refs"
      echo >>"$work/ff.refs"
    }
    for ((r = 0; r < pairs; r++)); do
      if ((r % 2 == 0)); then
        one_mux
        one_dd
        one_ff
      else
        one_ff
        one_dd
        one_mux
      fi
    done
    # The same bytes written from memory by one process that times itself as the multiplexer's
    # bench does (no process start in it, unlike dd's, mv's and sync's above), synced, renamed
    # and the folder synced.
    : >"$work/mem.refs"
    for ((r = 0; r < pairs; r++)); do
      rm -f "$work/mem.avi"
      "$benchbin/movrin_sleep_loop" 0 "$work/mem.avi" "$(stat -c %s "$out")" |
        sed -n 's/.*durable_seconds=\([0-9.]*\).*/\1/p' >>"$work/mem.refs"
    done
    rm -f "$work/mem.avi"
    # What neither disk nor page cache costs: the graph into /dev/null (the file writer writes a
    # device in place, nothing to sync) against dd of the same bytes into /dev/null.
    : >"$work/null.runs"
    : >"$work/ddnull.refs"
    for ((r = 0; r < pairs; r++)); do
      line=$("$benchbin/movrin_mux_bench" "$frames" "$payload" /dev/null 160x120 66) &&
        sed -n 's/.*run_seconds=\([0-9.]*\).*/\1/p' <<<"$line" >>"$work/null.runs"
      s=$EPOCHREALTIME
      dd if="$out" of=/dev/null bs=256k status=none
      calc "$EPOCHREALTIME - $s" 6 >>"$work/ddnull.refs"
      echo >>"$work/ddnull.refs"
    done
    mb=$(calc "$(stat -c %s "$out") / 1e6" 0)
    figure "$frames x $payload B ($mb MB) / dd conv=fsync" "<=1.1" <(ratios "$work/mux.runs" "$work/dd.refs") \
      "$work/mux.runs" "$work/dd.refs"
    figure "$frames x $payload B ($mb MB) / ffmpeg -c copy + sync" "<=1.0" \
      <(ratios "$work/mux.runs" "$work/ff.refs") "$work/mux.runs" "$work/ff.refs"
    figure "$frames x $payload B ($mb MB) / from memory, in-process" "-" \
      <(ratios "$work/mux.runs" "$work/mem.refs") "$work/mux.runs" "$work/mem.refs"
    read -r null_med _ _ < <(stats <"$work/null.runs")
    read -r ddnull_med _ _ < <(stats <"$work/ddnull.refs")
    read -r mux_med _ _ < <(stats <"$work/mux.runs")
    read -r dd_med _ _ < <(stats <"$work/dd.refs")
    echo "(into /dev/null: the graph $null_med s ($(calc "$null_med / $frames * 1e6" 2) us a sample), dd" \
      "$ddnull_med s; so the disk and the syncs take $(calc "$mux_med - $null_med" 4) s of the graph's run and" \
      "$(calc "$dd_med - $ddnull_med" 4) s of dd's)"
    rm -f "$out" "$work/mux_run.avi" "$work/dd.avi" "$work/ff.avi"
  done
fi

if has start; then
  header "start: movrin.exe on a 1-frame movie / one process of one 5 ms pause, alternating order"
  movie start 1 2000 none
  rm -f "$work/start.avi"
  "$bin/movrin.exe" "$work/start.zmv" "$work/start.avi" >/dev/null  # its size, for the floor below
  size=$(stat -c %s "$work/start.avi")
  for ((r = 0; r < 4 * pairs; r++)); do
    order=$( ((r % 2 == 0)) && echo "run ref floor bare" || echo "bare floor ref run")
    for which in $order; do
      case $which in
        run)
          rm -f "$work/start.avi"
          timed "$work/start.runs" "$bin/movrin.exe" "$work/start.zmv" "$work/start.avi"
          ;;
        ref) timed "$work/start.refs" "$benchbin/movrin_sleep_loop" 1 ;;
        floor) timed "$work/floor.refs" "$benchbin/movrin_sleep_loop" 1 "$work/floor.avi" "$size" ;;
        bare) timed "$work/bare.refs" "$benchbin/movrin_sleep_loop" 0 ;;
      esac
    done
  done
  figure "1-frame movie (goal: run_s < 0.010)" "<10ms" <(ratios "$work/start.runs" "$work/start.refs") \
    <(col "$work/start.runs" 1) <(col "$work/start.refs" 1)
  # The floor: one process, one pause and the output made durable as the file writer does (its
  # bytes written to a new file, synced, renamed into place, the folder synced); nothing of the
  # graph, the registry or the modules.
  figure "1-frame movie / its floor (pause + durable output)" "-" <(ratios "$work/start.runs" "$work/floor.refs") \
    <(col "$work/start.runs" 1) <(col "$work/floor.refs" 1)
  read -r bare_med bare_min _ < <(col "$work/bare.refs" 1 | stats)
  read -r ref_med ref_min _ < <(col "$work/start.refs" 1 | stats)
  read -r floor_med floor_min _ < <(col "$work/floor.refs" 1 | stats)
  echo "(a process that only starts and ends: $bare_med s median, $bare_min min; one 5 ms pause adds" \
    "$(calc "$ref_med - $bare_med" 4) s; the durable output adds $(calc "$floor_med - $ref_med" 4) s:" \
    "the floor is $floor_med s median, $floor_min min)"
  timed "$work/usage" "$bin/movrin.exe"
  echo "(movrin.exe without arguments, its usage alone: $(col "$work/usage" 1) s)"
fi

if has window; then
  header "window: Movrin GUI.exe exec to a visible window / an empty FLTK window, alternating order"
  app=$work/app
  # An installed application directory; a build folder that cannot install (a copy) serves
  # as one itself.
  cmake --install "$build" --prefix "$app" >/dev/null 2>&1 || app=$bin
  display=
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { display=:$n; break; }
  done
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
  DISPLAY=$display openbox >/dev/null 2>&1 &
  sleep 1
  export DISPLAY=$display
  unset MOVRIN_UI
  # The first start installs the codec package and registers the filter: not what is timed.
  "$benchbin/movrin_first_window" 60 "$app/Movrin GUI.exe" >/dev/null
  sleep 2
  for ((r = 0; r < 2 * pairs; r++)); do
    for which in $( ((r % 2 == 0)) && echo "gui empty" || echo "empty gui"); do
      if [ "$which" = gui ]; then
        line=$("$benchbin/movrin_first_window" 30 "$app/Movrin GUI.exe") && sed 's/.*=//' <<<"$line" >>"$work/gui.runs"
      else
        line=$("$benchbin/movrin_first_window" 30 "$benchbin/movrin_empty_window") &&
          sed 's/.*=//' <<<"$line" >>"$work/empty.refs"
      fi
    done
  done
  figure "first visible window" "<=1.0" <(ratios "$work/gui.runs" "$work/empty.refs") "$work/gui.runs" \
    "$work/empty.refs"
fi

if has memory; then
  header "memory: peak RSS of movrin.exe (KiB; median and minimum of the runs, no reference)"
  one_rss() {  # NAME FRAMES PAYLOAD SOUND
    [ -s "$work/$1.runs" ] || {
      [ -e "$work/$1.zmv" ] || movie "$1" "$2" "$3" "$4"
      timed "$work/$1.runs" "$bin/movrin.exe" "$work/$1.zmv" "$work/$1.avi"
    }
    read -r med min n < <(col "$work/$1.runs" 2 | stats)
    printf '%-52s %-8s %8.0f %8.0f %5s %12s\n' "$2 frames of $3 B, sound $4" "<16MiB" "$med" "$min" "$n" \
      "$(ls -l "$work/$1.avi" 2>/dev/null | awk '{printf "%.0f MB", $5 / 1e6}')"
  }
  one_rss m_1_2000_none 1 2000 none
  for frames in $frames_list; do one_rss "m_${frames}_2000_embedded" "$frames" 2000 embedded; done
  # The longest movie there can be: its video region says 0x7FFFFFFF bytes, the most a ZMV
  # trailer holds (2 GiB of frames; zmvgen builds movies in memory, so this one is put
  # together here).
  big=m_${mem_frames}_200000_none
  if [ ! -s "$work/$big.runs" ]; then
    { printf 'VOKF\x40\x0d\x03\x00'; head -c 200000 /dev/urandom; } >"$work/chunk"
    for _ in $(seq 100); do cat "$work/chunk"; done >"$work/chunks"
    for ((i = 0; i < mem_frames / 100; i++)); do cat "$work/chunks"; done >"$work/$big.zmv"
    # The trailer: no audio, video from offset 0 for 0x7FFFFFFF bytes, 1000/15 ms, 160 x 120.
    printf '\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xff\xff\xff\x7f\xe8\x03\0\0\0\0\0\0\x0f\0\0\0\xa0\x78\0\0' \
      >>"$work/$big.zmv"
    rm -f "$work/chunk" "$work/chunks"
  fi
  one_rss "$big" "$((mem_frames / 100 * 100))" 200000 none
  rm -f "$work/$big.zmv" "$work/$big.avi"
  # A 4 GB output: more than a movie can hold, so the multiplexer's bench writes it, from a
  # pool of 1 MB of frames (its RSS is the graph's and the writer's, and that pool).
  timed "$work/mux4g.runs" "$benchbin/movrin_mux_bench" "$mem_frames" 200000 "$work/mux4g.avi" 160x120 66 1
  printf '%-52s %-8s %8.0f %8.0f %5s %12s\n' "multiplexer bench, $mem_frames frames of 200000 B" "<16MiB" \
    "$(col "$work/mux4g.runs" 2)" "$(col "$work/mux4g.runs" 2)" 1 \
    "$(ls -l "$work/mux4g.avi" 2>/dev/null | awk '{printf "%.0f MB", $5 / 1e6}')"
  rm -f "$work/mux4g.avi"
fi

machine end
