#!/bin/sh
# The callback and firmware server against nginx serving the same answers on loopback (a
# static file for the firmware, a fixed JSON text for the callbacks), both measured in this
# run:
#   (a) with 1000 connections open and silent or trickling, how long a fresh heartbeat waits
#       for its answer (goal: within 1 s);
#   (b) callbacks per second with 50 concurrent clients, a connection per callback (goal:
#       at least 0.8 of nginx);
#   (c) 20 simultaneous 200 MB firmware downloads: throughput (goal: at least 0.9 of nginx)
#       and the server's resident memory growth (goal: at most 32 MB);
#   (d) six clients sending 200 MB header lines: the server's resident memory growth.
# Goals missed are reported; the run fails only when requests fail or nginx cannot start.
set -e
build=${1:?build folder}
bin="$build/bench/server-vs-nginx/vlface-bench-server-vs-nginx"
here=$(cd "$(dirname "$0")" && pwd)
secs=${BENCH_SECONDS:-5}
slow=${BENCH_SLOW:-1000}
clients=${BENCH_CLIENTS:-20}
size_mb=${BENCH_FILE_MB:-200}
rounds=${BENCH_ROUNDS:-3}  # the machine is shared: each side's best round counts
nginx=$(command -v nginx || echo /usr/sbin/nginx)
tmp=$(mktemp -d)
server_pid=""
nginx_pid=""

cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  if [ -n "$nginx_pid" ]; then
    kill -QUIT "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# nginx's workers may run as another user: they must be able to read the file.
chmod 755 "$tmp"
head -c "${size_mb}M" /dev/urandom > "$tmp/fw.bin"
chmod 644 "$tmp/fw.bin"
bytes=$(wc -c < "$tmp/fw.bin")

nginx_port=$("$bin" port)
cat > "$tmp/nginx.conf" <<EOF
worker_processes 2;
worker_rlimit_nofile 16384;
pid $tmp/nginx.pid;
error_log $tmp/error.log warn;
events { worker_connections 8192; }
http {
  access_log off;
  client_body_temp_path $tmp/body;
  proxy_temp_path $tmp/proxy;
  fastcgi_temp_path $tmp/fastcgi;
  uwsgi_temp_path $tmp/uwsgi;
  scgi_temp_path $tmp/scgi;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 0;
  default_type application/json;
  server {
    listen 127.0.0.1:$nginx_port;
    location ~ /GetFw/ { root $tmp; try_files /fw.bin =500; }
    location = /EventCallBack { return 200 '{"result":1,"success":true}'; }
    location = /DeviceHeartBeat { return 200 ''; }
  }
}
EOF
"$nginx" -p "$tmp" -e "$tmp/error.log" -c "$tmp/nginx.conf" -g "daemon off;" &
nginx_pid=$!
i=0
until "$bin" heartbeat "$nginx_port" 0 1 > /dev/null 2>&1; do
  i=$((i + 1))
  if [ $i -gt 50 ]; then echo "FAILED: nginx did not start"; cat "$tmp/error.log"; exit 1; fi
  sleep 0.1
done

start_server() {
  rm -f "$tmp/in" "$tmp/out"
  mkfifo "$tmp/in"
  "$bin" serve "$tmp/fw.bin" < "$tmp/in" > "$tmp/out" &
  server_pid=$!
  exec 3> "$tmp/in"
  while [ ! -s "$tmp/out" ]; do sleep 0.05; done
  port=$(head -n1 "$tmp/out")
}
stop_server() {
  exec 3>&-
  wait "$server_pid"
  server_pid=""
}
field() { awk -v k="$1" '$1 == k {print $2}' "$tmp/out"; }
goal() {  # text, condition as awk expression over $1
  echo "$2" | awk -v t="$1" '{ if ($1) print "  goal met:    " t; else print "  GOAL MISSED: " t }'
}
status=0

echo "(a) a fresh heartbeat while $slow connections are open, silent or trickling"
start_server
ours=$("$bin" heartbeat "$port" "$slow" 20) || status=1
stop_server
theirs=$("$bin" heartbeat "$nginx_port" "$slow" 20) || status=1
echo "$ours" "$theirs" | awk -v n="$slow" '{
  printf "  server: median %7.2f ms, longest %7.2f ms, %d of %d slow connections still open, %d unanswered\n", $1, $2, $3, n, $4;
  printf "  nginx:  median %7.2f ms, longest %7.2f ms, %d of %d slow connections still open, %d unanswered\n", $5, $6, $7, n, $8;
  printf "  ratio longest server/nginx: %.2f\n", ($2 / ($6 > 0 ? $6 : 0.001));
}'
goal "longest heartbeat answer within 1000 ms" "$(echo "$ours" | awk '{print ($2 <= 1000 && $4 == 0)}')"

echo "(b) callbacks per second, 50 concurrent clients, a connection each (best of $rounds)"
rps_ours=0
rps_nginx=0
events=0
r=0
while [ $r -lt "$rounds" ]; do
  start_server
  wrk -t2 -c50 -d"${secs}s" -s "$here/post.lua" "http://127.0.0.1:$port/EventCallBack" > "$tmp/wrk.ours"
  stop_server
  rps_ours=$(awk -v best="$rps_ours" '/^Requests\/sec:/ {print ($2 > best ? $2 : best)}' "$tmp/wrk.ours")
  events=$((events + $(field events)))
  grep -h "Socket errors\|Non-2xx" "$tmp/wrk.ours" | sed 's/^/  server: /' || true
  wrk -t2 -c50 -d"${secs}s" -s "$here/post.lua" "http://127.0.0.1:$nginx_port/EventCallBack" > "$tmp/wrk.nginx"
  rps_nginx=$(awk -v best="$rps_nginx" '/^Requests\/sec:/ {print ($2 > best ? $2 : best)}' "$tmp/wrk.nginx")
  r=$((r + 1))
done
ratio=$(echo "$rps_ours $rps_nginx" | awk '{printf "%.2f", $1 / $2}')
printf "  server: %10.0f callbacks/s (events raised in all rounds %d)\n  nginx:  %10.0f callbacks/s\n  ratio server/nginx: %s\n" \
  "$rps_ours" "$events" "$rps_nginx" "$ratio"
goal "callbacks/s at least 0.8 of nginx" "$(echo "$ratio" | awk '{print ($1 >= 0.8)}')"

echo "(c) $clients simultaneous downloads of a ${size_mb} MB firmware file (best of $rounds)"
cat "$tmp/fw.bin" > /dev/null
best_ours=""
best_nginx=""
peak_growth=0
r=0
while [ $r -lt "$rounds" ]; do
  start_server
  ours=$("$bin" fetch "$port" "$clients") || status=1
  stop_server
  growth=$(( $(field peak_rss_kb) - $(field idle_rss_kb) ))
  [ "$growth" -gt "$peak_growth" ] && peak_growth=$growth
  theirs=$("$bin" fetch "$nginx_port" "$clients") || status=1
  echo "$ours" | awk -v b="$bytes" -v n="$clients" '$1 != b * n || $3 != 0 { print "  FAILED: incomplete downloads: " $0; exit 1 }' || status=1
  best_ours=$(echo "$ours $best_ours" | awk '{ if (NF < 6 || $1 / $2 > $4 / $5) print $1, $2, $3; else print $4, $5, $6 }')
  best_nginx=$(echo "$theirs $best_nginx" | awk '{ if (NF < 6 || $1 / $2 > $4 / $5) print $1, $2, $3; else print $4, $5, $6 }')
  r=$((r + 1))
done
echo "$best_ours $best_nginx" | awk -v growth="$peak_growth" '{
  o = $1 / $2 / 1048576; t = $4 / $5 / 1048576;
  printf "  server: %.0f MB/s\n  nginx:  %.0f MB/s\n  ratio throughput server/nginx: %.2f\n", o, t, o / t;
  printf "  server resident memory growth (largest of the rounds): %.1f MB\n", growth / 1024;
}'
goal "throughput at least 0.9 of nginx" "$(echo "$best_ours $best_nginx" | awk '{print (($1 / $2) / ($4 / $5) >= 0.9)}')"
goal "resident memory growth at most 32 MB" "$(echo "$peak_growth" | awk '{print ($1 <= 32 * 1024)}')"

echo "(d) six clients sending 200 MB header lines"
start_server
taken=$("$bin" heads "$port" 6 200)
"$bin" heartbeat "$port" 0 1 > /dev/null || { echo "  FAILED: no heartbeat answered after the header lines"; status=1; }
stop_server
echo "$taken $(field idle_rss_kb) $(field peak_rss_kb)" | awk '{
  printf "  server took %.1f MB of header before refusing; resident memory idle %.1f MB, peak %.1f MB, growth %.1f MB\n",
         $1 / 1048576, $2 / 1024, $3 / 1024, ($3 - $2) / 1024;
}'
exit $status
