#!/bin/sh
# Enrolment of 20 photos of 6000x4000 (JPEG, generated before timing) on 4 simulated terminals
# (loopback): the window's photo command on the 4 ticked rows against one terminal at a time
# with every photo read and prepared once per terminal, both measured in this run, persons
# deleted before each. Goal: the window's run at most 0.2 of the baseline's time. The counts
# (outcomes, the window's summary line, persons with a face) are checked after each run.
# Three rounds (baseline, then window); the goal takes the median of their ratios. BENCH_ROUNDS
# changes the number of rounds.
set -e
build=${1:?build folder}
QT_QPA_PLATFORM=offscreen exec "$build/bench/window-enrol/vlface-bench-window-enrol" "${BENCH_ROUNDS:-3}"
