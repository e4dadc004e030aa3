#!/usr/bin/env bash
# Times whole runs of two builds of corefit side by side with hyperfine: `--version`, the ferrite
# dialogue on a pipe, and `fit` of the same ferrite, with a static hello world as the floor of a
# process start and the same hello run by pipe_feed as the floor of a piped one. The commands are
# interleaved: ROUNDS rounds of RUNS runs of each, and the table gives the median over all runs,
# the spread of the rounds' medians, and the ratio to BASE.
#
# Usage: bench/whole-process.sh BASE_BUILD NEW_BUILD [ROUNDS [RUNS]]
#   e.g. bench/whole-process.sh ../main-build build 10 20
# Both builds are build folders (with corefit); NEW_BUILD also needs bench/corefit_pipe_feed and
# bench/corefit_hello (built with the benchmarks).
set -euo pipefail
if (($# < 2)); then
  sed -n '2,11p' "$0" >&2
  exit 2
fi
base=$(realpath "$1")
new=$(realpath "$2")
rounds=${3:-10}
runs=${4:-20}
command -v hyperfine >/dev/null || {
  echo "whole-process.sh: hyperfine is missing (Debian package hyperfine)" >&2
  exit 2
}
feed=$new/bench/corefit_pipe_feed
hello=$new/bench/corefit_hello
for program in "$base/corefit" "$new/corefit" "$feed" "$hello"; do
  [[ -x $program ]] || {
    echo "whole-process.sh: no $program" >&2
    exit 2
  }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '0.3\n20\n0.45\n200\n100000\n0.2\n100000\n' >"$work/ferrite.in"
fit="fit --knee 0.3,20 --sat 0.45,200 --loss 100000,0.2,100000"

# The floors: a process start, and a piped process start (pipe_feed running hello).
commands=("$hello" "$feed $work/ferrite.in $hello")
for build in "$base" "$new"; do
  commands+=("$build/corefit --version" "$feed $work/ferrite.in $build/corefit"
    "$build/corefit $fit")
done

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= rounds; r++)); do
  hyperfine -N --style none --output=pipe -w 3 -r "$runs" --export-json "$work/round-$r.json" \
    "${commands[@]}" >/dev/null
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work" "$base" "$new" "$rounds" "$runs" <<'PY'
import glob, json, statistics, sys

work, base, new, rounds, runs = sys.argv[1:]
times, round_medians = {}, {}
for path in sorted(glob.glob(work + "/round-*.json")):
    for result in json.load(open(path))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
        round_medians.setdefault(result["command"], []).append(statistics.median(result["times"]))

def label(command):
    name = command.replace(work + "/", "")
    for build, tag in ((base, "base"), (new, "new")):
        name = name.replace(build + "/corefit", tag).replace(build + "/bench/", "")
    return name

print(f"{rounds} rounds x {runs} runs of each command, interleaved by round; medians in ms")
print(f"{'command':58} {'median':>7} {'rounds':>15}")
medians = {}
for command, values in times.items():
    m = statistics.median(values) * 1000
    medians[label(command)] = m
    spread = [x * 1000 for x in round_medians[command]]
    print(f"{label(command):58} {m:7.3f} {min(spread):7.3f}-{max(spread):7.3f}")
print()
print("new against base (base / new):")
for stage in ("--version", "corefit_pipe_feed", "fit"):
    b = next(v for k, v in medians.items() if k.startswith("base") and stage in k or
             (stage == "corefit_pipe_feed" and k.startswith("corefit_pipe_feed") and k.endswith("base")))
    n = next(v for k, v in medians.items() if k.startswith("new") and stage in k or
             (stage == "corefit_pipe_feed" and k.startswith("corefit_pipe_feed") and k.endswith("new")))
    print(f"  {stage:20} {b:7.3f} -> {n:7.3f}  {b / n:5.2f} x")
hello = medians["corefit_hello"]
piped_hello = medians["corefit_pipe_feed ferrite.in corefit_hello"]
for tag in ("base", "new"):
    run = medians[f"corefit_pipe_feed ferrite.in {tag}"]
    print(f"  {tag} piped run above the piped hello: {run - piped_hello:7.3f} ms")
version = next(v for k, v in medians.items() if k == "new --version")
print(f"  new --version / static hello: {version / hello:4.2f} (hello {hello:.3f} ms)")
PY
