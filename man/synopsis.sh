#!/bin/sh
# The SYNOPSIS of the manual page as a help2man include file: `corefit`, then each command as
# `corefit --help` lists it, with its usage line from `corefit COMMAND --help` in roff (options
# bold, their values italic), then the help and version options. A command whose help is the
# program's own (help) takes a command's name. $COREFIT is the program; the file is written to
# $1, whole or not at all.
set -eu
: "${COREFIT:?the program to describe}"
: "${1:?usage: synopsis.sh FILE}"
exec >"$1.new"

top=$("$COREFIT" --help)
commands=$(printf '%s\n' "$top" | awk '/^[A-Z][A-Za-z ]*:$/ { in_commands = ($0 == "Commands:"); next }
                                        in_commands && /^  [a-z]/ { print $1 }')
printf '[SYNOPSIS]\n.\\" One command a line, never hyphenated.\n.nh\n.B corefit\n.br\n'
for command in $commands; do
  help=$("$COREFIT" "$command" --help)
  if [ "$help" = "$top" ]; then
    printf '.B corefit %s\n.RI [ COMMAND ]\n.br\n' "$command"
    continue
  fi
  printf '%s\n' "$help" | sed -n '1 s/^Usage: corefit //p' | awk '
    function roff(s) { gsub(/-/, "\\-", s); return s }
    {
      printf ".B corefit %s\n", $1
      for (i = 2; i <= NF; i++) {
        word = $i
        if (word ~ /^\[-.*\]$/) { sub(/^\[/, "", word); sub(/\]$/, "", word); printf ".RB \\%%[ %s ]\n", roff(word) }
        else if (word ~ /^\[-/) { sub(/^\[/, "", word); printf ".RB [ %s\n", roff(word); value = $(++i); sub(/\]$/, "", value); printf ".IR %s ]\n", value }
        else if (word ~ /^-/) { printf ".B %s\n", roff(word); if (i < NF && $(i + 1) !~ /^[-[]/) printf ".I %s\n", $(++i) }
        else if (word ~ /^\[/) { sub(/^\[/, "", word); sub(/\]$/, "", word); printf ".RI [ %s ]\n", word }
        else printf ".I %s\n", word
      }
      print ".br"
    }'
done
printf '.B corefit \\-\\-help\n.br\n.B corefit \\-\\-version\n.hy\n'
exec >&2
mv "$1.new" "$1"
