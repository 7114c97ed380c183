#!/usr/bin/env bash
# Library scan and browse figures on a generated tree of 100,000 small files in 5,000 folders:
# the time of `find ROOT -type f` over the tree, the first scan and the rescan through
# /api/v1/walk (each as a ratio to find, measured in the same run), then the median latency of
# /api/v1/search_files and /api/v1/get_random_files over 200 requests each on that index.
# Needs curl and python3. Environment: FOLDERS (5000), FILES_PER_FOLDER (20), REQUESTS (200),
# TONEHALL_BIN (a server binary to use instead of building one).
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
FOLDERS=${FOLDERS:-5000}
FILES_PER_FOLDER=${FILES_PER_FOLDER:-20}
REQUESTS=${REQUESTS:-200}

for tool in curl python3 find; do
  command -v "$tool" >/dev/null || { echo "$tool is required" >&2; exit 1; }
done

# The server binary: build/tonehall when that tree is a Release build, else a Release build in
# build-release/ (a developer's Debug tree is left alone).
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

BIN=$(server_binary)
WORK=$(mktemp -d /tmp/tonehall-library-bench-XXXXXX)
SERVER_PID=""
cleanup() {
  if [[ -n "$SERVER_PID" ]]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$1" "$2"; }
ratio() { python3 -c "import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print(f'{a/b:.2f}' if b else 'n/a')" "$1" "$2"; }

# --- The tree: FOLDERS album folders of FILES_PER_FOLDER files, a quarter .flac, the rest .mp3,
# grouped 20 albums to an artist folder (artist folders hold no files themselves).
ROOT="$WORK/music"
echo "generating $((FOLDERS * FILES_PER_FOLDER)) files in $FOLDERS folders under $ROOT" >&2
python3 - "$ROOT" "$FOLDERS" "$FILES_PER_FOLDER" <<'PY'
import os, sys
root, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for n in range(folders):
    d = os.path.join(root, "Artist %04d" % (n // 20), "Album %02d" % (n % 20))
    os.makedirs(d)
    for t in range(per):
        ext = ".flac" if t % 4 == 0 else ".mp3"
        with open(os.path.join(d, "%02d Track number %d%s" % (t + 1, t + 1, ext)), "wb") as f:
            f.write(b"x" * (64 + t))
PY
find "$ROOT" -type f >/dev/null  # warm the caches, as for the scans below
# find is timed three times (bash's own clock, no process start in the measure); the fastest
# run is the reference, which makes the ratios below the strict ones.
find_runs=()
for _ in 1 2 3; do
  t0=$EPOCHREALTIME
  files=$(find "$ROOT" -type f | wc -l)
  t1=$EPOCHREALTIME
  find_runs+=("$(elapsed "$t0" "$t1")")
done
find_s=$(printf '%s\n' "${find_runs[@]}" | sort -n | head -n1)

# --- The server, with a fresh database and no permission rules.
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$WORK/tmpfs"
secret=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
cat > "$WORK/config.json" <<JSON
{
  "api": {
    "database_name": "$WORK/library.sqlite3",
    "single_thread": false,
    "addr": "127.0.0.1:$PORT",
    "secret": "$secret",
    "permission": {}
  },
  "tmpfs": {"file_life_time": 600, "root": "$WORK/tmpfs"}
}
JSON
(cd "$WORK" && exec "$BIN" -config config.json 2>"$WORK/server.log") &
SERVER_PID=$!
URL="http://127.0.0.1:$PORT/api/v1"
for _ in $(seq 1 200); do
  curl -fs "$URL/hello" >/dev/null 2>&1 && break
  kill -0 "$SERVER_PID" 2>/dev/null || { cat "$WORK/server.log" >&2; exit 1; }
  sleep 0.05
done

JAR="$WORK/cookies"
ADMIN='{"username":"bench","password":"bench password","role":1}'
curl -fs -d "$ADMIN" "$URL/register" >/dev/null
curl -fs -c "$JAR" -d "$ADMIN" "$URL/login" >/dev/null

# One scan through the API; prints its wall time in seconds (fails on any reply but success).
scan() {
  local out
  out=$(curl -s -b "$JAR" -w '\n%{time_total}' \
    -d "{\"root\":\"$ROOT\",\"pattern\":[\".mp3\",\".flac\"]}" "$URL/walk")
  if [[ "$(head -n1 <<<"$out")" != '{"status":"Database udpated"}' ]]; then
    echo "scan failed: $out" >&2
    exit 1
  fi
  printf '%.3f\n' "$(tail -n1 <<<"$out")"
}
first_s=$(scan)
indexed=$(python3 - "$WORK/library.sqlite3" <<'PY'
import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("SELECT count(*) FROM files").fetchone()[0])
PY
)
rescan_s=$(scan)

# --- Latency: REQUESTS requests on one keep-alive connection, median in milliseconds.
median_ms() {  # path body
  python3 - "$PORT" "$1" "$2" "$REQUESTS" <<'PY'
import http.client, statistics, sys, time
port, path, body, n = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
conn = http.client.HTTPConnection("127.0.0.1", port)
times = []
for _ in range(n):
    t = time.perf_counter()
    conn.request("POST", "/api/v1" + path, body=body)
    reply = conn.getresponse()
    data = reply.read()
    times.append(time.perf_counter() - t)
    if reply.status != 200 or b'"files"' not in data:
        sys.exit(f"{path}: {reply.status} {data[:200]!r}")
print(f"{statistics.median(times) * 1000:.2f}")
PY
}
search_ms=$(median_ms /search_files '{"filename":"Track number 7","limit":10,"offset":0}')
search_none_ms=$(median_ms /search_files '{"filename":"no such name","limit":10,"offset":0}')
random_ms=$(median_ms /get_random_files '')

cat <<REPORT

tree: $files files in $FOLDERS folders ($indexed indexed), binary $BIN
  find ROOT -type f:  ${find_s} s   (fastest of ${find_runs[*]})
  first scan:         ${first_s} s   ($(ratio "$first_s" "$find_s") x find; goal 10 x)
  rescan:             ${rescan_s} s   ($(ratio "$rescan_s" "$find_s") x find; goal 5 x)
median latency over $REQUESTS requests (one keep-alive connection)
  /search_files "Track number 7" limit 10:   ${search_ms} ms
  /search_files with no match, limit 10:     ${search_none_ms} ms
  /get_random_files:                         ${random_ms} ms
REPORT
