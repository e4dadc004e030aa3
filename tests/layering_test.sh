#!/usr/bin/env bash
# tools/check-layering: the repository passes, and a tree with includes against the table fails
# with a message naming each one.
# Usage: tests/layering_test.sh SOURCE_DIR
set -euo pipefail
check="$1/tools/check-layering"
"$check" "$1" >/dev/null

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{report,text,app,tests/fuzz,stray,build/report}
printf '#include "report/report.h"\n#include "text/utf8.h"\n#include <vector>\n' >"$tree/report/ok.cpp"
printf '#include "console/screen.h"\n' >"$tree/report/bad.cpp"
printf '#include "numeric/numeric.h"\n  #  include "io/unique_fd.h"\n' >"$tree/text/bad.h"
printf '#include "console/console.h"\n#include "fit/fit.h"\n' >"$tree/app/ok.cpp"
printf '#include "app/cli.h"\n' >"$tree/tests/fuzz/ok.cpp"
printf '#include "nowhere/x.h"\n' >"$tree/app/unknown.cpp"
printf 'int x;\n' >"$tree/stray/x.cpp"
printf '#include "console/screen.h"\n' >"$tree/build/report/ignored.cpp"

if "$check" "$tree" 2>"$tree/messages"; then
  echo "FAIL: a tree with bad includes passed" >&2
  exit 1
fi
expected=(
  'report/bad.cpp:1: includes "console/screen.h", but report/ may include only fit/, search/, model/, text/, numeric/, error/'
  'text/bad.h:2: includes "io/unique_fd.h", but text/ may include only numeric/'
  'app/unknown.cpp:1: includes "nowhere/x.h", but nowhere/ is not a folder of the layering table'
  'stray/x.cpp: the folder is not in the layering table'
)
for line in "${expected[@]}"; do
  if ! grep -qF "$line" "$tree/messages"; then
    echo "FAIL: no message \"$line\" in:" >&2
    cat "$tree/messages" >&2
    exit 1
  fi
done
count=$(grep -c '^layering: .*:' "$tree/messages" || true)
if ((count != 4)); then
  echo "FAIL: $count messages instead of 4:" >&2
  cat "$tree/messages" >&2
  exit 1
fi
echo "layering check: passes the repository, names each bad include"
