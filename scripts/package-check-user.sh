#!/usr/bin/env bash
# One user's part of the package check (scripts/package-check.sh runs it inside the fresh root,
# as a new user with an empty home, for two users at once): what a user of the installed
# package does, each step checked from outside.
#   bash package-check-user.sh DISPLAY
# DISPLAY is an X server (Xvfb, with a window manager) of this user's own.
#  1. the terminal converter on the sample the package ships: `movrin sample.zmv out.avi`;
#  2. the wizard on the display: "First Run" once, then paths typed into its boxes convert;
#     a second start shows no "First Run"; its windows and message boxes carry the class and
#     name "Movrin GUI", which a taskbar shows;
#  3. the desktop's default for ZMV movies is the package's "Play Movie" entry, and
#     "Convert to AVI" is offered too (xdg-mime, gio), whatever the letter case of the name;
#     the sound the converter wrote beside the sample is audio/x-zau;
#  4. the "Convert to AVI" entry launched as a file manager launches it (GIO) writes the AVI
#     beside the movie;
#  5. opening a movie as a file manager opens it plays it: the desktop's player for AVI files
#     (one of the user's own here) gets the converted movie.
# Every wait is for a state (a window, a file, a process end) with a generous deadline.
set -euo pipefail
display=$1
examples=/usr/share/doc/movrin/examples
log=$(mktemp -d)
gui=""
# A wizard left by a failed step goes too.
trap '[ -z "$gui" ] || kill "$gui" 2>/dev/null || true; rm -rf "$log"' EXIT
cd "$HOME"

fail() {
  echo "package-check ($USER): $*" >&2
  exit 1
}
say() { echo "package-check ($USER): $*"; }
# wait_for SECONDS WHAT COMMAND...: until COMMAND succeeds, or fails the check after SECONDS.
wait_for() {
  local end=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || fail "no $what within the time limit"
    sleep 0.1
  done
}
# An AVI file with a video and a sound stream, as file(1) reads its headers.
is_avi() {
  local what
  what=$(file -b "$1")
  [[ "$what" == "RIFF (little-endian) data, AVI, "*"video:"*"audio:"* ]] || fail "$1 is not an AVI file with sound: $what"
}
# Whether a program of this user whose command line holds $1 still runs.
running() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(stat -c %u "$p" 2>/dev/null)" = "$(id -u)" ] || continue
    tr '\0' ' ' <"$p/cmdline" 2>/dev/null | grep -qF -- "$1" && return 0
  done
  return 1
}
# find_window SECONDS TITLE: prints the id of the visible window whose whole title matches
# the extended regular expression TITLE once it is there (searched again and again: xdotool's own --sync stops at a window that goes
# while it looks).
find_window() {
  local end=$((SECONDS + $1)) id
  while :; do
    id=$(xdotool search --onlyvisible --name "^($2)\$" 2>/dev/null | head -n 1) || true
    [ -z "$id" ] || { echo "$id"; return 0; }
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}
# has_class ID: the window carries the program's class and name "Movrin GUI" (WM_CLASS), by
# which a taskbar groups and names it and the menu entry's StartupWMClass finds it.
has_class() {
  local which
  for which in --class --classname; do
    xdotool search "$which" '^Movrin GUI$' 2>/dev/null | grep -qx "$1" ||
      fail "the window '$(xdotool getwindowname "$1")' lacks the class and name Movrin GUI ($which)"
  done
}
# The number of message boxes titled $2 in the record $1.
boxes() { grep -c "\"kind\":\"message\",\"title\":\"$2\"" "$1" || true; }

[ -z "$(ls -A "$HOME")" ] || fail "the home $HOME is not empty"

# 1. The terminal converter, before anything else of the package ran for this user.
cp "$examples/party.zmv" sample.zmv
movrin sample.zmv out.avi >"$log/movrin.out" 2>&1 || {
  cat "$log/movrin.out" >&2
  fail "movrin sample.zmv out.avi failed"
}
is_avi out.avi
say "movrin sample.zmv out.avi converts ($(stat -c %s out.avi) bytes)"

# 2. The wizard on the display: the first start's message, then typed paths.
cp "$examples/party.zmv" typed.zmv
export DISPLAY=$display
MOVRIN_UI=fltk MOVRIN_UI_RECORD="$log/first.jsonl" movrin-gui >"$log/gui.out" 2>&1 &
gui=$!
box=$(find_window 120 'First Run') ||
  fail "no First Run message on the first start"
has_class "$box"
xdotool windowfocus --sync "$box" key Return
wizard=$(find_window 120 'OKR Camcorder: ZMV to AVI Converter') ||
  fail "the wizard's window did not come up"
has_class "$wizard"
# The movie, Tab to the destination, then Tab past the two Browse buttons to "Convert!".
xdotool windowfocus --sync "$wizard"
xdotool type --delay 20 "$HOME/typed.zmv"
xdotool key Tab
xdotool type --delay 20 "$HOME/typed.avi"
xdotool key Tab Tab Tab Return
box=$(find_window 300 'Success!|Sorry!') || fail "no message after Convert!"
[ "$(xdotool getwindowname "$box")" = 'Success!' ] ||
  fail "the conversion of the typed paths failed: the wizard said Sorry!"
has_class "$box"
# "No" to viewing it: the second of the box's two buttons, where the FLTK back end draws them
# (platform/ui/message_box_layout.h: 88 x 26 pixels, 8 apart, centred, 16 above the bottom).
eval "$(xdotool getwindowgeometry --shell "$box")"
xdotool mousemove --window "$box" $(((WIDTH - 2 * 88 - 8) / 2 + 96 + 44)) $((HEIGHT - 16 - 13)) click 1
success_gone() { ! xdotool search --onlyvisible --name '^Success!$' >/dev/null 2>&1; }
wait_for 60 "end of the Success! question" success_gone
is_avi typed.avi
# Closed as a user closes it: the window manager's Alt+F4.
xdotool windowfocus --sync "$wizard" key alt+F4
gui_ended() { ! kill -0 "$gui" 2>/dev/null; }
wait_for 60 "end of the wizard" gui_ended
wait "$gui" || fail "the wizard ended with status $?: $(cat "$log/gui.out")"
gui=""
[ "$(boxes "$log/first.jsonl" 'First Run')" = 1 ] || fail "the first start did not show First Run once"
# A second start: no First Run again.
MOVRIN_UI=headless MOVRIN_UI_RECORD="$log/second.jsonl" movrin-gui >/dev/null 2>&1 ||
  fail "the second start of the wizard failed"
[ "$(boxes "$log/second.jsonl" 'First Run')" = 0 ] || fail "the second start showed First Run again"
say "movrin-gui on $display: First Run once, the typed paths converted ($(stat -c %s typed.avi) bytes), class Movrin GUI"
unset DISPLAY

# 3. The desktop's view of ZMV movies.
cp "$examples/party.zmv" CLIP.ZMV
# sample.zau: the sample's embedded sound, which step 1 wrote beside it.
for f in sample.zmv:video/x-zmv CLIP.ZMV:video/x-zmv sample.zau:audio/x-zau; do
  want=${f#*:}
  f=${f%%:*}
  [ -f "$f" ] || fail "no $f"
  type=$(xdg-mime query filetype "$f")
  [ "$type" = "$want" ] || fail "xdg-mime says $f is $type, not $want"
  type=$(gio info -a standard::content-type "$f" | sed -n 's/.*standard::content-type: //p')
  [ "$type" = "$want" ] || fail "gio says $f is $type, not $want"
done
default=$(xdg-mime query default video/x-zmv)
[ "$default" = movrin-play.desktop ] || fail "xdg-mime's default for video/x-zmv is '$default'"
gio mime video/x-zmv >"$log/gio"
grep -q '^Default application for .video/x-zmv.: movrin-play.desktop$' "$log/gio" ||
  fail "gio's default for video/x-zmv: $(cat "$log/gio")"
grep -q '^	movrin-to-avi.desktop$' "$log/gio" || fail "gio does not offer Convert to AVI: $(cat "$log/gio")"
say "video/x-zmv (any case), audio/x-zau; the default is movrin-play.desktop, movrin-to-avi.desktop offered (xdg-mime, gio)"

# 4. "Convert to AVI" as a file manager starts it (GIO launches the entry's Exec line); the
# wizard converts without a window, any message recorded instead of shown.
mkdir clips
cp "$examples/party.zmv" clips/clip.zmv
MOVRIN_UI=headless MOVRIN_UI_RECORD="$log/verb.jsonl" gio launch /usr/share/applications/movrin-to-avi.desktop \
  "$HOME/clips/clip.zmv"
verb_ended() { ! running /usr/lib/movrin/movrin-open && ! running "Movrin GUI.exe"; }
wait_for 300 "end of the verb's programs" verb_ended
[ -e clips/clip.avi ] || fail "Convert to AVI wrote no clips/clip.avi: $(cat "$log/verb.jsonl" 2>/dev/null)"
is_avi clips/clip.avi
say "Convert to AVI, launched from its desktop entry, wrote clips/clip.avi ($(stat -c %s clips/clip.avi) bytes)"

# 5. Opening a movie as a file manager opens it (GIO starts the type's default entry, "Play
# Movie"): the wizard converts it and starts the desktop's player for AVI files on the
# result, here a player of the user's own that keeps a copy of what it was given.
mkdir -p .local/share/applications
printf '#!/bin/sh\ncp -- "$1" %s/played.avi\n' "$HOME" >player.sh
chmod +x player.sh
printf '[Desktop Entry]\nType=Application\nName=Player\nExec=%s/player.sh %%f\nMimeType=video/x-msvideo;\nNoDisplay=true\n' \
  "$HOME" >.local/share/applications/check-player.desktop
xdg-mime default check-player.desktop video/x-msvideo
cp "$examples/party.zmv" clips/played.zmv
MOVRIN_UI=headless MOVRIN_UI_RECORD="$log/play.jsonl" gio open "$HOME/clips/played.zmv"
wait_for 300 "end of the play's programs" verb_ended
[ -e played.avi ] || fail "opening clips/played.zmv played nothing: $(cat "$log/play.jsonl" 2>/dev/null)"
is_avi played.avi
say "opening clips/played.zmv played it: the player got a whole AVI ($(stat -c %s played.avi) bytes)"
