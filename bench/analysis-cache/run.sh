#!/bin/sh
# The photo-uniqueness analysis with and without the per-worker photo cache: 300 employees on
# 2 simulated terminals (loopback), both runs in the same process, one after the other.
# BENCH_EMPLOYEES changes the employee count.
set -e
build=${1:?build folder}
exec "$build/bench/analysis-cache/vlface-bench-analysis-cache" "${BENCH_EMPLOYEES:-300}"
