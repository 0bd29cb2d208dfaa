#!/usr/bin/env bash
# Start-up of the app against its anchors, both sides in one run,
# alternated, several rounds; prints min, median and ratio (app / anchor):
#   1. `kelvaro --help` against `ssh -V`: wall time, CPU time (task-clock)
#      and instructions of the whole process (perf stat; the last two hold
#      still on a loaded machine).
#   2. exec to a readable sign-in card against exec to the first frame of
#      a bare SDL2 + GL3 + Dear ImGui window of the same size (bare_window):
#      time until a shot of the screen shows the finished picture.
#   3. resident memory signed in with HOSTS hosts against the bare window.
# Run by hand from the source tree, with a Release build:
#   bench/startup_bench.sh [-r ROUNDS] [-H HOSTS] [-s PARTS] [BUILD_DIR]
# PARTS picks some of 1, 2, 3 (e.g. -s 13); all by default.
set -u
rounds=7
hosts=2000
parts=123
while getopts "r:H:s:" o; do
  case $o in
    r) rounds=$OPTARG ;;
    H) hosts=$OPTARG ;;
    s) parts=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-rel}
app=$build/src/cmd/kelvaro/kelvaro
bare=$build/bench/bare_window
double=$build/bench/hosts_double
for f in "$app" "$bare" "$double"; do [ -x "$f" ] || { echo "missing $f"; exit 1; }; done

if [ "${STARTUP_BENCH_INNER:-}" != 1 ]; then
  STARTUP_BENCH_INNER=1 exec "$here/tests/support/with-xvfb" -s 1920x1080x24 "$0" -r "$rounds" -H "$hosts" -s "$parts" "$build"
fi
out=$(mktemp -d /tmp/startup-bench.XXXXXX)
now() { date +%s%N; }

# min, median of the numbers in a file
stats() { sort -n "$1" | awk '{a[NR]=$1} END {printf "%.1f %.1f", a[1], a[int((NR+1)/2)]}'; }
report() {  # name unit appFile anchorFile
  read -r amin amed <<<"$(stats "$3")"
  read -r bmin bmed <<<"$(stats "$4")"
  printf "%-28s app min %8.1f median %8.1f %s | anchor min %8.1f median %8.1f | ratio min %5.2f median %5.2f\n" \
    "$1" "$amin" "$amed" "$2" "$bmin" "$bmed" "$(echo "$amin / $bmin" | bc -l)" "$(echo "$amed / $bmed" | bc -l)"
}

# ---- 1. --help against ssh -V
if [[ $parts == *1* ]]; then
timed() {  # name command...
  local n=$1 t0 t1
  shift
  t0=$(now)
  perf stat -x, -e task-clock -o "$out/t" "$@" >/dev/null 2>&1
  t1=$(now)
  echo "$(( (t1 - t0) / 1000 ))" | awk '{print $1 / 1000}' >>"$out/$n.wall"
  awk -F, '$3 == "task-clock" {print $1} ' "$out/t" >>"$out/$n.cpu"
}
# Instructions (the loader's relocations included), from callgrind: the
# same on a busy machine as on a quiet one.
counted() {  # name command...
  local n=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected :/ {print $4 / 1e6}' >>"$out/$n.ins"
}
for _ in $(seq 3); do "$app" --help >/dev/null 2>&1; ssh -V >/dev/null 2>&1; done
for _ in $(seq $((rounds * 5))); do
  timed help "$app" --help
  timed ssh ssh -V
done
report "--help vs ssh -V (wall)" ms "$out/help.wall" "$out/ssh.wall"
report "--help vs ssh -V (cpu)" ms "$out/help.cpu" "$out/ssh.cpu"
for _ in 1 2 3; do
  counted help "$app" --help
  counted ssh ssh -V
done
report "--help vs ssh -V (instr.)" M "$out/help.ins" "$out/ssh.ins"
fi

# ---- 2. exec to a readable first picture
if [[ $parts == *2* ]]; then
crop=1000x560+460+260   # the card (or the bare window's text) in the middle
shot() { import -window root -crop "$crop" +repage "$1" 2>/dev/null; }
# Starts a command, waits for the screen to equal REF (or, without REF, for
# 3 s and keeps the shot as REF); prints ms from exec to the matching shot.
until_shows() {  # ref cmd...
  local ref=$1 t0 pid ms=-1 home
  shift
  home=$(mktemp -d)
  t0=$(now)
  HOME=$home XDG_CONFIG_HOME=$home/.config KELVARO_SERVICE_URL=http://127.0.0.1:9 "$@" >/dev/null 2>&1 &
  pid=$!
  if [ ! -f "$ref" ]; then
    # The finished picture: a shot that has more than a few colours (on a
    # loaded machine the window may take longer than 3 s to draw) and that
    # the next shot, 2 s later, repeats.
    sleep 3
    local tries=0
    while [ $tries -lt 20 ]; do
      shot "$ref"
      if [ "$(identify -format %k "$ref" 2>/dev/null)" -gt 8 ]; then
        sleep 2
        shot "$out/again.png"
        [ "$(compare -metric AE "$out/again.png" "$ref" null: 2>&1)" = 0 ] && break
      else
        sleep 1
      fi
      tries=$((tries + 1))
    done
  else
    local deadline=$(( $(date +%s) + 30 ))
    while [ "$(date +%s)" -lt "$deadline" ]; do
      shot "$out/now.png"
      if [ "$(compare -metric AE "$out/now.png" "$ref" null: 2>&1)" = 0 ]; then
        ms=$(( ($(now) - t0) / 1000000 ))
        break
      fi
    done
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$home"
  echo "$ms"
}
until_shows "$out/app.png" "$app" >/dev/null
until_shows "$out/bare.png" "$bare" >/dev/null
for _ in $(seq "$rounds"); do
  until_shows "$out/app.png" "$app" >>"$out/card.ms"
  until_shows "$out/bare.png" "$bare" >>"$out/bare.ms"
done
report "exec to readable card" ms "$out/card.ms" "$out/bare.ms"
fi

# ---- 3. resident memory signed in with many hosts
if [[ $parts == *3* ]]; then
port=$(( 40000 + RANDOM % 20000 ))
"$double" "$port" "$hosts" >"$out/double.url" &
dpid=$!
sleep 1
rss() { awk '/^VmRSS/ {print $2 / 1024}' "/proc/$1/status"; }
for _ in $(seq "$(( (rounds + 1) / 2 ))"); do
  home=$(mktemp -d)
  HOME=$home XDG_CONFIG_HOME=$home/.config "$app" --service "http://127.0.0.1:$port" >/dev/null 2>&1 &
  apid=$!
  xdotool search --sync --name '^Kelvaro$' >/dev/null
  sleep 3
  xdotool mousemove 960 500 click 1 sleep 0.3 type "bench@kelvaro.test"
  xdotool mousemove 960 560 click 1 sleep 0.3 type "bench1234"
  xdotool key Return
  sleep 8
  xdotool mousemove 960 700 sleep 1 mousemove 5 5 sleep 1
  rss "$apid" >>"$out/app.rss"
  import -window root "$out/signed-in.png" 2>/dev/null
  kill "$apid"; wait "$apid" 2>/dev/null; rm -rf "$home"
  "$bare" >/dev/null 2>&1 &
  bpid=$!
  xdotool search --sync --name '^bare$' >/dev/null
  sleep 3
  rss "$bpid" >>"$out/bare.rss"
  kill "$bpid"; wait "$bpid" 2>/dev/null
done
kill "$dpid"
report "RSS signed in, $hosts hosts" MB "$out/app.rss" "$out/bare.rss"
fi
echo "shots and figures in $out"
