#!/usr/bin/env bash
# Runs the fuzz target over assembly bytes and sums up what it found.
#
#   fuzz/run.sh BUILD SECONDS [JOBS] [--short]
#
# JOBS fuzzer processes share one corpus in BUILD/fuzz/run/corpus, kept between runs and
# seeded with the test fixtures (assemblies with enumerations, interfaces, arrays,
# nested and non-ASCII names). The run time's own faults on an input are kept under
# BUILD/fuzz/run/findings, one input per distinct place; an input that breaks the
# library in our code stops its process and is kept under BUILD/fuzz/run/crashes.
# Afterwards the corpus is run once more to measure which of our code it reaches.
#
# --short: the bounded run of the test suite: one process, a fresh corpus in
# BUILD/fuzz/short, a fixed seed, and no coverage pass.
#
# With CAPSTAN_RUNTIME=dotnet the same on .NET (fuzz_catalogue_dotnet), under
# BUILD/fuzz/run-dotnet (short-dotnet).
#
# Exit status: 0 when no input broke our code, 1 when one did, 77 when the fuzz target
# was not built (no clang++ with libFuzzer).
set -euo pipefail

build=$(cd "$1" && pwd)
seconds=$2
jobs=${3:-1}
short=no
[ "${4:-}" = --short ] && short=yes

# CAPSTAN_RUNTIME=dotnet: the target built on the library's CoreCLR copy, where nothing
# is vetted; its managed side is the build's.
fuzzer=$build/fuzz/fuzz_catalogue
runtime=mono
if [ "${CAPSTAN_RUNTIME:-}" = dotnet ]; then
  fuzzer=$build/fuzz/fuzz_catalogue_dotnet
  runtime=dotnet
  export CAPSTAN_CORECLR_DIR=${CAPSTAN_CORECLR_DIR:-$build/lib}
fi
# The fuzz target carries the library's objects: it names the vetting helper the build made.
export CAPSTAN_VET_HELPER=${CAPSTAN_VET_HELPER:-$build/lib/capstan-vet}
# Every input is vetted afresh, and the user's verdict store is left alone.
export CAPSTAN_VERDICT_STORE=off
if [ ! -x "$fuzzer" ]; then
  echo "fuzz: $fuzzer was not built: it needs clang++ with libFuzzer (fuzz/packages), and on .NET the hosting pack" >&2
  exit 77
fi

suffix=
[ $runtime = dotnet ] && suffix=-dotnet
if [ $short = yes ]; then
  work=$build/fuzz/short$suffix
  rm -rf "$work"
  seed=(-seed=1)
else
  work=$build/fuzz/run$suffix
  seed=()
fi
mkdir -p "$work/corpus" "$work/seeds" "$work/findings" "$work/crashes"
find "$build/tests/fixtures" -maxdepth 1 -name '*.dll' -exec cp {} "$work/seeds/" \;
cd "$work"

# Relative artifact paths: each input's child process works in a directory of its own,
# so whatever the fuzzer's inherited handlers write there is not taken for our crash.
flags=(-max_total_time="$seconds" -max_len=16384 -timeout=120 -print_final_stats=1
       -artifact_prefix=crashes/ "${seed[@]}")
rm -f job-*.log
pids=()
for ((j = 0; j < jobs; j++)); do
  CAPSTAN_FUZZ_FINDINGS=$work/findings "$fuzzer" "${flags[@]}" corpus seeds >"job-$j.log" 2>&1 &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done

sum() { awk -v k="$1:" '$1 == k { s += $2 } END { print s + 0 }' job-*.log; }
executions=$(sum stat::number_of_executed_units)
loaded=$(sed -n 's/^capstan-fuzz: [0-9]* inputs, \([0-9]*\) loaded.*/\1/p' job-*.log | awk '{ s += $1 } END { print s + 0 }')
refused=$(sed -n 's/^capstan-fuzz: .* loaded as assemblies, \([0-9]*\) refused by vetting.*/\1/p' job-*.log | awk '{ s += $1 } END { print s + 0 }')
deaths=$(sed -n 's/^capstan-fuzz:   \([0-9]*\) x .*/\1/p' job-*.log | awk '{ s += $1 } END { print s + 0 }')
coverage=$(grep -ho 'cov: [0-9]*' job-*.log | awk '{ if ($2 > m) m = $2 } END { print m + 0 }')
pcs=$(grep -ho 'PC tables ([0-9]* PCs)' job-*.log | head -1 | tr -dc '0-9')
places=$(find findings -name '*.txt' | wc -l)
# The fuzzer's own artifacts for slow inputs (slow-unit-*) are no crash.
crashes=$(find crashes -type f -name 'crash-*' | wc -l)

echo "fuzz: on $runtime, $jobs process(es) for ${seconds}s: $executions executions, $loaded of them loaded as assemblies, $refused refused by vetting"
echo "fuzz: processes the run time ended or hung (one per input): $deaths"
echo "fuzz: edges of our code covered: $coverage of ${pcs:-?} instrumented (the whole library, bridge included)"
echo "fuzz: the run time faulted, hung or over-allocated at $places distinct place(s); inputs in $work/findings:"
for f in findings/*.txt; do [ -e "$f" ] && echo "fuzz:   $(basename "$f" .txt): $(head -1 "$f" | cut -c1-160)"; done
if [ "$crashes" -gt 0 ] || [ $status -ne 0 ]; then
  echo "fuzz: FAILED: inputs that break our code are in $work/crashes:" >&2
  ls crashes >&2 || true
  grep -ah -A12 -E 'capstan-fuzz: the (walk|library)' job-*.log | grep -av '^    #' >&2 || true
  exit 1
fi
echo "fuzz: unique crashes in our code: 0"

if [ $short = no ]; then
  # One more pass over the corpus, to count the edges it reaches file by file.
  CAPSTAN_FUZZ_FINDINGS=$work/findings-coverage "$fuzzer" -runs=0 -print_coverage=1 corpus >coverage.log 2>&1 || true
  awk '/^(UN)?COVERED_FUNC:/ {
         split($5, e, "/"); file = $NF; sub(/:[0-9]+$/, "", file); sub(/.*\/(src|fuzz)\//, "", file)
         covered[file] += e[1]; total[file] += e[2]
       }
       END { for (f in total) printf "fuzz:   %-40s %5d of %5d edges\n", f, covered[f], total[f] }' \
    coverage.log | sort -k2 >coverage.txt
  echo "fuzz: edges reached by the corpus, by file (coverage.txt):"
  grep -E 'catalogue/|exports/(catalogue|namespace|class_info|member)|catalogue_walk' coverage.txt || true
fi
