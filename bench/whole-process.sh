#!/usr/bin/env bash
# Times whole runs of two builds of corefit side by side with hyperfine: `--version`, the ferrite
# dialogue on a pipe, `fit` of the same ferrite and of a datasheet that does not fit (its loss
# typed in kW/m3 without the unit), the example catalogue, and a 1,000-row catalogue with 30 %
# slips on every hardware thread and on one, with a static hello world as the floor of a process
# start and the same hello run by pipe_feed as the floor of a piped one. The commands are
# interleaved: ROUNDS rounds of RUNS runs of each (the 1,000-row catalogue: CATALOGUE_RUNS runs),
# and the tables give the median wall time over all runs, the spread of the rounds' medians, the
# median over the rounds of the mean CPU time (user + system; hyperfine gives CPU times as means),
# the ratio to BASE, and the goals' ratios.
#
# Usage: bench/whole-process.sh BASE_BUILD NEW_BUILD [ROUNDS [RUNS [CATALOGUE_RUNS]]]
#   e.g. bench/whole-process.sh ../main-build build 10 20 2
# Both builds are build folders (with corefit); NEW_BUILD also needs bench/corefit_pipe_feed and
# bench/corefit_hello (built with the benchmarks). A command that a build does not know (an
# option it lacks) is left out for that build, with a note.
set -euo pipefail
if (($# < 2)); then
  sed -n '2,15p' "$0" >&2
  exit 2
fi
base=$(realpath "$1")
new=$(realpath "$2")
rounds=${3:-10}
runs=${4:-20}
catalogue_runs=${5:-2}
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
here=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '0.3\n20\n0.45\n200\n100000\n0.2\n100000\n' >"$work/ferrite.in"

# The 1,000-row catalogue: ferrites around the README's (knee, saturation and loss scaled by a
# few tens of per cent), the same every time; every row whose number is 3, 6 or 9 modulo 10
# (30 %) has a slip: its loss in kW/m3 without the unit, or its fields in Oe without the unit.
python3 - "$work/slips.csv" <<'PY'
import random, sys
rng = random.Random(20261226)
with open(sys.argv[1], "w") as out:
    out.write("name,knee_b,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f\n")
    for i in range(1000):
        s, t, u = rng.uniform(0.9, 1.1), rng.uniform(0.7, 1.5), rng.uniform(0.5, 2)
        knee_b, knee_h, sat_b, sat_h = 0.3 * s, 20 * t, 0.45 * s, 200 * t
        loss = 100000 * u
        slip = i % 10 in (3, 6, 9)
        if slip and i % 20 < 10:
            loss /= 1000            # kW/m3 typed without the unit
        elif slip:
            knee_h, sat_h = knee_h / 79.577, sat_h / 79.577  # Oe typed without the unit
        out.write(f"ferrite {i + 1},{knee_b:.4g},{knee_h:.4g},{sat_b:.4g},{sat_h:.4g},"
                  f"{loss:.4g},0.2,100000\n")
PY

# The commands: a label and the arguments, each run for both builds. To add one, add its row.
# shellcheck disable=SC2034  # both are read through a name reference below
quick=(
  "--version|--version"
  "fit|fit --knee 0.3,20 --sat 0.45,200 --loss 100000,0.2,100000"
  "fit --grid|fit --knee 0.3,20 --sat 0.45,200 --loss 100000,0.2,100000 --grid"
  "fit no-fit|fit --knee 0.354,100 --sat 0.494,1208 --loss 650,0.2,100000"
  "fit no-fit --grid|fit --knee 0.354,100 --sat 0.494,1208 --loss 650,0.2,100000 --grid"
  "batch examples|batch $here/examples/ferrites.csv"
)
# shellcheck disable=SC2034
slow=(
  "batch slips|batch $work/slips.csv"
  "batch slips --jobs 1|batch $work/slips.csv --jobs 1"
)

# A command that a build does not run at all (status 2, a bad command line) is left out for it;
# `fit` of a datasheet that does not fit exits with status 1.
runnable() {
  "$@" >/dev/null 2>&1
  (($? <= 1))
}
declare -a quick_commands=("$hello" "$feed $work/ferrite.in $hello") slow_commands=()
declare -A names=(["$hello"]="hello" ["$feed $work/ferrite.in $hello"]="piped hello")
for build in base new; do
  program=$base/corefit
  [[ $build == new ]] && program=$new/corefit
  names["$feed $work/ferrite.in $program"]="$build|dialogue"
  quick_commands+=("$feed $work/ferrite.in $program")
  for list in quick slow; do
    declare -n rows=$list
    for row in "${rows[@]}"; do
      label=${row%%|*}
      arguments=${row#*|}
      # shellcheck disable=SC2086  # the arguments are words
      # (the catalogue is fitted by every build; trying it would take a minute)
      if [[ $list == quick ]] && ! runnable "$program" $arguments; then
        echo "note: $build does not run '$label'; left out" >&2
        continue
      fi
      names["$program $arguments"]="$build|$label"
      if [[ $list == quick ]]; then
        quick_commands+=("$program $arguments")
      else
        slow_commands+=("$program $arguments")
      fi
    done
  done
done

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= rounds; r++)); do
  # -i: `fit` of a datasheet that does not fit exits with status 1.
  hyperfine -N -i --style none --output=pipe -w 3 -r "$runs" \
    --export-json "$work/quick-$r.json" "${quick_commands[@]}" >/dev/null 2>"$work/hyperfine.log" ||
    { cat "$work/hyperfine.log" >&2; exit 2; }
  if ((${#slow_commands[@]} > 0)); then
    hyperfine -N -i --style none --output=pipe -w 1 -r "$catalogue_runs" \
      --export-json "$work/slow-$r.json" "${slow_commands[@]}" >/dev/null 2>"$work/hyperfine.log" ||
      { cat "$work/hyperfine.log" >&2; exit 2; }
  fi
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

names_file=$work/names.txt
for command in "${!names[@]}"; do printf '%s\t%s\n' "$command" "${names[$command]}"; done \
  >"$names_file"
python3 - "$work" "$names_file" "$rounds" "$runs" "$catalogue_runs" "$(nproc)" <<'PY'
import glob, json, statistics, sys

work, names_file, rounds, runs, catalogue_runs, threads = sys.argv[1:]
names = dict(line.rstrip("\n").split("\t") for line in open(names_file))
wall, cpu, round_medians = {}, {}, {}
for path in sorted(glob.glob(work + "/*-*.json")):
    for result in json.load(open(path))["results"]:
        name = names[result["command"]]
        wall.setdefault(name, []).extend(result["times"])
        cpu.setdefault(name, []).append(result["user"] + result["system"])
        round_medians.setdefault(name, []).append(statistics.median(result["times"]))

def median(name, table):
    return statistics.median(table[name]) * 1000

print(f"{rounds} rounds of {runs} runs of each command ({catalogue_runs} of the 1,000-row "
      f"catalogue), interleaved by round; medians in ms")
print(f"{'command':34} {'wall':>9} {'rounds':>19} {'cpu':>9}")
for name in wall:
    spread = [x * 1000 for x in round_medians[name]]
    print(f"{name.replace('|', ' '):34} {median(name, wall):9.3f} "
          f"{min(spread):9.3f}-{max(spread):9.3f} {median(name, cpu):9.3f}")

print()
print("new against base, wall (base / new):")
labels = dict.fromkeys(n.split("|", 1)[1] for n in wall if "|" in n)
for label in labels:
    b, n = f"base|{label}", f"new|{label}"
    if b in wall and n in wall:
        print(f"  {label:28} {median(b, wall):9.3f} -> {median(n, wall):9.3f}  "
              f"{median(b, wall) / median(n, wall):5.2f} x")

print()
print("goals (new):")
def ratio(top, bottom, table):
    if top in table and bottom in table:
        return median(top, table) / median(bottom, table)
    return None
for text, top, bottom in (
        ("no-fit fit / fitted fit", "new|fit no-fit", "new|fit"),
        ("fit / fit --grid", "new|fit", "new|fit --grid"),
        ("no-fit fit / no-fit fit --grid", "new|fit no-fit", "new|fit no-fit --grid")):
    for kind, table in (("wall", wall), ("cpu", cpu)):
        value = ratio(top, bottom, table)
        if value is not None:
            print(f"  {text:34} {kind}: {value:5.2f}")
for build in ("base", "new"):
    one, all_ = f"{build}|batch slips --jobs 1", f"{build}|batch slips"
    if one in wall and all_ in wall:
        speedup = median(one, wall) / median(all_, wall)
        print(f"  {build} catalogue: {threads} threads at {speedup:5.2f} x the one-worker rate "
              f"({speedup / int(threads):4.2f} x threads)")
if "base|dialogue" in wall and "new|dialogue" in wall:
    piped = median("piped hello", wall)
    for build in ("base", "new"):
        print(f"  {build} piped dialogue above the piped hello: "
              f"{median(build + '|dialogue', wall) - piped:7.3f} ms")
version = median("new|--version", wall) / median("hello", wall)
print(f"  new --version / static hello: {version:4.2f} (hello {median('hello', wall):.3f} ms)")
PY
