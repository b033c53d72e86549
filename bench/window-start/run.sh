#!/bin/sh
# Start-up of the main window, from the process start to the first turn of the event loop after
# the window is exposed, against the smallest Qt Widgets program with a main window started and
# left the same way, both timed by hyperfine in this run (offscreen platform). Goals: at most
# 1.5 times the baseline's time, and at most 100 MB resident once the window is shown.
# BENCH_RUNS changes the number of timed runs per program.
set -e
build=${1:?build folder}
bin="$build/bench/window-start"
window="$bin/vlface-bench-window-start"
baseline="$bin/vlface-bench-window-start-baseline"
runs=${BENCH_RUNS:-20}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
export QT_QPA_PLATFORM=offscreen

# One start that closes the normal way leaves a settings folder as a user's start finds it.
"$window" "$tmp/settings" --close > /dev/null 2>&1

hyperfine -N --style basic --warmup 3 --runs "$runs" \
  -n baseline "'$baseline'" \
  -n window "'$window' '$tmp/settings'" \
  --export-csv "$tmp/times.csv" > "$tmp/hyperfine.txt" 2>&1 || { cat "$tmp/hyperfine.txt"; exit 1; }

# The largest resident size of a few starts.
rss() {
  max=0
  for i in 1 2 3; do
    v=$("$@" 2>/dev/null | awk '$1 == "rss_kib" {print $2}')
    [ -n "$v" ] && [ "$v" -gt "$max" ] && max=$v
  done
  echo "$max"
}
base_rss=$(rss "$baseline")
win_rss=$(rss "$window" "$tmp/settings")

awk -F, -v br="$base_rss" -v wr="$win_rss" '
  NR > 1 { mean[$1] = $2; sd[$1] = $3 }
  END {
    b = mean["baseline"]; w = mean["window"];
    printf "baseline (bare main window): %7.1f ms ± %.1f   resident %6.1f MB\n",
      b * 1000, sd["baseline"] * 1000, br / 1024;
    printf "main window:                 %7.1f ms ± %.1f   resident %6.1f MB\n",
      w * 1000, sd["window"] * 1000, wr / 1024;
    ratio = w / b;
    ok_time = ratio <= 1.5; ok_rss = wr > 0 && wr <= 100 * 1024;
    printf "goal: start to first shown window/baseline <= 1.5: %.2f %s\n", ratio, ok_time ? "met" : "MISSED";
    printf "goal: resident memory after start <= 100 MB: %.1f MB %s\n", wr / 1024, ok_rss ? "met" : "MISSED";
    exit (ok_time && ok_rss) ? 0 : 1;
  }' "$tmp/times.csv"
