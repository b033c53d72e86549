#!/bin/sh
# 20 terminals download a 200 MB firmware file at once. Prints the throughput against reading
# the same file 20 times in parallel from the page cache (the baseline of this run), and the
# server's peak resident memory against its idle size and the file size: the file is streamed,
# so the peak must stay flat instead of growing with the file or the number of downloads.
set -e
build=${1:?build folder}
bin="$build/bench/firmware-download/vlface-bench-firmware"
clients=${BENCH_CLIENTS:-20}
size_mb=${BENCH_FILE_MB:-200}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

head -c "${size_mb}M" /dev/urandom > "$tmp/fw.bin"
bytes=$(wc -c < "$tmp/fw.bin")

# Baseline: the same amount of data read from the page cache by parallel readers.
cat "$tmp/fw.bin" > /dev/null
t0=$(date +%s.%N)
i=0
while [ $i -lt "$clients" ]; do cat "$tmp/fw.bin" > /dev/null & i=$((i + 1)); done
wait
t1=$(date +%s.%N)

mkfifo "$tmp/in"
"$bin" serve "$tmp/fw.bin" < "$tmp/in" > "$tmp/out" 2> "$tmp/err" &
pid=$!
exec 3> "$tmp/in"
while [ ! -s "$tmp/out" ]; do sleep 0.05; done
port=$(head -n1 "$tmp/out")
result=$("$bin" fetch "$port" "$clients")
exec 3>&-
wait $pid
peak=$(awk '/^peak_rss_kb/ {print $2}' "$tmp/out")
idle=$(awk '/^idle_rss_kb/ {print $2}' "$tmp/err")

echo "$result" | awk -v b="$bytes" -v n="$clients" -v t0="$t0" -v t1="$t1" -v peak="$peak" -v idle="$idle" '{
  total = $1; secs = $2; expect = b * n;
  base = expect / (t1 - t0) / 1048576; ours = total / secs / 1048576;
  printf "%d downloads of %.0f MB: %.0f of %.0f bytes received in %.2f s, %d failed\n", n, b / 1048576, total, expect, secs, $3;
  printf "throughput: %.0f MB/s   baseline (parallel page-cache reads): %.0f MB/s   ratio %.2f\n", ours, base, ours / base;
  printf "server peak RSS: %.1f MB (idle %.1f MB): growth %.1f MB = %.3f of the file size, %.3f of all bytes sent\n",
         peak / 1024, idle / 1024, (peak - idle) / 1024, (peak - idle) * 1024 / b, (peak - idle) * 1024 / expect;
  if (total != expect || $3 != 0) { print "FAILED: incomplete downloads"; exit 1 }
}'
