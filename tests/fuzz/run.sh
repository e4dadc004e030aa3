#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ into BUILD_DIR and runs each one for SECONDS
# (default 60) on a temporary copy of its seed corpus, tests/fuzz/corpus/<name without "fuzz_">
# (for the line editor with the ferrite session of tests/data added).
# A target without a seed corpus is skipped. Exits non-zero on any finding; the reproducers are
# left in BUILD_DIR/fuzz-artifacts/<target>/.
#
# Usage: tests/fuzz/run.sh BUILD_DIR [SECONDS]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if (($# < 1 || $# > 2)); then
  echo "usage: $0 BUILD_DIR [SECONDS]" >&2
  exit 2
fi
build=$(realpath -m "$1")
seconds=${2:-60}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCOREFIT_FUZZ=ON
cmake --build "$build" --target corefit_fuzzers

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=()
for source in "$here"/fuzz_*.cpp; do
  [[ -e $source ]] || continue
  name=$(basename "$source" .cpp)
  seeds="$here/corpus/${name#fuzz_}"
  if [[ ! -d $seeds ]]; then
    echo "--- $name: skipped, no seed corpus at $seeds"
    continue
  fi
  binary="$build/tests/fuzz/$name"
  if [[ ! -x $binary ]]; then
    echo "--- $name: FAILED, $binary was not built (is it registered with corefit_fuzzer?)"
    failed+=("$name")
    continue
  fi
  corpus="$work/$name"
  artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  cp -R "$seeds"/. "$corpus"/
  # The line editor starts from the lines typed in the ferrite session too: the text after "? "
  # on each prompt row of its transcript.
  if [[ $name == fuzz_line_editor ]]; then
    sed -n 's/^[^?]*? //p' "$root/tests/data/ferrite_session.txt" >"$corpus/ferrite_session"
  fi
  echo "--- $name: ${seconds} s"
  if ! "$binary" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus"; then
    echo "--- $name: FAILED, reproducers in $artifacts"
    failed+=("$name")
  fi
done

if ((${#failed[@]})); then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing: no findings"
