#!/usr/bin/env bash
# Playback figures on loopback, all in one run:
#   1. /get_file_direct of a 50 MB file against nginx serving the same file with sendfile (wrk);
#   2. wall time of a live /get_file_stream of a 5-minute FLAC to opus 96k against running the
#      same ffmpeg command into a file;
#   3. 50 concurrent /get_file_direct range requests together with 8 concurrent live streams:
#      every one must succeed; the server's peak RSS (VmHWM) is reported.
# Run as root (installs nginx, wrk and ffmpeg when missing). STREAM_RUNS sets how many timed runs
# of each side of 2. there are (the median counts).
source "$(dirname "$0")/common.sh"

STREAM_RUNS=${STREAM_RUNS:-3}
BIG_CONNS=${BIG_CONNS:-8}

command -v ffmpeg >/dev/null || {
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ffmpeg >/dev/null
}
need_tools

now() { date +%s.%N; }
median() { python3 -c 'import sys, statistics; print(f"{statistics.median(map(float, sys.argv[1:])):.2f}")' "$@"; }

# The files live in web/build, which both servers serve and the server scans.
make_files() {  # dir
  echo "== making the files" >&2
  head -c 50000000 /dev/urandom > "$1/big.bin"
  # Five minutes of stereo pink noise over a tone: something for the encoder to work on.
  ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=300" \
    -f lavfi -i "anoisesrc=duration=300:color=pink:amplitude=0.2" \
    -filter_complex "amix=inputs=2,aformat=channel_layouts=stereo" -ar 44100 "$1/long.flac"
}
EXTRA_API_JSON=', "ffmpeg_config_list": [{"name": "opus96", "args": "-c:a libopus -b:a 96k", "format": "ogg"}]'
start_both
MUSIC="$WORK/web/build"

# Index the music folder as a logged-in user, then find the two ids.
API="http://127.0.0.1:$SERVER_PORT/api/v1"
jar="$WORK/cookies"
curl -sf -o /dev/null -c "$jar" "$API/register" -d '{"username":"bench","password":"pw","role":2}'
curl -sf -o /dev/null -b "$jar" -c "$jar" "$API/login" -d '{"username":"bench","password":"pw"}'
curl -sf -o /dev/null -b "$jar" "$API/walk" \
  -d "{\"root\":\"$MUSIC\",\"pattern\":[\".bin\",\".flac\"]}"
id_of() {
  curl -sf "$API/search_files" -d "{\"filename\":\"$1\",\"limit\":10}" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["files"][0]["id"])'
}
BIG_ID=$(id_of big.bin)
LONG_ID=$(id_of long.flac)

echo "== server /get_file_direct, 50 MB" >&2
read -r _ _ s_big < <(run_wrk "$API/get_file_direct?id=$BIG_ID" "$BIG_CONNS")
echo "== nginx, the same file" >&2
read -r _ _ n_big < <(run_wrk "http://127.0.0.1:$NGINX_PORT/big.bin" "$BIG_CONNS")

echo "== live stream against ffmpeg into a file" >&2
stream_times=() direct_times=()
for _ in $(seq 1 "$STREAM_RUNS"); do
  t0=$(now)
  curl -sSf -o "$WORK/stream.ogg" "$API/get_file_stream?id=$LONG_ID&config=opus96"
  t1=$(now)
  ffmpeg -threads 0 -i "$MUSIC/long.flac" -c:a libopus -b:a 96k -f ogg -y "$WORK/direct.ogg" \
    </dev/null 2>/dev/null
  t2=$(now)
  stream_times+=("$(python3 -c "print($t1 - $t0)")")
  direct_times+=("$(python3 -c "print($t2 - $t1)")")
done
s_stream=$(median "${stream_times[@]}")
d_stream=$(median "${direct_times[@]}")
stream_bytes=$(stat -c %s "$WORK/stream.ogg")
direct_bytes=$(stat -c %s "$WORK/direct.ogg")

echo "== 50 range requests and 8 live streams at once" >&2
big_size=$(stat -c %s "$MUSIC/big.bin")
mkdir -p "$WORK/results"
t0=$(now)
pids=()
for i in $(seq 1 8); do
  { curl -s -o /dev/null -w '%{http_code}\n' "$API/get_file_stream?id=$LONG_ID&config=opus96"
    echo "exit $?"; } > "$WORK/results/stream.$i" 2>&1 &
  pids+=($!)
done
for i in $(seq 1 50); do
  start=$(( (i * 982451) % (big_size - 1048576) ))
  { curl -s -o /dev/null -w '%{http_code} %{size_download}\n' \
      -H "Range: bytes=$start-$((start + 1048575))" "$API/get_file_direct?id=$BIG_ID"
    echo "exit $?"; } > "$WORK/results/range.$i" 2>&1 &
  pids+=($!)
done
wait "${pids[@]}" || true
t1=$(now)
streams_ok=$(cat "$WORK"/results/stream.* | tr '\n' ' ' | grep -o '200 exit 0' | wc -l)
ranges_ok=$(cat "$WORK"/results/range.* | tr '\n' ' ' | grep -o '206 1048576 exit 0' | wc -l)
hwm=$(awk '/^VmHWM:/ {print $2, $3}' "/proc/$SERVER_PID/status")
errors=$(grep -c '\[api\] \[Error\]' "$WORK/server.log" || true)

cat <<REPORT

/get_file_direct, 50 MB file, wrk -t$WRK_THREADS -c$BIG_CONNS -d$WRK_DURATION
  server: $s_big MB/s
  nginx:  $n_big MB/s (sendfile on)
  ratio server/nginx: $(ratio "$s_big" "$n_big")
live stream, 5-minute FLAC to opus 96k (median of $STREAM_RUNS)
  /get_file_stream:      $s_stream s ($stream_bytes bytes)
  ffmpeg into a file:    $d_stream s ($direct_bytes bytes)
  ratio stream/direct:   $(ratio "$s_stream" "$d_stream")
50 concurrent 1 MiB range requests + 8 concurrent live streams ($(python3 -c "print(f'{$t1 - $t0:.1f}')") s)
  range requests answered 206 with 1 MiB: $ranges_ok of 50
  live streams complete with 200:         $streams_ok of 8
  "[api] [Error]" lines in the server log: $errors
  server peak RSS (VmHWM): $hwm
REPORT
