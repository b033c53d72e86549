#!/bin/sh
# Callbacks per second and 99th-percentile latency of the callback server under wrk
# (50 connections, a new connection per callback as terminals do), against a bare library
# server answering the same bytes, measured in the same run.
set -e
build=${1:?build folder}
bin="$build/bench/callbacks-load/vlface-bench-callback-server"
here=$(cd "$(dirname "$0")" && pwd)
secs=${BENCH_SECONDS:-5}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

measure() {  # mode -> "requests/s p99_ms events"
  mkfifo "$tmp/in.$1"
  "$bin" "$1" < "$tmp/in.$1" > "$tmp/out.$1" &
  pid=$!
  exec 3> "$tmp/in.$1"
  while [ ! -s "$tmp/out.$1" ]; do sleep 0.05; done
  port=$(head -n1 "$tmp/out.$1")
  wrk -t2 -c50 -d"${secs}s" --latency -s "$here/post.lua" "http://127.0.0.1:$port/EventCallBack" > "$tmp/wrk.$1"
  exec 3>&-
  wait $pid
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$tmp/wrk.$1")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub("us","",v); v=v/1000} else if (v ~ /ms$/) {sub("ms","",v)} else if (v ~ /s$/) {sub("s","",v); v=v*1000}; print v}' "$tmp/wrk.$1")
  events=$(awk '/^events/ {print $2}' "$tmp/out.$1")
  errors=$(awk '/Socket errors|Non-2xx/ {print}' "$tmp/wrk.$1" | tr '\n' ' ')
  echo "$rps $p99 $events $errors"
}

base=$(measure baseline)
ours=$(measure server)
echo "$base" "$ours" | awk '{
  printf "baseline (bare library server): %10.0f callbacks/s   p99 %7.2f ms\n", $1, $2;
}'
echo "$ours" | awk -v b="$base" 'BEGIN { split(b, B, " ") } {
  printf "callback server:                %10.0f callbacks/s   p99 %7.2f ms   events raised %d\n", $1, $2, $3;
  printf "ratio callbacks/s server/baseline: %.2f   p99 server/baseline: %.2f\n", $1 / B[1], $2 / B[2];
}'
echo "$ours" | awk '{ for (i = 4; i <= NF; ++i) printf "%s ", $i; print "" }' | grep -v '^ *$' || true
