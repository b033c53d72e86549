#!/bin/sh
# Photo preparation of a 6000x4000 JPEG (generated in the run): the reduced-scale decode
# against a full decode + smooth scale + the same JPEG encode, both measured in this run.
# BENCH_ROUNDS changes the number of timed rounds per path.
set -e
build=${1:?build folder}
exec "$build/bench/photo-prep/vlface-bench-photo-prep" "${BENCH_ROUNDS:-7}"
