#!/usr/bin/env bash
# Starts the app again and again on a saturated machine and checks, by
# pixels, that each start's sign-in card draws its Chinese labels and the
# wordmark with their real faces. Run by hand:
#   bench/font_start_stress.sh [-n STARTS] [-b BUSY_LOOPS] [BINARY]
# A reference shot of the card comes from one start on the quiet machine
# first; a start whose card never comes to match it (an idle app draws no
# further frame by itself) counts as broken. Prints the counts and keeps
# the shots of broken starts.
set -u
starts=200
busy=$(( $(nproc) * 2 ))
while getopts "n:b:" o; do
  case $o in
    n) starts=$OPTARG ;;
    b) busy=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$here/build/src/cmd/kelvaro/kelvaro}
out=$(mktemp -d /tmp/font-stress.XXXXXX)
settle=${SETTLE_SECONDS:-10}

if [ -z "${DISPLAY:-}" ] || [ "${FONT_STRESS_INNER:-}" != 1 ]; then
  FONT_STRESS_INNER=1 exec "$here/tests/support/with-xvfb" -s 2400x1500x24 "$0" -n "$starts" -b "$busy" "$bin"
fi

# 144 dpi, as a desktop sets it.
xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	144
"
# The card's middle: wordmark, subtitle, the two field hints, the button.
# The window is centred on the 2400x1500 screen at 1800x1125.
crop=600x520+900+480

shot() { import -window root -crop "$crop" +repage "$1" 2>/dev/null; }

# One start: prints "ok MS", "broken MS", "late MS" or "slow MS".
start_once() {
  local ref=$1 keep=$2 home pid t0 t1 w
  home=$(mktemp -d)
  HOME=$home XDG_CONFIG_HOME=$home/.config KELVARO_SERVICE_URL=http://127.0.0.1:9 "$bin" >/dev/null 2>&1 &
  pid=$!
  t0=$(date +%s%N)
  w=$(timeout 60 xdotool search --sync --name '^Kelvaro$' 2>/dev/null | head -1)
  local verdict=broken
  if [ -n "$w" ]; then
    # The clock starts once the window has drawn (its corner shows the
    # sign-in background): a slow start is not a broken one.
    local deadline="" hard=$(( $(date +%s) + 6 * settle ))
    while :; do
      if [ -z "$ref" ]; then sleep 3; shot "$out/ref.png"; verdict=ok; break; fi
      shot "$out/now.png"
      # A shot cut short under load makes compare fail: not a verdict.
      ae=$(compare -metric AE "$out/now.png" "$ref" null: 2>&1 || true)
      if [ "$ae" = 0 ]; then verdict=ok; break; fi
      case $ae in *[!0-9.e+]*) ae=unreadable ;; esac
      if [ -z "$deadline" ] && [ "$ae" != unreadable ] &&
         [ "$(convert "$out/now.png" -format '%[fx:int(255*p{2,2}.r)],%[fx:int(255*p{2,2}.g)],%[fx:int(255*p{2,2}.b)]' info: 2>/dev/null)" = "220,235,255" ]; then
        deadline=$(( $(date +%s) + settle ))
      fi
      if [ -n "$deadline" ] && [ "$(date +%s)" -ge "$deadline" ] && [ "$ae" != unreadable ]; then break; fi
      [ "$(date +%s)" -ge "$hard" ] && { verdict=slow; break; }
      sleep 0.2
    done
  fi
  t1=$(date +%s%N)
  if [ "$verdict" = broken ]; then
    cp "$out/now.png" "$keep" 2>/dev/null
    # Matching after all (a start stalled past the limit by the load) is
    # late, not broken: a broken card never comes right by itself.
    shot "$out/again.png"
    [ "$(compare -metric AE "$out/again.png" "$ref" null: 2>&1)" = 0 ] && verdict=late
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$home"
  echo "$verdict $(( (t1 - t0) / 1000000 ))"
}

# The reference, on the quiet machine (once the card has settled).
ref=$out/ref.png
start_once "" "" >/dev/null
[ -f "$ref" ] || { echo "no reference shot"; exit 1; }

pids=()
for _ in $(seq "$busy"); do sh -c 'while :; do :; done' & pids+=($!); done
stop_busy() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; }
trap stop_busy EXIT

ok=0 broken=0 slow=0 late=0
for i in $(seq "$starts"); do
  r=$(start_once "$ref" "$out/broken-$i.png")
  case $r in
    ok*) ok=$((ok + 1)); echo "${r#ok }" >>"$out/times" ;;
    slow*) slow=$((slow + 1)); echo "start $i: never drew within $((6 * settle)) s" ;;
    late*) late=$((late + 1)); echo "start $i: right only after more than $settle s (kept $out/broken-$i.png)" ;;
    *) broken=$((broken + 1)); echo "start $i: broken (kept $out/broken-$i.png)" ;;
  esac
  if [ $((i % 20)) = 0 ]; then echo "after $i starts: $ok ok, $broken broken (load $(cut -d' ' -f1 /proc/loadavg))"; fi
done
stop_busy
trap - EXIT
echo "starts $starts, busy loops $busy: ok $ok, broken $broken, late $late, not drawn in time $slow; shots in $out"
# Start to a card that matches, in ms (process start to the first matching shot).
if [ -s "$out/times" ]; then
  sort -n "$out/times" | awk '{a[NR]=$1} END {printf "start to readable card: min %d ms, median %d ms, max %d ms\n", a[1], a[int((NR+1)/2)], a[NR]}'
fi
[ "$broken" = 0 ]
