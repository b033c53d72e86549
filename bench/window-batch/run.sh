#!/bin/sh
# The window's restart command on 50 simulated terminals (loopback) of which 10 never answer,
# client timeout 1 s: the parallel field at its default against 1, in the same run. Goal: the
# parallel run at least 8 times faster. Every row's state text is checked after both runs.
# BENCH_PARALLEL sets the parallel field for the parallel run instead of its default.
set -e
build=${1:?build folder}
QT_QPA_PLATFORM=offscreen exec "$build/bench/window-batch/vlface-bench-window-batch" ${BENCH_PARALLEL:-}
