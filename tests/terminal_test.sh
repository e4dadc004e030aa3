#!/usr/bin/env bash
# The program on a real terminal: a pane of a private tmux server, with the program started by a
# shell that saves the terminal settings (stty -g) before and after it.
#
# Usage: terminal_test.sh <path of corefit> <case> <ferrite session>
#   The ferrite session (tests/data/ferrite_session.txt) is the transcript of a run; the values
#   typed in it are the text after "? " on its prompt rows.
#   entry    the ferrite values typed with editing and ignored keys; the final screen, the
#            terminal settings and the cursor afterwards
#   small    a 70 x 20 terminal: the size message, status 1, the terminal untouched
#   signals  SIGTERM, SIGHUP, SIGQUIT and SIGINT during the entry restore the terminal settings
#            and the cursor;
#            SIGTSTP restores them while the program is stopped, SIGCONT brings raw mode back
#   resize   the terminal shrunk and grown again during the entry is redrawn correctly
#   mixed    input from a pipe with the screen on the terminal, typed input with the screen
#            going to a file, and typed input with the screen going to `head -1`
set -u

binary=$1
case_name=$2
session=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/corefit-terminal.XXXXXX")
socket_base="corefit-test-$$-$case_name"
socket=$socket_base
sockets=()
export LC_ALL=C.UTF-8
unset TMUX

t() { tmux -u -L "$socket" -f /dev/null "$@"; }
cleanup() {
  local each
  for each in "${sockets[@]}"; do
    tmux -L "$each" kill-server >/dev/null 2>&1
    rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$each"
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP PIPE
# shellcheck source=support/missing-tool.sh
. "$(dirname "$0")/support/missing-tool.sh"
command -v tmux >/dev/null || missing_tool "tmux is not installed"
[[ -s $session ]] || { echo "no ferrite session at $session" >&2; exit 2; }
# The seven values typed in the ferrite session.
mapfile -t ferrite < <(sed -n 's/^[^?]*? //p' "$session")
((${#ferrite[@]} == 7)) || { echo "the ferrite session types ${#ferrite[@]} values, not 7" >&2; exit 2; }

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The pane runs this: settings saved, the program (its pid in corefit.pid), the status and the
# settings again, then it idles so that the screen stays for the capture. The program reads the
# terminal and writes to it, or with "piped" reads the file "input", or with "to-file" writes
# the file "transcript".
cat >"$work/run.sh" <<EOF
#!/bin/sh
cd "$work" || exit 1
echo "before the program"
stty -g >before
case "\$1" in
  piped) sh -c 'echo \$\$ >corefit.pid; exec "\$0"' "$binary" <input ;;
  to-file) sh -c 'echo \$\$ >corefit.pid; exec "\$0"' "$binary" >transcript ;;
  to-head) sh -c 'echo \$\$ >corefit.pid; exec "\$0"' "$binary" | head -1 >head ;;
  *) sh -c 'echo \$\$ >corefit.pid; exec "\$0"' "$binary" ;;
esac
echo \$? >status.tmp
stty -g >after
mv status.tmp status
exec sleep 600
EOF
chmod +x "$work/run.sh"

# Waits (up to 30 s, in short steps) until the command succeeds.
wait_for() {
  local i
  for ((i = 0; i < 600; i++)); do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  return 1
}

# The pane's rows without trailing blanks; lines that the terminal wrapped are joined.
pane() { t capture-pane -p -J -t main | sed 's/ *$//'; }
pane_has() { pane | grep -qF -- "$1"; }
program_ended() { [[ -f $work/status ]]; }

# A new server (on a socket of its own: a server being killed may still hold the old one) with
# one pane of `columns` x `rows` running run.sh.
start() {  # columns rows [mode of run.sh]
  rm -f "$work/status" "$work/before" "$work/after" "$work/corefit.pid"
  t kill-server >/dev/null 2>&1
  socket="$socket_base-${#sockets[@]}"
  sockets+=("$socket")
  t new-session -d -s main -x "$1" -y "$2" "$work/run.sh ${3:-}" ||
    { fail "tmux did not start"; exit 1; }
}

# The size that the pane's terminal device reports, as "rows columns".
pty_size_is() { [[ "$(stty -F "$(t display -p -t main '#{pane_tty}')" size)" == "$1 $2" ]]; }

not() { ! "$@"; }

# The program has changed the terminal settings (to its raw mode).
raw_mode() {
  [[ "$(stty -F "$(t display -p -t main '#{pane_tty}')" -g)" != "$(cat "$work/before")" ]]
}

# Resizes the pane and waits until its terminal device has the new size, so that one resize
# is complete before the next.
resize_to() {  # columns rows
  t resize-window -t main -x "$1" -y "$2"
  wait_for pty_size_is "$2" "$1" || fail "the terminal did not become $1 x $2"
}

# The screen as the program leaves it, row by row: the whole ferrite session, or with a count
# of prompts the screen in mid-entry, up to that prompt without its value.
screen_rows() {  # [prompts]
  if (($# == 0)); then
    cat "$session"
    return
  fi
  awk -v prompts="$1" '
    /\? / { if (++seen == prompts) { sub(/\? .*/, "? "); print; exit } }
    { print }' "$session"
}

# The typed keys for values `from` to `to` (counting from 0) of the ferrite session, each with
# Enter.
ferrite_keys() {  # from to
  local i
  for ((i = $1; i <= $2; i++)); do printf '%s\n' "${ferrite[i]}" Enter; done
}

# The expected pane: the rows trimmed of trailing blanks, cut to `columns`, `rows` of them.
expected_pane() {  # rows columns [prompts]
  local rows=$1 columns=$2
  shift 2
  local line count=0
  while IFS= read -r line && ((count < rows)); do
    line=${line:0:columns}  # characters, not bytes, in a UTF-8 locale
    printf '%s\n' "${line%"${line##*[! ]}"}"
    count=$((count + 1))
  done < <(screen_rows "$@")
  for (( ; count < rows; count++)); do echo; done
}

pane_is() {  # rows columns [prompts]
  [[ "$(pane)" == "$(expected_pane "$@")" ]]
}

compare_pane() {  # what rows columns [prompts]
  local what=$1
  shift
  if ! wait_for pane_is "$@"; then
    fail "$what: the screen differs"
    diff <(expected_pane "$@") <(pane) | sed 's/^/    /' >&2
  fi
}

check_settings_and_cursor() {  # what
  if ! cmp -s "$work/before" "$work/after"; then
    fail "$1: the terminal settings changed: $(cat "$work/before") -> $(cat "$work/after")"
  fi
  [[ "$(t display -p -t main '#{cursor_flag}')" == 1 ]] || fail "$1: the cursor is hidden"
}

type_keys() { t send-keys -t main "$@"; }

wait_for_first_prompt() {
  wait_for pane_has "Индукция (Тл)?" || {
    fail "no first prompt"
    pane | sed 's/^/    /' >&2
    exit 1
  }
}

# Runs the program in `mode` with the screen going elsewhere, and types the ferrite values once
# it has taken the terminal into raw mode.
type_blind() {  # mode what
  start 80 25 "$1"
  wait_for pane_has "before the program" || fail "$2: the shell did not start"
  wait_for test -s "$work/before" || fail "$2: no settings saved"
  wait_for raw_mode || fail "$2: the terminal is not in raw mode"
  mapfile -t keys < <(ferrite_keys 0 6)
  type_keys "${keys[@]}"
  wait_for program_ended || fail "$2: the program did not end"
}

case $case_name in
  entry)
    start 80 25
    wait_for_first_prompt
    # Every field gets typing mistakes and keys that must change nothing. (An ESC followed by
    # a digit is the Esc key however the bytes arrive.)
    type_keys 0.35 BSpace Up F5 'ж' C-c Tab Enter
    type_keys 29 Left 0 Home End DC IC PPage NPage F1 Enter
    type_keys 77 Escape 0.45 Enter
    type_keys 2001 BSpace Enter
    mapfile -t keys < <(ferrite_keys 4 6)
    type_keys "${keys[@]}"
    wait_for program_ended || fail "the program did not end"
    [[ "$(cat "$work/status")" == 0 ]] || fail "exit status $(cat "$work/status")"
    compare_pane "final screen" 25 80
    check_settings_and_cursor "normal end"
    [[ "$(t display -p -t main '#{cursor_x},#{cursor_y}')" == "0,22" ]] ||
      fail "cursor not at the start of row 23: $(t display -p -t main '#{cursor_x},#{cursor_y}')"
    ;;

  small)
    start 70 20
    wait_for program_ended || fail "the program did not end"
    [[ "$(cat "$work/status")" == 1 ]] || fail "exit status $(cat "$work/status")"
    expected=$'before the program\ncorefit: this terminal is 70x20; corefit needs at least 80 columns and 24 rows'
    [[ "$(pane | sed '/^$/d')" == "$expected" ]] || fail "small terminal: $(pane)"
    check_settings_and_cursor "small terminal"
    ;;

  signals)
    for signal in TERM HUP QUIT INT; do
      start 80 25
      wait_for_first_prompt
      type_keys "${ferrite[0]}"
      wait_for pane_has "Индукция (Тл)? ${ferrite[0]}" || fail "no echo"
      kill -s "$signal" "$(cat "$work/corefit.pid")"
      wait_for program_ended || fail "SIG$signal: the program did not end"
      expected_status=$((128 + $(kill -l "$signal")))
      [[ "$(cat "$work/status")" == "$expected_status" ]] ||
        fail "SIG$signal: exit status $(cat "$work/status"), expected $expected_status"
      check_settings_and_cursor "SIG$signal"
    done

    # Stopped, the terminal has its own settings back; continued, the program takes up raw mode
    # and the entry again.
    start 80 25
    wait_for_first_prompt
    type_keys "${ferrite[0]}"
    wait_for pane_has "Индукция (Тл)? ${ferrite[0]}" || fail "no echo"
    wait_for raw_mode || fail "not in raw mode"
    kill -s TSTP "$(cat "$work/corefit.pid")"
    wait_for not raw_mode || fail "SIGTSTP: the settings were not restored"
    kill -s CONT "$(cat "$work/corefit.pid")"
    wait_for raw_mode || fail "SIGCONT: not in raw mode again"
    mapfile -t keys < <(ferrite_keys 1 6)
    type_keys 5 BSpace Enter "${keys[@]}"
    wait_for program_ended || fail "after SIGCONT: the program did not end"
    [[ "$(cat "$work/status")" == 0 ]] || fail "after SIGCONT: exit status $(cat "$work/status")"
    compare_pane "after SIGTSTP and SIGCONT" 25 80
    check_settings_and_cursor "after SIGTSTP and SIGCONT"
    ;;

  resize)
    start 80 25
    wait_for_first_prompt
    mapfile -t keys < <(ferrite_keys 0 1)
    type_keys "${keys[@]}"
    compare_pane "before the resize" 25 80 3
    # So narrow that the terminal itself would wrap several rows: only the program's redraw
    # gives the clipped rows.
    resize_to 30 15
    compare_pane "shrunk to 30 x 15" 15 30 3
    resize_to 80 25
    compare_pane "grown to 80 x 25" 25 80 3
    resize_to 100 30
    compare_pane "grown to 100 x 30" 30 100 3
    mapfile -t keys < <(ferrite_keys 2 6)
    type_keys "${keys[@]}"
    wait_for program_ended || fail "the program did not end"
    compare_pane "final screen after the resizes" 30 100
    check_settings_and_cursor "after the resizes"
    ;;

  mixed)
    printf '%s\n' "${ferrite[@]}" >"$work/input"
    start 80 25 piped
    wait_for program_ended || fail "piped input: the program did not end"
    [[ "$(cat "$work/status")" == 0 ]] || fail "piped input: exit status $(cat "$work/status")"
    compare_pane "piped input" 25 80
    check_settings_and_cursor "piped input"

    # Nothing shows on the terminal now; the keys still reach the program.
    type_blind to-file "output to a file"
    [[ "$(cat "$work/status")" == 0 ]] || fail "output to a file: exit status $(cat "$work/status")"
    if ! diff <(screen_rows) "$work/transcript" >/dev/null; then
      fail "output to a file: the transcript differs"
      diff <(screen_rows) "$work/transcript" >&2
    fi
    [[ "$(pane | sed '/^$/d')" == "before the program" ]] || fail "output to a file: the pane shows $(pane)"
    check_settings_and_cursor "output to a file"

    # A reader that takes one line and goes: the program ends quietly, the terminal restored.
    type_blind to-head "output to head"
    [[ "$(cat "$work/head")" == "Torvanel Kastrel, Brimna, 2010" ]] ||
      fail "output to head: head read $(cat "$work/head")"
    [[ "$(pane | sed '/^$/d')" == "before the program" ]] || fail "output to head: the pane shows $(pane)"
    check_settings_and_cursor "output to head"
    ;;

  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac

if ((failures > 0)); then
  echo "$case_name: $failures failure(s)" >&2
  exit 1
fi
echo "$case_name: passed"
