#!/usr/bin/env bash
# /api/v1/hello against nginx answering the same tiny body: requests per second and latency with
# wrk (-t2 -c32 -d10s by default), then the server's memory idle and with 1,000 idle keep-alive
# connections open. Run as root (installs nginx and wrk when missing).
source "$(dirname "$0")/common.sh"

need_tools
start_both

server_idle=$(rss_kib "$SERVER_PID")

echo "== server /api/v1/hello" >&2
read -r s_rps s_lat _ < <(run_wrk "http://127.0.0.1:$SERVER_PORT/api/v1/hello")
echo "== nginx fixed body" >&2
read -r n_rps n_lat _ < <(run_wrk "http://127.0.0.1:$NGINX_PORT/api/v1/hello")

# 1,000 connections, each with one keep-alive request answered, then left open while the
# memory is read.
held_rss() {  # port pid...
  local port=$1
  shift
  python3 - "$port" "$@" <<'PY'
import socket, sys
port, pids = int(sys.argv[1]), sys.argv[2:]
req = b"GET /api/v1/hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
conns = []
for _ in range(1000):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(req)
    conns.append(s)
for s in conns:
    got = b""
    while b"\r\n\r\n" not in got or not got.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            sys.exit("connection closed early")
        got += chunk
total = 0
for pid in pids:
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                total += int(line.split()[1])
print(total)
for s in conns:
    s.close()
PY
}
server_held=$(held_rss "$SERVER_PORT" "$SERVER_PID")
nginx_pids=("$NGINX_PID" $(pgrep -P "$NGINX_PID" || true))
nginx_held=$(held_rss "$NGINX_PORT" "${nginx_pids[@]}")

cat <<REPORT

/api/v1/hello, wrk -t$WRK_THREADS -c$WRK_CONNS -d$WRK_DURATION
  server: $s_rps requests/s, latency avg $s_lat
  nginx:  $n_rps requests/s, latency avg $n_lat
  ratio server/nginx: $(ratio "$s_rps" "$n_rps")
RSS
  server idle:                        $server_idle KiB
  server with 1,000 idle keep-alive:  $server_held KiB
  nginx (all processes) with 1,000:   $nginx_held KiB
REPORT
