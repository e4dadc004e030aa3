#!/bin/sh
# The help text the manual page is made from: `corefit --help`, then the options of each command
# that it lists under "Subcommands:", each under a heading "corefit COMMAND:", so that help2man
# puts every option of every command in the page's OPTIONS section.
#
# help2man runs this as `help-text.sh --help` and `help-text.sh --version`; $COREFIT is the
# program.
set -eu
: "${COREFIT:?the program to describe}"
case $1 in
--version) exec "$COREFIT" --version ;;
--help)
  help=$("$COREFIT" --help)
  printf '%s\n' "$help"
  for command in $(printf '%s\n' "$help" | sed -n '/^Subcommands:/,/^$/ s/^  *\([a-z][a-z]*\).*/\1/p'); do
    printf '\ncorefit %s:\n' "$command"
    # The command's own help without its summary, usage and headings: one block of options.
    text=$("$COREFIT" "$command" --help)
    printf '%s\n' "$text" | sed -e '1,/^Usage:/d' -e '/^[A-Z][A-Za-z ]*:$/d' -e '/^$/d'
  done
  ;;
*)
  echo "usage: help-text.sh --help|--version" >&2
  exit 2
  ;;
esac
