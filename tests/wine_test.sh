#!/usr/bin/env bash
# The Windows build (the windows preset's corefit.exe) under wine: the tests that compare the
# program with stored results and with the search library, run against it, and its output
# byte for byte against this Linux build's.
#
# Usage: wine_test.sh <linux build> <windows build> <source folder> <version> <case> [args]
#   gtest TEST FILTER  the test program TEST of the Linux build, its cases FILTER (a GoogleTest
#                      filter), with corefit.exe under wine as the program under test
#   same-bytes         fit, batch, the report, the piped dialogue and bad command lines: the
#                      same standard output, standard error, exit status and report file as the
#                      Linux program
#   fpu                the Windows build's check of the floating-point settings (fpu_check.cpp)
#   console            the dialogue in wine's console (a pane of a private tmux server): the keys
#                      through ReadConsoleInputW with Backspace, Left and ignored keys among them,
#                      the screen through the console's calls; the final screen is the ferrite
#                      session's transcript and the program ends with status 0 (run by hand: on
#                      a loaded machine wine's console is too slow for a fixed test)
#   package            the ZIP holds exactly the program, the README, the licence, the manual's
#                      text and the example catalogue, in one folder; its corefit.exe runs
#
# Skipped (77) when wine is not installed, failed instead inside CI (tests/support/missing-tool.sh).
# The wine prefix is a folder of the Windows build;
# the first start creates it (several seconds).
set -u

linux=$1
windows=$2
source=$3
version=$4
case_name=$5
shift 5

program=$windows/corefit.exe
export WINEPREFIX=$windows/wine-prefix
export WINEDEBUG=-all
export LC_ALL=C.UTF-8

# shellcheck source=support/missing-tool.sh
. "$source/tests/support/missing-tool.sh"
wine=$(command -v wine || command -v wine64) ||
  missing_tool "wine is not installed (Debian packages wine and wine64): the Windows build is not tested"
[[ -f $program ]] || {
  echo "FAIL: $program is missing: build it with cmake --workflow --preset windows" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/corefit-wine.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The prefix (made once, under a lock, since several of these run at once) and a wine server
# that stays a minute after its last program. Wine starts its own background processes with
# the first program of a server; started here, away from the tests' pipes, they hold none of
# them open (which would make every run of the program seem to last until they end).
mkdir -p "$WINEPREFIX"
# (wineserver fails when a server runs already, which is as good.) The lock is not handed on
# (-o): a server started here would otherwise hold it for its minute, and every other case would
# wait for it in turn.
flock -o "$WINEPREFIX.lock" sh -c 'wineserver -p60; "$1" cmd /c exit' sh "$wine" \
  </dev/null >/dev/null 2>&1 || {
  echo "FAIL: wine cannot start a program in $WINEPREFIX" >&2
  exit 1
}

case $case_name in
gtest)
  test_program=$linux/tests/$1
  filter=$2
  COREFIT_TEST_PROGRAM=$program COREFIT_TEST_LAUNCHER=$wine COREFIT_TEST_WINDOWS=1 \
    "$test_program" --gtest_filter="$filter" --gtest_brief=1 || fail "$1 under wine"
  ;;

fpu)
  "$wine" "$windows/corefit_fpu_check.exe" </dev/null || fail "the floating-point check on Windows"
  ;;

console)
  command -v tmux >/dev/null || missing_tool "tmux is not installed: the dialogue in wine's console is not tested"
  socket=corefit-wine-$$
  t() { tmux -u -L "$socket" -f /dev/null "$@"; }
  trap 't kill-server >/dev/null 2>&1; rm -rf "$work"' EXIT
  unset TMUX
  t new-session -d -x 100 -y 30 \
    "'$wine' '$program'; echo \$? >'$work/status'; sleep 600" || {
    fail "tmux did not start"
    exit 1
  }
  screen() { t capture-pane -p | sed 's/ *$//'; }
  # waits until the pane shows TEXT (up to 30 s)
  wait_for() {
    local i
    for ((i = 0; i < 300; ++i)); do
      [[ $(screen) == *"$1"* ]] && return 0
      sleep 0.1
    done
    return 1
  }
  wait_for "Индукция (Тл)?" || fail "no first prompt: $(screen)"
  first=1
  while IFS= read -r value; do
    if ((first)); then
      # Mistakes mended on the first entry: Backspace, Left, and keys that are no keys.
      t send-keys -l "0.39"
      t send-keys BSpace F5 Up Right Tab
      t send-keys -l "7"
      t send-keys Left
      first=0
      wait_for "Индукция (Тл)? 0.3"$'\n' || fail "the edited entry is not 0.3: $(screen)"
      value=""
    fi
    t send-keys -l "$value"
    t send-keys Enter
    sleep 0.1
  done < <(sed -n 's/.*? //p' "$source/tests/data/ferrite_session.txt")
  for ((i = 0; i < 600; ++i)); do
    [[ -s $work/status ]] && break
    sleep 0.1
  done
  [[ $(cat "$work/status" 2>/dev/null) == 0 ]] ||
    fail "the dialogue ended with status '$(cat "$work/status" 2>/dev/null)'"
  rows=$(wc -l <"$source/tests/data/ferrite_session.txt")
  diff <(screen | head -n "$rows") "$source/tests/data/ferrite_session.txt" >&2 ||
    fail "the console does not show the ferrite session"
  ;;

same-bytes)
  ferrite=(--knee 0.3,20 --sat 0.45,200 --loss 100000,0.2,100000)
  # Each case: a name, then the arguments. Each side runs in a folder of its own for the case,
  # so a report named by a relative path lands there and both command lines are the same; an
  # argument with "@" marks a case that must write a file. A case whose name starts with "pipe"
  # gets the ferrite session on standard input.
  cases=(
    "fit-text|fit ${ferrite[*]}"
    "fit-json|fit ${ferrite[*]} --format json"
    "fit-csv|fit ${ferrite[*]} --format csv --core 52mm2,5.7cm,0.5mm,20 --name N-test"
    "fit-units|fit --knee 300mT,20A/m --sat 4.5kG,0.2kA/m --loss 100mW/cm3,2000G,0.1MHz"
    "fit-nofit|fit --knee 0.3,20 --sat 0.45,200 --loss 1e9,0.1,100 --format json"
    "fit-report|fit ${ferrite[*]} --report @report.html"
    "batch-text|batch $source/examples/ferrites.csv"
    "batch-json|batch $source/examples/ferrites.csv --format json"
    "batch-csv|batch $source/examples/ferrites.csv --format csv"
    "batch-report|batch $source/tests/data/report_rows.csv --report @rows.html"
    "bad-option|fit --knee 0.3"
    "bad-file|batch /nonexistent/x.csv"
    "bad-report|fit ${ferrite[*]} --report /nonexistent/r.html"
    "help|--help"
    "help-fit|fit --help"
    "version|--version"
    "pipe-dialogue|"
  )
  typed=$(sed -n 's/.*? //p' "$source/tests/data/ferrite_session.txt")
  undated='s/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC/(time) UTC/g'

  for entry in "${cases[@]}"; do
    name=${entry%%|*}
    read -r -a arguments <<<"${entry#*|}"
    for side in linux windows; do
      mkdir -p "$work/$side/$name"
      args=("${arguments[@]//@/}")
      # A run that hangs fails the case (status 124) instead of holding the tests up.
      run=(timeout 120 "$linux/corefit")
      [[ $side == windows ]] && run=(timeout 120 "$wine" "$program")
      (
        cd "$work/$side/$name" || exit 1
        if [[ $name == pipe* ]]; then
          printf '%s\n' "$typed" | "${run[@]}" "${args[@]}"
        else
          "${run[@]}" "${args[@]}" </dev/null
        fi
      ) >"$work/$side/$name.out" 2>"$work/$side/$name.err"
      echo $? >"$work/$side/$name.status"
    done
    for part in out err status; do
      cmp -s "$work/linux/$name.$part" "$work/windows/$name.$part" || {
        fail "$name: the Windows program's $part differs:"
        diff "$work/linux/$name.$part" "$work/windows/$name.$part" | head -20 >&2
      }
    done
    if [[ ${entry#*|} == *@* && -z $(ls -A "$work/linux/$name") ]]; then
      fail "$name: the Linux program wrote no file to compare"
    fi
    # A report names the time it was made, to the second: that part may differ.
    for file in "$work/linux/$name"/*; do
      [[ -e $file ]] || continue
      cmp -s <(sed -E "$undated" "$file") <(sed -E "$undated" "$work/windows/$name/${file##*/}") ||
        fail "$name: the Windows program's ${file##*/} differs"
    done
    [[ $(ls -A "$work/windows/$name") == "$(ls -A "$work/linux/$name")" ]] ||
      fail "$name: the Windows program left other files: $(ls -A "$work/windows/$name")"
  done
  ;;

package)
  zip=$windows/corefit-$version-win64.zip
  [[ -f $zip ]] || {
    fail "no $zip: make it with cmake --workflow --preset windows"
    exit 1
  }
  top=corefit-$version-win64
  listed=$(cmake -E tar tf "$zip" | grep -v '/$' | LC_ALL=C sort)
  expected=$(
    {
      printf '%s\n' "$top/corefit.exe" "$top/README.md" "$top/LICENSE.txt" \
        "$top/corefit-manual.txt"
      (cd "$source/examples" && find . -type f | sed "s|^\./|$top/examples/|")
    } | LC_ALL=C sort
  )
  [[ $listed == "$expected" ]] || fail "the ZIP holds:"$'\n'"$listed"$'\n'"expected:"$'\n'"$expected"
  (cd "$work" && cmake -E tar xf "$zip") || fail "the ZIP does not unpack"
  cmp -s "$work/$top/LICENSE.txt" "$source/LICENSE" || fail "the ZIP's licence is not LICENSE"
  cmp -s "$work/$top/README.md" "$source/README.md" || fail "the ZIP's README is not README.md"
  grep -q "corefit $version" "$work/$top/corefit-manual.txt" ||
    fail "the manual's text does not name version $version"
  if LC_ALL=C grep -q $'[\x1b\x08]' "$work/$top/corefit-manual.txt"; then
    fail "the manual's text holds escape sequences or overstrikes"
  fi
  # One file: nothing but Windows' own DLLs is needed.
  if command -v x86_64-w64-mingw32-objdump >/dev/null; then
    dlls=$(x86_64-w64-mingw32-objdump -p "$work/$top/corefit.exe" | sed -n 's/^\tDLL Name: //p' |
      tr '[:upper:]' '[:lower:]' | LC_ALL=C sort | tr '\n' ' ')
    [[ $dlls == "kernel32.dll msvcrt.dll shell32.dll " ]] ||
      fail "corefit.exe needs DLLs beyond Windows' own: $dlls"
  fi
  [[ $(cd "$work/$top" && "$wine" corefit.exe --version) == "corefit $version" ]] ||
    fail "the ZIP's corefit.exe does not print its version"
  result=$(cd "$work/$top" && "$wine" corefit.exe batch examples/ferrites.csv --format csv |
    sed -n 2p)
  [[ $result == *"Bs= .4767334759235382 Br= 9.148970991373062E-002 Hc= 2.799999713897705"* ]] ||
    fail "the ZIP's corefit.exe does not fit the example catalogue's first row: $result"
  ;;

*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac

((failures == 0)) || exit 1
exit 0
