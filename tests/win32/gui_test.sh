#!/usr/bin/env bash
# Drives varnock.exe under wine on a private Xvfb server, with real key
# presses through xdotool, and checks what a user would see and get: the
# dialog with its presets, Deco&nv enabled exactly when the fields are filled,
# pictures byte for byte equal to those of the native varnock-cli, the
# numeric check of From and which focus losses set it off, the close
# commands, the "Unknown argument" box, an unknown element width, and a run
# that takes no dialog keys.
# It also reads the resources and imports back from the executable.
#
#   tests/win32/gui_test.sh [WIN_BUILD_DIR]     (default build-win)
#
# NATIVE_BUILD_DIR (default build) must hold varnock-make-sample and
# varnock-cli, which make the delta file and the reference pictures.
# Screenshots and logs go to WIN_BUILD_DIR/gui-test/.
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
win_build=$(realpath "${1:-$root/build-win}")
native_build=$(realpath "${NATIVE_BUILD_DIR:-$root/build}")
exe=$win_build/app/win32/varnock.exe
make_sample=$native_build/samples/varnock-make-sample
cli=$native_build/cli/varnock-cli
work=$win_build/gui-test

for f in "$exe" "$make_sample" "$cli"; do
  [ -x "$f" ] || { echo "missing $f (build it first)" >&2; exit 2; }
done
case "$work" in
  *" "*) echo "the work folder must not hold spaces: arguments are split at spaces" >&2; exit 2 ;;
esac
for tool in Xvfb xdotool xwininfo import convert wine wineserver winepath i686-w64-mingw32-windres; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done

mkdir -p "$work"
export WINEPREFIX=$work/wineprefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# --- the X server and the wine prefix ----------------------------------------

xvfb_pid=""
app_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
}
trap cleanup EXIT

start_x() {
  local file=$work/display
  rm -f "$file"
  Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$file" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    grep -q '^[0-9]' "$file" 2>/dev/null && break
    sleep 0.1
  done
  grep -q '^[0-9]' "$file" || { echo "Xvfb did not start" >&2; exit 2; }
  export DISPLAY=:$(head -n1 "$file")
}

# A prefix of our own, its programs inside wine's virtual desktop: without a
# window manager wine's focus lags behind X's, and the desktop fixes that.
# Set as the default desktop, plain "wine varnock.exe" runs in it and still
# hands back the exit code ("wine explorer /desktop=..." would not).
prepare_prefix() {
  wineserver -k 2>/dev/null   # a server bound to another display would swallow our windows
  if [ ! -f "$WINEPREFIX/.varnock-ready" ]; then
    echo "making the wine prefix (once; about 15 s)"
    wineboot -i >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 640x480 /f >/dev/null 2>&1
    # Marlett for the caption's close button.
    cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null
    wineserver -w
    touch "$WINEPREFIX/.varnock-ready"
  fi
}

# --- driving varnock.exe ----------------------------------------------------

launch() {
  wine "$exe" "$@" >>"$work/wine.log" 2>&1 &
  app_pid=$!
}

# The program has gone: its exit status in app_status. Fails after SECONDS.
wait_exit() {
  local end=$(($(date +%s) + ${1:-20}))
  while kill -0 "$app_pid" 2>/dev/null; do
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 0.1
  done
  wait "$app_pid"
  app_status=$?
  app_pid=""
}

# Ends a program a failed test left behind.
stop_leftover() {
  if [ -n "$app_pid" ]; then
    wineserver -k 2>/dev/null
    wait "$app_pid" 2>/dev/null
    app_pid=""
  fi
}

# Visible windows of varnock.exe, and those with a given title.
program_windows() { xdotool search --onlyvisible --classname '^varnock\.exe$' 2>/dev/null; }
windows_titled() {
  local id
  for id in $(program_windows); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] && echo "$id"
  done
}
varnock_windows() { windows_titled Varnock; }   # the dialog and its message boxes

# wait_window [EXCEPT] [SECONDS] [TITLE]: the id of a window titled TITLE
# (default "Varnock") other than EXCEPT.
wait_window() {
  local end=$(($(date +%s) + ${2:-30})) id
  while [ "$(date +%s)" -lt "$end" ]; do
    for id in $(windows_titled "${3:-Varnock}"); do
      [ "$id" != "${1:-}" ] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  return 1
}

# wait_new_window "KNOWN IDS" [SECONDS]: a window of the program, whatever its title, not among KNOWN.
wait_new_window() {
  local end=$(($(date +%s) + ${2:-20})) id
  while [ "$(date +%s)" -lt "$end" ]; do
    for id in $(program_windows); do
      grep -qw "$id" <<<"$1" || { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  return 1
}

wait_gone() {
  local end=$(($(date +%s) + ${2:-10}))
  while program_windows | grep -qx "$1"; do
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# Giving the X focus again would re-run the program's kill-focus handlers.
focus() {
  [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] || xdotool windowfocus --sync "$1"
}

geometry() {  # prints x y width height of a window on the screen
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
                           /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}

screenshot() {  # screenshot WINDOW FILE: only while the window is there, or import waits for a click
  program_windows | grep -qx "$1" && timeout 10 import -window root "$2"
}

# button_look SHOT WINDOW left|right: enabled, disabled or blank, from the text
# inside "Deco&nv" (left) or "Cancel" (right). Both buttons are 40 by 12 of
# the dialog's 205 by 105 units, at x 5 and 160, y 90; the box looked at lies
# inside the button's bevel in the whole window (frame and caption included).
# Enabled text is black; disabled text is grey with a light emboss.
button_look() {
  local x y w h left
  read -r x y w h < <(geometry "$2")
  if [ "$3" = left ]; then left=$((x + w * 50 / 1000)); else left=$((x + w * 795 / 1000)); fi
  local crop=$((w * 150 / 1000))x$((h * 60 / 1000))+$left+$((y + h * 885 / 1000))
  local colours
  colours=$(convert "$1" -crop "$crop" +repage txt:- | awk 'NR > 1 {print $3}' | sort | uniq -c | sort -rn)
  local black text
  black=$(awk '$2 == "#000000" {print $1}' <<<"$colours")
  text=$(awk 'NR > 1 {n += $1} END {print n + 0}' <<<"$colours")   # all but the face colour
  if [ -n "$black" ]; then echo enabled
  elif [ "$text" -gt 0 ]; then echo disabled
  else echo blank
  fi
}

# expect_buttons WINDOW SHOT DECONV CANCEL: waits for the dialog to be painted.
expect_buttons() {
  local end=$(($(date +%s) + 15)) deconv cancel
  while :; do
    if ! screenshot "$1" "$2"; then
      # The window list or the capture can lag behind a dialog that just closed.
      [ "$(date +%s)" -lt "$end" ] || { echo "no screenshot of the dialog"; return 1; }
      sleep 0.3
      continue
    fi
    deconv=$(button_look "$2" "$1" left)
    cancel=$(button_look "$2" "$1" right)
    [ "$deconv" = "$3" ] && [ "$cancel" = "$4" ] && return 0
    [ "$(date +%s)" -lt "$end" ] || break
    sleep 0.3
  done
  echo "Deco&nv looks $deconv (expected $3), Cancel looks $cancel (expected $4)"
  return 1
}

# same_pictures EXPECTED_DIR ACTUAL_DIR [SECONDS]: the same names, byte for
# byte the same contents; waits while the run is still writing.
same_pictures() {
  local end=$(($(date +%s) + ${3:-60})) f
  while :; do
    if [ "$(ls "$1")" = "$(ls "$2")" ]; then
      local same=1
      for f in "$1"/*; do cmp -s "$f" "$2/$(basename "$f")" || { same=0; break; }; done
      [ "$same" = 1 ] && return 0
    fi
    [ "$(date +%s)" -lt "$end" ] || break
    sleep 0.2
  done
  echo "pictures differ: expected [$(ls "$1" | tr '\n' ' ')], got [$(ls "$2" | tr '\n' ' ')]"
  return 1
}

# Answers a message box with Return (OK, or Yes, its default button).
dismiss() {
  sleep 0.3                       # keys are lost while a box is still settling
  focus "$1"
  xdotool key Return
  wait_gone "$1" || { echo "Return did not dismiss the box"; return 1; }
}

# The close command (Alt+F4) ends the program, with exit code 0.
close_dialog() {
  # A run's last picture is on disk before its end steps; the close command
  # during a run would ask first. Cancel is disabled once the run is over.
  local end=$(($(date +%s) + 15))
  while screenshot "$1" "$work/before-close.png" &&
        [ "$(button_look "$work/before-close.png" "$1" right)" != disabled ] &&
        [ "$(date +%s)" -lt "$end" ]; do
    sleep 0.3
  done
  focus "$1"
  xdotool key alt+F4
  wait_exit 20 || { echo "the close command did not close the dialog"; return 1; }
  [ "$app_status" = 0 ] || { echo "exit code $app_status"; return 1; }
}

# A delta file, the reference pictures of varnock-cli and an empty output folder.
prepare_case() {  # prepare_case NAME [varnock-cli convert options...]
  case_dir=$work/$1
  rm -rf "$case_dir"
  mkdir -p "$case_dir/expected" "$case_dir/pictures"
  "$make_sample" "$case_dir/walk.dlt" >/dev/null || return 1
  shift
  "$cli" convert "$case_dir/walk.dlt" -o "$case_dir/expected/WALK" -q "$@" || return 1
  delta_arg="DELTA=$(winepath -w "$case_dir/walk.dlt" 2>/dev/null)"
  picture_arg="PICTURE=$(winepath -w "$case_dir/pictures" 2>/dev/null)\\WALK"
}

# --- the tests ----------------------------------------------------------------

dialog_height=""

test_resources_and_imports() {
  local rc
  rc=$(i686-w64-mingw32-windres -i "$exe" -O rc) || { echo "windres cannot read the resources"; return 1; }
  local expected_dialog='100 DIALOG 10, 20, 205, 105
STYLE 0x90c80080
CAPTION "Varnock"
BEGIN
  CONTROL "&Deltafile", 101, "BUTTON", 0x50010000, 5, 5, 40, 12
  CONTROL "", 102, "EDIT", 0x50810080, 50, 5, 150, 12
  CONTROL "&Picture", 103, "BUTTON", 0x50010000, 5, 20, 40, 12
  CONTROL "", 104, "EDIT", 0x50810080, 50, 20, 150, 12
  CONTROL "F&ormat", 65535, "STATIC", 0x50020002, 5, 36, 40, 8
  CONTROL "", 105, "EDIT", 0x50810080, 50, 35, 150, 12
  CONTROL "&From", 65535, "STATIC", 0x50020002, 5, 51, 40, 8
  CONTROL "", 106, "EDIT", 0x50810080, 50, 50, 50, 12
  CONTROL "&To", 65535, "STATIC", 0x50020002, 105, 51, 40, 8
  CONTROL "", 107, "EDIT", 0x50810080, 150, 50, 50, 12
  CONTROL "Status", 65535, "STATIC", 0x50020000, 10, 70, 35, 8
  CONTROL "", 109, "STATIC", 0x50020000, 50, 70, 145, 8
  CONTROL "", 65535, "STATIC", 0x50000008, 5, 67, 195, 16
  CONTROL "Deco&nv", 108, "BUTTON", 0x50010001, 5, 90, 40, 12
  CONTROL "Cancel", 111, "BUTTON", 0x50010000, 160, 90, 40, 12
END'
  local dialog
  dialog=$(sed -n '/^100 DIALOG/,/^END/p' <<<"$rc")
  [ "$dialog" = "$expected_dialog" ] || { echo "template 100 differs:"; diff <(echo "$expected_dialog") <(echo "$dialog"); return 1; }
  local kinds
  kinds=$(grep -E '^/\* Type:|^ +Name:' <<<"$rc" | paste -d' ' - - | tr -s ' ')
  local expected_kinds='/* Type: icon Name: 1. */
/* Type: dialog Name: 100. */
/* Type: group icon Name: "KAVRO". */'
  [ "$kinds" = "$expected_kinds" ] || { echo "resources are [$kinds]"; return 1; }
  [ "$(grep '^LANGUAGE' <<<"$rc")" = "LANGUAGE 9, 1" ] || { echo "not all resources are English (United States)"; return 1; }
  local group
  group=$(sed -n '/^"KAVRO" 14/,/^END/p' <<<"$rc")
  grep -q 'Has 1 elements' <<<"$group" &&
    grep -qF '"\040\040\020\000", 1, 4, ' <<<"$group" &&   # 32 by 32, 16 colours, 1 plane, 4 bits
    grep -qE ', 1[[:space:]]*/\* Element no 1' <<<"$group" ||
    { echo "group icon KAVRO is not 32x32x16 image 1 alone:"; echo "$group"; return 1; }

  local dump dll
  dump=$(i686-w64-mingw32-objdump -p "$exe")
  grep -q 'Subsystem.*(Windows GUI)' <<<"$dump" || { echo "not a GUI program"; return 1; }
  for dll in $(awk '/DLL Name:/ {print toupper($3)}' <<<"$dump"); do
    case "$dll" in
      KERNEL32.DLL | USER32.DLL | GDI32.DLL | COMDLG32.DLL | MSVCRT.DLL) ;;
      *) echo "imports $dll"; return 1 ;;
    esac
  done
}

test_without_presets_deconv_is_off_and_escape_closes() {
  launch
  local dialog
  dialog=$(wait_window "" 60) || { echo "no dialog"; return 1; }
  expect_buttons "$dialog" "$work/dialog-empty.png" disabled disabled || return 1
  dialog_height=$(geometry "$dialog" | cut -d' ' -f4)
  focus "$dialog"
  xdotool key Escape
  wait_exit 20 || { echo "Escape did not close the dialog"; return 1; }
  [ "$app_status" = 0 ] || { echo "exit code $app_status"; return 1; }
}

test_converts_the_preset_delta_file() {
  prepare_case convert || { echo "cannot make the delta file or the reference"; return 1; }
  launch "$delta_arg" "$picture_arg"
  local dialog
  dialog=$(wait_window "" 60) || { echo "no dialog"; return 1; }
  expect_buttons "$dialog" "$work/dialog-open.png" enabled disabled || return 1
  focus "$dialog"
  xdotool key alt+n
  same_pictures "$case_dir/expected" "$case_dir/pictures" || return 1
  screenshot "$dialog" "$work/dialog-after-run.png"
  # The focus was on a control the run disabled, so Escape finds no taker: use the close command.
  close_dialog "$dialog"
}

test_from_is_checked_when_left_and_read_for_the_run() {
  prepare_case numeric --from 5 --to 7 || { echo "cannot make the delta file or the reference"; return 1; }
  launch "$delta_arg" "$picture_arg" TO=7
  local dialog box
  dialog=$(wait_window "" 60) || { echo "no dialog"; return 1; }
  expect_buttons "$dialog" "$work/dialog-to-7.png" enabled disabled || return 1
  focus "$dialog"
  xdotool key alt+f               # to From, its text selected
  xdotool type --delay 30 12a
  xdotool key Tab
  box=$(wait_window "$dialog" 20) || { echo "no \"Invalid numeric value\" box"; return 1; }
  screenshot "$box" "$work/invalid-number.png"
  [ "$(geometry "$box" | cut -d' ' -f4)" -lt "$(geometry "$dialog" | cut -d' ' -f4)" ] ||
    { echo "the second window is not a message box"; return 1; }
  dismiss "$box" || return 1
  # From has the focus again with 12a selected: typing replaces it.
  xdotool type --delay 30 5
  xdotool key alt+n
  same_pictures "$case_dir/expected" "$case_dir/pictures" || return 1
  close_dialog "$dialog"
}

test_browsing_fills_the_fields() {
  prepare_case browse || { echo "cannot make the delta file or the reference"; return 1; }
  local delta_path=${delta_arg#DELTA=} picture_path=${picture_arg#PICTURE=}
  launch
  local dialog open refusal
  dialog=$(wait_window "" 60) || { echo "no dialog"; return 1; }
  focus "$dialog"
  xdotool key alt+d
  open=$(wait_window "" 20 "Define delta file") || { echo "no \"Define delta file\" dialog"; return 1; }
  screenshot "$open" "$work/browse-delta.png"
  sleep 0.3
  focus "$open"
  # The delta file must exist: the open-file dialog refuses another name itself.
  xdotool type --delay 20 'no such file.dlt'
  xdotool key Return
  refusal=$(wait_new_window "$dialog $open") || { echo "a missing delta file was taken"; return 1; }
  sleep 0.3
  focus "$refusal"
  xdotool key Return
  wait_gone "$refusal" || { echo "the refusal was not dismissed"; return 1; }
  focus "$open"
  xdotool key ctrl+a
  xdotool type --delay 20 "$delta_path"
  xdotool key Return
  wait_gone "$open" || { echo "the delta file was not taken"; return 1; }

  focus "$dialog"
  xdotool key alt+p
  open=$(wait_window "" 20 "Define picture file") || { echo "no \"Define picture file\" dialog"; return 1; }
  sleep 0.3
  focus "$open"
  xdotool type --delay 20 "$picture_path"   # a name that does not exist yet
  xdotool key Return
  wait_gone "$open" || { echo "the picture name was not taken"; return 1; }

  expect_buttons "$dialog" "$work/dialog-browsed.png" enabled disabled || return 1
  focus "$dialog"
  xdotool key alt+n
  same_pictures "$case_dir/expected" "$case_dir/pictures" || return 1
  close_dialog "$dialog"
}

test_unknown_argument_shows_a_box_and_no_dialog() {
  launch -x
  local box
  box=$(wait_window "" 60) || { echo "no window"; return 1; }
  screenshot "$box" "$work/unknown-argument.png"
  if [ -n "$dialog_height" ]; then
    [ "$(geometry "$box" | cut -d' ' -f4)" -lt "$dialog_height" ] || { echo "the dialog opened"; return 1; }
  fi
  sleep 0.3
  focus "$box"
  xdotool key Return
  wait_exit 20 || { echo "still running after the box was dismissed"; return 1; }
  # The refusal is an error: a usage error's status, never success.
  [ "$app_status" = 2 ] || { echo "exit code $app_status"; return 1; }
}

# Tabbing from a failing From into a failing To: the dialog's move back into
# From must not count as leaving To, or the two would pass the message and
# the focus between them for ever. One box, then From has the focus with its
# text selected, and what is typed replaces it.
test_two_failing_fields_give_one_message() {
  prepare_case two_failing --from 7 --to 0 || { echo "cannot make the delta file or the reference"; return 1; }
  launch "$delta_arg" "$picture_arg" TO=x
  local dialog box
  dialog=$(wait_window "" 60) || { echo "no dialog"; return 1; }
  expect_buttons "$dialog" "$work/dialog-to-x.png" enabled disabled || return 1
  focus "$dialog"
  xdotool key alt+f
  xdotool type --delay 30 12a
  xdotool key Tab
  box=$(wait_window "$dialog" 20) || { echo "no \"Invalid numeric value\" box"; return 1; }
  dismiss "$box" || return 1
  if box=$(wait_window "$dialog" 2); then
    screenshot "$box" "$work/second-box.png"
    echo "a second box came"
    return 1
  fi
  xdotool type --delay 30 7      # To still reads as 0: the key frame alone, as number 7
  xdotool key alt+n
  same_pictures "$case_dir/expected" "$case_dir/pictures" || return 1
  close_dialog "$dialog"
}

# Escape ends the dialog and takes the focus out of From: no check then.
test_escape_with_an_invalid_number_closes_at_once() {
  launch
  local dialog
  dialog=$(wait_window "" 60) || { echo "no dialog"; return 1; }
  focus "$dialog"
  xdotool key alt+f
  xdotool type --delay 30 12a
  xdotool key Escape
  wait_exit 10 || { screenshot "$dialog" "$work/escape-invalid.png"; echo "still running after Escape"; return 1; }
  [ "$app_status" = 0 ] || { echo "exit code $app_status"; return 1; }
}

# The user leaving for another program leaves the field as well.
test_another_program_taking_the_focus_checks_the_field() {
  wine notepad >>"$work/wine.log" 2>&1 &
  local notepad_pid=$! notepad="" dialog box=""
  for _ in $(seq 150); do
    notepad=$(xdotool search --onlyvisible --name 'Notepad$' 2>/dev/null | head -n1)
    [ -n "$notepad" ] && break
    sleep 0.2
  done
  [ -n "$notepad" ] || { echo "no other program to switch to"; return 1; }
  launch
  dialog=$(wait_window "" 60) || { echo "no dialog"; return 1; }
  local nx ny nw nh dx dy dw dh
  # Under load wine can hand the typed keys on after the click has already
  # moved the focus (they then go to the other program), so the user's
  # steps are tried again; a box must come of one of them.
  for _ in 1 2 3; do
    focus "$dialog"
    xdotool key alt+f
    xdotool type --delay 30 12a
    sleep 1
    # A click on the part of the other program's window below the dialog.
    read -r nx ny nw nh < <(geometry "$notepad")
    read -r dx dy dw dh < <(geometry "$dialog")
    [ $((ny + nh)) -gt $((dy + dh + 10)) ] || { echo "the other program lies under the dialog"; return 1; }
    xdotool mousemove $((nx + nw / 2)) $(((dy + dh + ny + nh) / 2)) click 1
    box=$(wait_window "$dialog" 10) && break
  done
  [ -n "$box" ] || { echo "no \"Invalid numeric value\" box"; return 1; }
  screenshot "$box" "$work/left-for-another-program.png"
  dismiss "$box" || return 1
  kill "$notepad_pid" 2>/dev/null
  close_dialog "$dialog"
}

# An element width without a decoder: one message after the key frame,
# whatever From and To are.
test_an_unknown_element_width_is_reported_whatever_the_numbers() {
  local numbers
  for numbers in "0 1000000" "5 5" "5 2"; do
    set -- $numbers
    prepare_case "width7_$1_$2" --from "$1" --to "$1" || { echo "cannot make the delta file or the reference"; return 1; }
    printf '\007\000\000\000' | dd of="$case_dir/walk.dlt" bs=1 seek=24 conv=notrunc 2>/dev/null
    launch "$delta_arg" "$picture_arg" FROM="$1" TO="$2"
    local dialog box
    dialog=$(wait_window "" 60) || { echo "no dialog"; return 1; }
    focus "$dialog"
    xdotool key alt+n
    box=$(wait_window "$dialog" 20) || { echo "From $1 To $2: no message"; return 1; }
    screenshot "$box" "$work/unknown-width-$1-$2.png"
    dismiss "$box" || return 1
    same_pictures "$case_dir/expected" "$case_dir/pictures" 10 || { echo "From $1 To $2"; return 1; }
    close_dialog "$dialog" || return 1
  done
}

# The run's pump does no dialog keyboard handling: Escape, Enter, Tab and
# mnemonics do nothing while it lasts; a click on "Cancel" still asks.
test_dialog_keys_do_nothing_during_a_run() {
  prepare_case keys || { echo "cannot make the delta file or the reference"; return 1; }
  # Long enough that the run outlasts the keys on a fast machine too.
  local frames=() total=10000
  for _ in $(seq $((total / 2))); do frames+=("$case_dir/expected/WALK000.PIC" "$case_dir/expected/WALK001.PIC"); done
  "$cli" encode -o "$case_dir/walk.dlt" "${frames[@]}" >/dev/null 2>&1 || { echo "cannot make the long delta file"; return 1; }
  launch "$delta_arg" "$picture_arg"
  local dialog box key
  dialog=$(wait_window "" 60) || { echo "no dialog"; return 1; }
  focus "$dialog"
  xdotool key alt+n
  sleep 1
  for key in Escape Return KP_Enter Tab alt+f alt+d alt+n; do xdotool key "$key"; sleep 0.1; done
  if box=$(wait_window "$dialog" 2); then
    screenshot "$box" "$work/key-during-run.png"
    echo "a key brought up a box during the run"
    return 1
  fi
  local written
  written=$(ls "$case_dir/pictures" | wc -l)
  [ "$written" -lt "$total" ] || { echo "the run was over before the keys came"; return 1; }
  local x y w h
  read -r x y w h < <(geometry "$dialog")
  xdotool mousemove $((x + w * 870 / 1000)) $((y + h * 915 / 1000)) click 1
  box=$(wait_window "$dialog" 20) || { echo "a click on Cancel asked nothing"; return 1; }
  screenshot "$box" "$work/cancel-during-run.png"
  dismiss "$box" || return 1      # Yes
  sleep 1
  written=$(ls "$case_dir/pictures" | wc -l)
  sleep 1
  [ "$written" -lt "$total" ] && [ "$(ls "$case_dir/pictures" | wc -l)" -eq "$written" ] ||
    { echo "the run went on after Yes"; return 1; }
  expect_buttons "$dialog" "$work/dialog-after-cancel.png" enabled disabled || return 1
  close_dialog "$dialog"
}

# --- running them -------------------------------------------------------------

start_x
prepare_prefix
: >"$work/wine.log"

passed=0
failed=0
for t in test_resources_and_imports \
         test_without_presets_deconv_is_off_and_escape_closes \
         test_converts_the_preset_delta_file \
         test_from_is_checked_when_left_and_read_for_the_run \
         test_browsing_fills_the_fields \
         test_unknown_argument_shows_a_box_and_no_dialog \
         test_two_failing_fields_give_one_message \
         test_escape_with_an_invalid_number_closes_at_once \
         test_another_program_taking_the_focus_checks_the_field \
         test_an_unknown_element_width_is_reported_whatever_the_numbers \
         test_dialog_keys_do_nothing_during_a_run; do
  # In this shell, not a subshell, so that a program left running is known.
  if $t >"$work/${t#test_}.log" 2>&1; then
    echo "PASS ${t#test_}"
    passed=$((passed + 1))
  else
    echo "FAIL ${t#test_}: $(tr '\n' ' ' <"$work/${t#test_}.log")"
    failed=$((failed + 1))
  fi
  stop_leftover
done
echo "screenshots in $work"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
