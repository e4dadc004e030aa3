#!/bin/sh
# The help text the manual page is made from, arranged for help2man:
#   - `corefit --help`, its headings other than "Options:", "Commands:" and "Examples:" turned
#     into sections of their own ("Units:" becomes the section UNITS);
#   - in the OPTIONS section, its options, then its "Commands:" list, then each of those
#     commands as a subsection "corefit COMMAND:" with its description and options; a block of a
#     command's help that only repeats the one of the same name in `corefit --help` (the units,
#     the exit status) is left out, and so is a command whose help is `corefit --help` (help);
#   - in EXAMPLES, every example of every help once (by its command), each a paragraph of its
#     own with the command as its tag and its explanation below.
#
# help2man runs this as `help-text.sh --help` and `help-text.sh --version`; $COREFIT is the
# program.
set -eu
: "${COREFIT:?the program to describe}"

case ${1-} in
--version) exec "$COREFIT" --version ;;
--help) ;;
*)
  echo "usage: help-text.sh --help|--version" >&2
  exit 2
  ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/corefit-help.XXXXXX")
trap 'rm -rf "$work"' EXIT
# help2man does not look at the exit status: the text is written only once all of it was made,
# so that a failing help leaves help2man nothing and the build stops instead of making half a page.
exec 3>&1 >"$work/text"
"$COREFIT" --help >"$work/top"
: >"$work/examples"

# gather_examples: an "Examples:" block as one line per example, "  COMMAND<tab>EXPLANATION":
# the command at two blanks' indent with its continuation lines (after a trailing backslash),
# then the more deeply indented lines that explain it, joined.
gather_examples() {
  awk '
    function flush() { if (entry != "") print entry (explanation == "" ? "" : "\t" explanation)
                       entry = ""; explanation = "" }
    /^[A-Z][A-Za-z ]*:$/ { flush(); in_examples = ($0 == "Examples:"); print; next }
    !in_examples { print; next }
    /^ *$/ { next }
    /^  [^ ]/ {
      flush(); entry = $0
      while (entry ~ /\\$/ && (getline line) > 0) {
        sub(/ *\\$/, " ", entry); sub(/^ +/, "", line); entry = entry line
      }
      next
    }
    { line = $0; sub(/^ +/, "", line); explanation = explanation (explanation == "" ? "" : " ") line }
    END { flush() }'
}
gather_examples <"$work/top" >"$work/top-examples"

# blocks: the help on standard input as "Usage:" line, lead text and headed blocks; the awk
# program given as $1 runs at the end with lead = the text before the first heading,
# block[HEADING] = a block's lines and order[1..count] = the headings in order.
blocks() {
  awk -v top="$work/top-examples" -v examples="$work/examples" '
    function is_heading(line) { return line ~ /^[A-Z][A-Za-z ]*:$/ }
    BEGIN { heading = "" }
    FNR == 1 && /^Usage:/ { usage = $0; next }
    is_heading($0) { heading = $0; order[++count] = heading; next }
    { block[heading] = block[heading] $0 "\n" }
    function print_lines(text, indent,    lines, n, i) {
      n = split(text, lines, "\n")
      for (i = 1; i < n; i++) print (lines[i] == "" ? "" : indent lines[i])
    }
    END { '"$1"' }'
}

# The top-level help: its lead (DESCRIPTION), its options and commands (OPTIONS), its other
# blocks as sections and its examples.
blocks '
  print usage; print_lines(block[""], "")
  print "Options:"; print_lines(block["Options:"], "")
  print "Commands:"; print_lines(block["Commands:"], "")
  for (i = 1; i <= count; i++) {
    h = order[i]
    if (h == "Options:" || h == "Commands:") continue
    if (h == "Examples:") { printf "%s", block[h] >> examples; continue }
    name = h; sub(/:$/, "", name); print "*" name "*"; print_lines(block[h], "")
  }' <"$work/top-examples"

commands=$(awk '/^[A-Z][A-Za-z ]*:$/ { in_commands = ($0 == "Commands:"); next }
                in_commands && /^  [a-z]/ { print $1 }' "$work/top")
for command in $commands; do
  "$COREFIT" "$command" --help >"$work/command"
  cmp -s "$work/command" "$work/top" && continue
  gather_examples <"$work/command" >"$work/command-examples"
  # Blocks equal to the top-level one of the same heading are left out; the command's
  # examples are added to the examples file unless they are there already.
  printf '\nOptions:\ncorefit %s:\n' "$command"
  blocks '
    while ((getline line < top) > 0) {
      if (line ~ /^[A-Z][A-Za-z ]*:$/) h = line; else top_block[h] = top_block[h] line "\n"
    }
    while ((getline line < examples) > 0) { sub(/\t.*/, "", line); known[line] = 1 }
    close(examples)
    print_lines(block[""], "  ")
    for (i = 1; i <= count; i++) {
      h = order[i]
      if (h == "Options:") { print ""; print_lines(block[h], "") }
      else if (h == "Examples:") {
        n = split(block[h], lines, "\n")
        for (j = 1; j < n; j++) {
          command = lines[j]; sub(/\t.*/, "", command)
          if (lines[j] != "" && !(command in known)) { print lines[j] >> examples; known[command] = 1 }
        }
      } else if (block[h] != top_block[h]) { print ""; print "  " h; print_lines(block[h], "  ") }
    }' <"$work/command-examples"
done
# Each example a paragraph: the command as its tag, the explanation (if any) indented below.
printf '\nExamples:\n'
awk -F '\t' '{ print $1; if (NF > 1) print "                      " $2; print "" }' "$work/examples"
cat "$work/text" >&3
