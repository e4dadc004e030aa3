#!/usr/bin/env bash
# corefit as a user gets it: installed with `cmake --install`, packaged by CPack, and its manual
# page.
#
# Usage: install_test.sh <build folder> <source folder> <version> <case>
#   install  `cmake --install` into a temporary prefix puts exactly the program, the manual page,
#            the README and the examples there; the installed program prints its version and runs
#            a piped dialogue to the right result from any folder
#   package  the Debian package built by CPack: name, version, dependencies, exactly the files of
#            an installation under /usr, and its program runs
#   manpage  the manual page is plain ASCII roff that groff formats without a warning and man
#            renders, with every section a user looks for; its piped session is the program's
#            output and its batch files are the example catalogue's start, read the same with a
#            decimal comma
#   options  the options the manual page lists are exactly those of `corefit --help` and of each
#            command's help, command by command; the synopsis holds each command's usage line; and
#            every option the rest of the page mentions exists
set -u

build=$1
source=$2
version=$3
case_name=$4
# shellcheck source=support/missing-tool.sh
. "$source/tests/support/missing-tool.sh"
program=$build/corefit
page=$build/man/corefit.1
work=$(mktemp -d "${TMPDIR:-/tmp}/corefit-install.XXXXXX")
# `cmake --install` and CPack record what they installed in the build folder's
# install_manifest.txt; the user's own record is put back afterwards.
manifest=$build/install_manifest.txt
[[ -f $manifest ]] && cp -p "$manifest" "$work/manifest"
restore() {
  if [[ -f $work/manifest ]]; then cp -p "$work/manifest" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap restore EXIT
trap 'exit 1' INT TERM HUP
export LC_ALL=C.UTF-8

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || missing_tool "$tool is not installed"
  done
}
# expect_equal WHAT ACTUAL EXPECTED
expect_equal() {
  [[ $2 == "$3" ]] || fail "$1: got '$2', expected '$3'"
}

ferrite_input='0.3\n20\n0.45\n200\n100000\n0.2\n100000\n'
ferrite_result='Bs= .4767334759235382 Br= 9.148970991373062E-002 Hc= 2.799999713897705'

# check_program DIR: the program installed in DIR (its bin/ folder), run from an unrelated folder.
check_program() {
  local bin=$1/bin/corefit
  [[ -x $bin ]] || {
    fail "$bin is missing or not executable"
    return
  }
  expect_equal "$bin --version" "$(cd "$work" && "$bin" --version)" "corefit $version"
  expect_equal "the piped dialogue's result line" \
    "$(cd "$work" && printf %b "$ferrite_input" | "$bin" | tail -1)" "$ferrite_result"
}

# The files every installation holds, relative to the prefix, sorted.
expected_files() {
  {
    echo bin/corefit
    echo share/man/man1/corefit.1.gz
    echo share/doc/corefit/README.md
    echo share/doc/corefit/changelog.gz
    echo share/doc/corefit/copyright
    # lintian's note on the static program (see packaging/lintian-overrides)
    readelf -d "$build/corefit" | grep -q '(NEEDED)' || echo share/lintian/overrides/corefit
    (cd "$source/examples" && find . -type f | sed 's|^\./|share/doc/corefit/examples/|')
  } | LC_ALL=C sort
}

case $case_name in
install)
  need cmake readelf
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >"$work/log" 2>&1 || {
    cat "$work/log" >&2
    fail "cmake --install failed"
  }
  expect_equal "the installed files" \
    "$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)" \
    "$(expected_files)"
  check_program "$prefix"
  cmp -s <(gzip -dc "$prefix/share/man/man1/corefit.1.gz") "$page" ||
    fail "the installed manual page differs"
  cmp -s "$prefix/share/doc/corefit/README.md" "$source/README.md" ||
    fail "the installed README differs"
  ;;

package)
  need cpack dpkg-deb dpkg-shlibdeps readelf
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/log" 2>&1 || {
    cat "$work/log" >&2
    fail "cpack -G DEB failed"
  }
  deb=$work/out/corefit_${version}_amd64.deb
  [[ -f $deb ]] || {
    fail "no $deb; cpack made: $(ls "$work/out")"
    exit 1
  }
  expect_equal "Package" "$(dpkg-deb -f "$deb" Package)" corefit
  expect_equal "Version" "$(dpkg-deb -f "$deb" Version)" "$version"
  expect_equal "Architecture" "$(dpkg-deb -f "$deb" Architecture)" amd64
  [[ -n $(dpkg-deb -f "$deb" Maintainer) ]] || fail "no Maintainer"
  [[ -n $(dpkg-deb -f "$deb" Section) ]] || fail "no Section"
  # Depends is what dpkg-shlibdeps finds among the program's shared libraries: the C library
  # when it is linked shared, nothing when the program is static (the default build).
  depends=$(dpkg-deb -f "$deb" Depends)
  if readelf -d "$build/corefit" | grep -q '(NEEDED)'; then
    [[ $depends == *"libc6 (>= "* ]] ||
      fail "Depends is not computed from the shared libraries: '$depends'"
  else
    [[ -z $depends ]] || fail "a static program's package depends on '$depends'"
  fi
  listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' |
    LC_ALL=C sort)
  expect_equal "the packaged files" "$listed" "$(expected_files | sed 's|^|usr/|')"
  [[ $(dpkg-deb -c "$deb") == *"-rwxr-xr-x root/root"*"./usr/bin/corefit"* ]] ||
    fail "usr/bin/corefit is not an executable owned by root"
  dpkg-deb -x "$deb" "$work/root"
  check_program "$work/root/usr"
  # The documents Debian asks for: a machine-readable copyright file with the licence, and the
  # changelog and manual page compressed with gzip -n (no name or time stamp inside).
  doc=$work/root/usr/share/doc/corefit
  [[ $(head -1 "$doc/copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
    fail "the copyright file is not in the machine-readable format"
  grep -qx "License: Expat" "$doc/copyright" || fail "the copyright file names no Expat licence"
  cmp -s <(sed -n '/^License: Expat$/,$ { /^ /p }' "$doc/copyright" | sed 's/^ //; s/^\.$//') \
    <(sed -n '/^Permission/,$p' "$source/LICENSE") || fail "the copyright file's licence is not LICENSE's"
  expect_equal "the changelog's version" \
    "$(gzip -dc "$doc/changelog.gz" | sed -n '1 s/^corefit (\([^)]*\)).*/\1/p')" "$version"
  for gz in "$doc/changelog.gz" "$work/root/usr/share/man/man1/corefit.1.gz"; do
    gzip -lv "$gz" >/dev/null 2>&1 || fail "$gz is not gzip"
    # Bytes 4 to 7 of a gzip file hold its time stamp, bit 3 of byte 3 says a name follows.
    [[ $(od -An -tx1 -j3 -N5 "$gz" | tr -d ' ') == 0000000000 ]] || fail "$gz has a name or time stamp"
  done
  # lintian, where it is installed (inside CI it must be, as missing_tool says): no error and
  # no warning (its informational notes are in the README).
  if command -v lintian >/dev/null; then
    as_root=()
    ((EUID == 0)) && as_root=(--allow-root)
    lintian "${as_root[@]}" --fail-on error,warning "$deb" >"$work/lintian" 2>&1 ||
      fail "lintian reports: $(cat "$work/lintian")"
  elif [[ ${CI:-} == true ]]; then
    fail "lintian is not installed (inside CI every tool the tests use must be installed: tools/install-packages test)"
  else
    echo "lintian is not installed: the package is not checked by it"
  fi
  cmp -s <(gzip -dc "$work/root/usr/share/man/man1/corefit.1.gz") "$page" ||
    fail "the packaged manual page differs"
  ;;

manpage)
  need groff man
  [[ -f $page ]] || {
    fail "no manual page at $page"
    exit 1
  }
  # Non-ASCII text is written as groff escapes, so no input encoding is needed to read the page.
  if LC_ALL=C grep -n '[^[:print:][:space:]]' "$page" >"$work/non-ascii"; then
    fail "bytes outside printable ASCII in the page source:"
    cat "$work/non-ascii" >&2
  fi
  groff -man -Tutf8 -ww -z "$page" >"$work/groff" 2>&1
  [[ -s $work/groff ]] && {
    fail "groff -man -ww warns:"
    cat "$work/groff" >&2
  }
  MANWIDTH=80 MANPAGER=cat man --warnings=w -l "$page" >"$work/text" 2>"$work/man" ||
    fail "man -l failed"
  [[ -s $work/man ]] && {
    fail "man -l warns:"
    cat "$work/man" >&2
  }
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS UNITS "BATCH FILES" "THE DIALOGUE IN A PIPE" \
    "EXIT STATUS" FILES EXAMPLES; do
    grep -qx "$section" "$work/text" || fail "no section $section"
  done
  grep -q "corefit $version" "$work/text" || fail "the page does not name version $version"
  # The piped session on the page is what the program prints for that input, byte for byte, its
  # Cyrillic text included.
  groff -man -Tutf8 -P-cbou "$page" 2>/dev/null >"$work/plain"
  sed -n '/^ *\$ printf/,/^ *Bs= /p' "$work/plain" | tail -n +2 | sed -E 's/^ {14}//' >"$work/shown"
  grep -qxF "              \$ printf '$ferrite_input' | corefit" "$work/plain" ||
    fail "the page does not show the piped session's command"
  printf %b "$ferrite_input" | "$program" >"$work/printed"
  cmp -s "$work/shown" "$work/printed" || {
    fail "the piped session on the page differs from the program's output:"
    diff "$work/shown" "$work/printed" >&2
  }

  # The batch files shown on the page: the first is how the example catalogue starts, and the
  # decimal-comma one gives the same records.
  sed -n '/^BATCH FILES/,/^[A-Z]/ s/^ \{14\}//p' "$work/plain" >"$work/batch-shown"
  grep -n '^name' "$work/batch-shown" | cut -d: -f1 >"$work/headers"
  if [[ $(wc -l <"$work/headers") != 2 ]]; then
    fail "BATCH FILES does not show two files"
  else
    second=$(sed -n 2p "$work/headers")
    head -n $((second - 1)) "$work/batch-shown" | sed '/^$/d' >"$work/batch-point"
    tail -n +"$second" "$work/batch-shown" | sed '/^$/d' >"$work/batch-comma"
    cmp -s "$work/batch-point" <(head -n "$(wc -l <"$work/batch-point")" \
      "$source/examples/ferrites.csv") || fail "the page's catalogue is not how ferrites.csv starts"
    "$program" batch - --format csv <"$work/batch-point" >"$work/records-point" ||
      fail "the page's batch file is not fitted"
    "$program" batch - --format csv <"$work/batch-comma" >"$work/records-comma" ||
      fail "the page's decimal-comma batch file is not fitted"
    cmp -s "$work/records-point" "$work/records-comma" ||
      fail "the page's two batch files give different records"
  fi
  ;;

options)
  need groff
  # option_names: the option names in the tag of an option line (the text before the two blanks
  # that start its description): "-h, --help" gives -h and --help, "--knee B,H" gives --knee.
  option_names='
    function option_names(line, prefix,    tag, names, n, i, name) {
      tag = line; sub(/^ +/, "", tag); sub(/  .*/, "", tag)
      n = split(tag, names, ",")
      for (i = 1; i <= n; i++) {
        name = names[i]; sub(/^ +/, "", name); sub(/[ =].*/, "", name)
        if (name ~ /^--?[A-Za-z0-9]/) print prefix name
      }
    }'
  # The options of one help text: its option lines are indented and start with "-".
  help_options() {
    awk "$option_names"' match($0, /^ +-/) && RLENGTH <= 11 { option_names($0, "") }' |
      LC_ALL=C sort -u
  }
  # The page as plain text; the option tags of its OPTIONS section (at the tag indent), each
  # prefixed with the subsection it stands in ("corefit fit"; "corefit" before the first).
  groff -man -Tutf8 -P-cbou "$page" 2>/dev/null >"$work/text"
  awk "$option_names"'
    /^[A-Z]/ { in_options = ($0 == "OPTIONS"); sub_section = "corefit"; next }
    !in_options { next }
    /^   [^ ]/ { sub_section = $0; sub(/^ +/, "", sub_section); sub(/:$/, "", sub_section); next }
    /^       -/ { option_names($0, sub_section "\t") }' "$work/text" | LC_ALL=C sort -u \
    >"$work/page-options"
  [[ -s $work/page-options ]] || fail "the page lists no options"

  commands=$("$program" --help | awk '/^[A-Z][A-Za-z ]*:$/ { in_commands = ($0 == "Commands:"); next }
                                     in_commands && /^  [a-z]/ { print $1 }')
  [[ -n $commands ]] || fail "corefit --help lists no commands"
  top_help=$("$program" --help)
  for command in "" $commands; do
    label=${command:+corefit $command}
    label=${label:-corefit}
    # shellcheck disable=SC2086 # no command is an empty word
    help=$("$program" $command --help) || fail "corefit $command --help failed"
    # A command whose help is the program's own (help) has no options of its own.
    [[ -n $command && $help == "$top_help" ]] && continue
    help_options <<<"$help" >"$work/help-options"
    expect_equal "the options of '$label' on the page" \
      "$(awk -F '\t' -v s="$label" '$1 == s { print $2 }' "$work/page-options")" \
      "$(cat "$work/help-options")"
    cat "$work/help-options" >>"$work/all-options"
  done

  # Each command's line in the SYNOPSIS is its usage line (the page rendered wide enough for
  # none to wrap).
  groff -man -Tutf8 -P-cbou -rLL=1000n "$page" 2>/dev/null |
    sed -n '/^SYNOPSIS/,/^[A-Z]/ s/^ \{7\}//p' >"$work/synopsis"
  for command in $commands; do
    help=$("$program" "$command" --help)
    [[ $help == "$top_help" ]] && continue
    usage=$(sed -n '1 s/^Usage: //p' <<<"$help")
    grep -qxF -- "$usage" "$work/synopsis" ||
      fail "the SYNOPSIS lacks the usage line of corefit $command: $usage"
  done

  # Everything else the page mentions as an option (synopsis, description, examples) is an
  # option of some command; the page also tells how to install with `cmake --install`.
  all_options=$(LC_ALL=C sort -u "$work/all-options")
  mentioned=$(sed -E 's/cmake --[a-z-]+//g' "$work/text" |
    grep -oE -- '(^|[ [(`])--?[a-z][a-z0-9-]*' |
    sed -E 's/^[ [(`]//' | LC_ALL=C sort -u)
  unknown=$(LC_ALL=C comm -23 <(echo "$mentioned") <(echo "$all_options"))
  [[ -z $unknown ]] || fail "the page mentions options no help lists: ${unknown//$'\n'/ }"
  ;;

*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac

((failures == 0)) || exit 1
echo "ok: $case_name"
