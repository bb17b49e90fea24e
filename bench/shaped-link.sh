#!/usr/bin/env bash
# Downloads over a shaped link: a private network namespace whose loopback
# is limited with a token bucket (tc tbf), nginx and every downloader inside
# it on 127.0.0.1 only. The engine (dle_fetch, fast read mode) at 1, 4 and 12
# connections against curl and aria2c on the same file in the same run, and
# the floors: curl -o /dev/null (the network's, nothing written) and dd bs=64k
# of the same file (the disk's, no network); for each run the share of the
# link, the tool's peak memory, and the TCP connections and requests nginx saw
# ($connection and lines of its access log).
#
#   bench/shaped-link.sh [build-bench] [rate, default 400mbit] [MiB, default 256]
#
# Needs root (ip netns, tc); the namespace is removed on exit.
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
rate=${2:-400mbit}
mib=${3:-256}
fetch=$build/bench/dle_fetch
[ -x "$fetch" ] || { echo "no $fetch: build with -DLUMORA_BENCH=ON first" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "needs root for ip netns and tc" >&2; exit 2; }

ns=lumora-shaped-$$
work=$(mktemp -d /tmp/lumora-shaped.XXXXXX)
cleanup() {
  if [ -f "$work/nginx.pid" ]; then
    ip netns exec "$ns" kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  fi
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$ns"
# Packets as large as on an Ethernet link, and a bucket a few dozen of them
# deep: the rate holds from the first byte.
ip netns exec "$ns" ip link set lo mtu 1500 up
ip netns exec "$ns" tc qdisc add dev lo root tbf rate "$rate" burst 64kb latency 50ms

mkdir -p "$work/www" "$work/out" "$work/root" "$work/nginx"
chmod 755 "$work" "$work/www"  # nginx workers read the file as another user
head -c "$((mib << 20))" /dev/urandom > "$work/www/file.bin"
port=18080
cat > "$work/nginx/nginx.conf" <<EOF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  log_format counted '\$connection \$status \$body_bytes_sent';
  access_log $work/nginx/access.log counted;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  sendfile on;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
EOF
ip netns exec "$ns" nginx -c "$work/nginx/nginx.conf" -p "$work/nginx"
for _ in $(seq 100); do
  ip netns exec "$ns" bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null && break
  sleep 0.05
done
url=http://127.0.0.1:$port/file.bin
bits=$(( (mib << 20) * 8 ))
rate_bits=$(numfmt --from=si "$(echo "${rate%bit}" | tr a-z A-Z)")
# What the link carries of a file at most: 1448 bytes of TCP payload (with
# timestamps) per 1514-byte frame.
payload_bits=$(( rate_bits * 1448 / 1514 ))

# run <label> <command...>: times one download inside the namespace and
# prints seconds, share of the link, peak memory, connections and requests.
# A label ending in "_null" keeps no file to compare.
run() {
  local label=$1
  shift
  rm -f "$work/out/"*
  : > "$work/nginx/access.log"
  local start end
  start=$(date +%s.%N)
  ip netns exec "$ns" env LUMORA_ROOT="$work/root" /usr/bin/time -f %M -o "$work/peak" "$@" \
    > /dev/null 2> "$work/last.log" || { echo "$label failed:"; cat "$work/last.log"; return 1; }
  end=$(date +%s.%N)
  if [ "${label%_null}" = "$label" ]; then
    cmp -s "$work/www/file.bin" "$work/out/file.bin" || { echo "$label: the file differs"; return 1; }
  fi
  sleep 0.2  # nginx writes a request's line when it ends
  local connections requests
  connections=$(awk '{print $1}' "$work/nginx/access.log" | sort -u | wc -l)
  requests=$(wc -l < "$work/nginx/access.log")
  awk -v l="$label" -v s="$start" -v e="$end" -v b="$bits" -v r="$rate_bits" -v p="$payload_bits" \
      -v c="$connections" -v q="$requests" -v m="$(tail -1 "$work/peak")" \
      'BEGIN { t = e - s; printf "%-20s %7.2f s  %5.1f%% of the rate  %5.1f%% of its payload  peak %5.1f MiB  %3d connections  %4d requests\n", l, t, 100 * b / t / r, 100 * b / t / p, m / 1024, c, q }'
}

echo "== shaped link: $rate, $mib MiB, load average $(cut -d' ' -f1-3 /proc/loadavg)"
run curl_1 curl -sS -o "$work/out/file.bin" "$url"
run curl_1_null curl -sS -o /dev/null "$url"
for n in 1 4 12; do
  run "engine_redfinch_$n" "$fetch" "$url" "$work/out" file.bin "$n" redfinch
  run "aria2c_$n" aria2c -x "$n" -s "$n" -k 2M -d "$work/out" -o file.bin -q \
    --allow-overwrite=true --auto-file-renaming=false "$url"
done
# The disk's floor: the same bytes written without the network (the shaped
# link does not limit it; its share of the link only shows how far the link
# is from the disk).
run dd_64k dd if="$work/www/file.bin" of="$work/out/file.bin" bs=64k status=none
echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
