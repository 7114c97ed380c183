#!/usr/bin/env bash
# Shared set-up for the benchmarks: tools, a temporary web root, the server and nginx side by side
# on loopback ports, wrk runs and figures. Sourced by hello.sh and static_files.sh.
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
WRK_THREADS=${WRK_THREADS:-2}
WRK_CONNS=${WRK_CONNS:-32}
WRK_DURATION=${WRK_DURATION:-10s}

need_tools() {
  local missing=()
  command -v nginx >/dev/null || missing+=(nginx)
  command -v wrk >/dev/null || missing+=(wrk)
  command -v curl >/dev/null || missing+=(curl)
  if ((${#missing[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
  command -v python3 >/dev/null || { echo "python3 is required" >&2; exit 1; }
}

# The server binary: build/tonehall when that tree is a Release build, else a Release build in
# build-release/ (so a developer's Debug tree is left alone). TONEHALL_BIN overrides both.
server_binary() {
  if [[ -n "${TONEHALL_BIN:-}" ]]; then echo "$TONEHALL_BIN"; return; fi
  if grep -qs '^CMAKE_BUILD_TYPE:STRING=Release$' "$REPO/build/CMakeCache.txt"; then
    cmake --build "$REPO/build" --target tonehall -j2 >/dev/null
    echo "$REPO/build/tonehall"
    return
  fi
  cmake -S "$REPO" -B "$REPO/build-release" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$REPO/build-release" --target tonehall -j2 >/dev/null
  echo "$REPO/build-release/tonehall"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_port() {  # port, pid: waits until the port answers or the process is gone
  local port=$1 pid=$2
  for _ in $(seq 1 200); do
    if ! kill -0 "$pid" 2>/dev/null; then return 1; fi
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  return 1
}

SERVER_PID=""
NGINX_PID=""
WORK=""

cleanup() {
  [[ -n "$SERVER_PID" ]] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  [[ -n "$NGINX_PID" ]] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null || true
  [[ -n "$WORK" ]] && rm -rf "$WORK"
}

# Creates the work directory with web/build (filled by the caller's make_files function when it
# has one), starts the server and nginx on free ports; nginx serves web/build as well.
# EXTRA_API_JSON, when set, adds keys to the server's api section (", \"key\": value").
# Sets WORK, SERVER_PORT, NGINX_PORT, SERVER_PID, NGINX_PID.
start_both() {
  local bin
  bin=$(server_binary)
  WORK=$(mktemp -d /tmp/tonehall-bench-XXXXXX)
  trap cleanup EXIT
  mkdir -p "$WORK/web/build" "$WORK/nginx/logs" "$WORK/tmpfs"
  SERVER_PORT=$(free_port)
  NGINX_PORT=$(free_port)
  while [[ "$NGINX_PORT" == "$SERVER_PORT" ]]; do NGINX_PORT=$(free_port); done
  [[ "$(type -t make_files)" == function ]] && make_files "$WORK/web/build"

  local secret
  secret=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
  cat > "$WORK/config.json" <<JSON
{
  "api": {
    "database_name": "$WORK/bench.sqlite3",
    "single_thread": false,
    "addr": "127.0.0.1:$SERVER_PORT",
    "ffmpeg_threads": 0,
    "secret": "$secret",
    "permission": {}${EXTRA_API_JSON:-}
  },
  "tmpfs": {"file_life_time": 600, "root": "$WORK/tmpfs"}
}
JSON
  chmod 600 "$WORK/config.json"
  ulimit -n 65536 2>/dev/null || ulimit -n 4096 || true
  (cd "$WORK" && exec "$bin" -config config.json 2>"$WORK/server.log") &
  SERVER_PID=$!
  if ! wait_port "$SERVER_PORT" "$SERVER_PID"; then
    echo "the server did not come up:" >&2
    cat "$WORK/server.log" >&2
    exit 1
  fi
  if [[ "$(curl -s "http://127.0.0.1:$SERVER_PORT/api/v1/hello")" != '{"status":"OK"}' ]]; then
    echo "the server does not answer /api/v1/hello yet" >&2
    exit 1
  fi

  cat > "$WORK/nginx/nginx.conf" <<CONF
daemon off;
user root;
worker_processes auto;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 100000000;
  keepalive_timeout 60s;
  types { text/html html; application/octet-stream bin; }
  default_type application/octet-stream;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/web/build;
    location = /api/v1/hello {
      default_type text/plain;
      return 200 '{"status":"OK"}\n';
    }
  }
}
CONF
  nginx -p "$WORK/nginx" -e "$WORK/nginx/logs/error.log" -c "$WORK/nginx/nginx.conf" &
  NGINX_PID=$!
  if ! wait_port "$NGINX_PORT" "$NGINX_PID"; then
    echo "nginx did not come up:" >&2
    cat "$WORK/nginx/logs/error.log" >&2
    exit 1
  fi
}

# wrk against url; prints its report to stderr and "requests_per_s latency transfer_MBps".
run_wrk() {
  local url=$1 conns=${2:-$WRK_CONNS} out
  out=$(wrk -t"$WRK_THREADS" -c"$conns" -d"$WRK_DURATION" "$url")
  echo "$out" >&2
  echo "$out" | awk '
    function mb(v,  n, u) {
      n = v + 0; u = v; sub(/^[0-9.]+/, "", u)
      if (u == "GB") return n * 1024; if (u == "MB") return n; if (u == "KB") return n / 1024
      return n / 1048576
    }
    /Requests\/sec:/ { rps = $2 }
    /^ *Latency/ { lat = $2 }
    /Transfer\/sec:/ { tr = mb($2) }
    END { printf "%s %s %.1f\n", rps, lat, tr }'
}

ratio() { python3 -c "import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print(f'{a/b:.2f}' if b else 'n/a')" "$1" "$2"; }

rss_kib() {  # pid [pid...]: summed VmRSS in KiB
  local total=0 kb
  for pid in "$@"; do
    kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}
