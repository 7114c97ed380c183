#!/usr/bin/env bash
# Static files from web/build against nginx serving the same directory (sendfile on): throughput
# of a 50 MB file and requests per second of a small file, with wrk. Run as root (installs nginx
# and wrk when missing).
source "$(dirname "$0")/common.sh"

make_files() {  # web root
  head -c 50000000 /dev/urandom > "$1/big.bin"
  python3 -c 'print("<!DOCTYPE html><title>small</title>" + "<p>tonehall</p>" * 30)' \
    > "$1/small.html"
  cp "$1/small.html" "$1/index.html"
}

need_tools
start_both
BIG_CONNS=${BIG_CONNS:-8}

echo "== server 50 MB file" >&2
read -r _ _ s_big < <(run_wrk "http://127.0.0.1:$SERVER_PORT/big.bin" "$BIG_CONNS")
echo "== nginx 50 MB file" >&2
read -r _ _ n_big < <(run_wrk "http://127.0.0.1:$NGINX_PORT/big.bin" "$BIG_CONNS")
echo "== server small file" >&2
read -r s_rps s_lat _ < <(run_wrk "http://127.0.0.1:$SERVER_PORT/small.html")
echo "== nginx small file" >&2
read -r n_rps n_lat _ < <(run_wrk "http://127.0.0.1:$NGINX_PORT/small.html")

cat <<REPORT

50 MB file, wrk -t$WRK_THREADS -c$BIG_CONNS -d$WRK_DURATION
  server: $s_big MB/s
  nginx:  $n_big MB/s
  ratio server/nginx: $(ratio "$s_big" "$n_big")
small file ($(stat -c %s "$WORK/web/build/small.html") bytes), wrk -t$WRK_THREADS -c$WRK_CONNS -d$WRK_DURATION
  server: $s_rps requests/s, latency avg $s_lat
  nginx:  $n_rps requests/s, latency avg $n_lat
  ratio server/nginx: $(ratio "$s_rps" "$n_rps")
REPORT
