#!/bin/sh
# vlface restart on 50 simulated terminals of which 10 never answer: 16 terminals at a time
# against one at a time, measured in the same run. Goal: the parallel run takes about one
# timeout, at least 8 times less than the sequential one.
# Terminals listen on 127.0.0.2-41 (answering) and 127.0.0.42-51 (hanging), port BENCH_PORT.
set -e
build=${1:?build folder}
sim="$build/tools/terminal-sim/vlface-terminal-sim"
vlface="$build/src/cli/vlface"
port=${BENCH_PORT:-18190}
timeout=1000
tmp=$(mktemp -d)

"$sim" --count 40 --first 127.0.0.2 --port "$port" > "$tmp/answering.log" 2>&1 &
answering=$!
"$sim" --count 10 --first 127.0.0.42 --port "$port" --hang > "$tmp/hanging.log" 2>&1 &
hanging=$!
trap 'kill $answering $hanging 2>/dev/null; wait $answering $hanging 2>/dev/null; rm -rf "$tmp"' EXIT INT TERM

# Wait until every terminal listens.
for i in $(seq 1 100); do
  n=$(cat "$tmp/answering.log" "$tmp/hanging.log" | grep -c "listening" || true)
  [ "$n" -ge 50 ] && break
  sleep 0.1
done
if [ "$n" -lt 50 ]; then
  echo "simulated terminals did not start:"; cat "$tmp/answering.log" "$tmp/hanging.log"
  exit 1
fi

terminals=""
for i in $(seq 2 51); do terminals="$terminals${terminals:+,}127.0.0.$i:$port"; done

# Both runs fail on the 10 hanging terminals by design (exit status 1).
hyperfine --style basic --ignore-failure --warmup 0 \
  --runs 3 -n parallel "$vlface -j 16 --timeout $timeout -t $terminals restart" \
  --export-csv "$tmp/parallel.csv" > "$tmp/parallel.txt" 2>&1
hyperfine --style basic --ignore-failure --warmup 0 \
  --runs 1 -n sequential "$vlface -j 1 --timeout $timeout -t $terminals restart" \
  --export-csv "$tmp/sequential.csv" > "$tmp/sequential.txt" 2>&1

par=$(awk -F, 'NR == 2 {print $2}' "$tmp/parallel.csv")
seq=$(awk -F, 'NR == 2 {print $2}' "$tmp/sequential.csv")
awk -v p="$par" -v s="$seq" -v t="$timeout" 'BEGIN {
  printf "sequential (-j 1):  %6.2f s\n", s;
  printf "parallel   (-j 16): %6.2f s  (timeout %.1f s)\n", p, t / 1000;
  printf "ratio sequential/parallel: %.1f (goal: at least 8)\n", s / p;
  if (s / p < 8) { print "GOAL MISSED"; exit 1 }
}'
