#!/usr/bin/env bash
# One user's whole session against the studio as scripts/run starts it,
# driven over its command bridge with curl alone: the devices, the sound on a
# private JACK server whose loopback is the input cable, the latency, a
# project with a guitar track, a take over a loop with a count-in, a second
# take cut off by SIGKILL and offered back after a restart, the exports and
# an import, and a clean-up. Every answer is compared with what the studio
# must say. Everything started here is stopped here, by its process id.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/home/.local/share"
export XDG_STATE_HOME="$work/home/.local/state" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p -m 0700 "$HOME" "$XDG_RUNTIME_DIR"
export JACK_DEFAULT_SERVER="vantrel-session-$$" JACK_NO_START_SERVER=1

jack_pid=
run_pid=
cleanup() {
  [[ -n "$run_pid" ]] && kill -TERM "$run_pid" 2>/dev/null && wait "$run_pid" 2>/dev/null
  [[ -n "$jack_pid" ]] && kill -TERM "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM

fail() {
  echo "whole session: $*" >&2
  [[ -f "$work/run.log" ]] && tail -n 20 "$work/run.log" >&2
  exit 1
}

# Not in sync mode: there a client killed mid-cycle would hold the server.
jackd --no-realtime --timeout 10000 -n "$JACK_DEFAULT_SERVER" -L 2 -d dummy -r 48000 -p 128 \
  >"$work/jackd.log" 2>&1 &
jack_pid=$!
for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q loopback && break; sleep 0.1; done
jack_lsp 2>/dev/null | grep -q loopback || fail "the JACK server didn't start"

url=
token=
# Starts the studio as a user would and finds its bridge through bridge.json.
start_studio() {
  : >"$work/run.log"
  "$root/scripts/run" >>"$work/run.log" 2>&1 &
  run_pid=$!
  local file=
  for _ in $(seq 1200); do
    file=$(sed -n 's/^bridge file: //p' "$work/run.log")
    [[ -n "$file" && -f "$file" ]] && break
    kill -0 "$run_pid" 2>/dev/null || fail "the studio ended at start"
    sleep 0.1
  done
  [[ -f "$file" ]] || fail "no bridge.json"
  url=$(jq -r .url "$file")
  token=$(jq -r .token "$file")
}

# call COMMAND JSON: the reply's body in $reply, its status in $status.
call() {
  status=$(curl -sS --max-time 120 -o "$work/reply" -w '%{http_code}' -X POST \
    -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    --data-binary "$2" "$url/ipc/$1") || fail "$1: no answer"
  reply=$(cat "$work/reply")
}
# expect COMMAND JSON STATUS EXPECTED: the reply must equal EXPECTED.
expect() {
  call "$1" "$2"
  [[ "$status" == "$3" && "$reply" == "$4" ]] || fail "$1 answered $status $reply, not $3 $4"
}
# expect_like COMMAND JSON JQ-TEST: a 200 reply for which the jq test holds.
expect_like() {
  call "$1" "$2"
  [[ "$status" == 200 ]] || fail "$1 answered $status $reply"
  jq -e "$3" <<<"$reply" >/dev/null || fail "$1 answered $reply, which fails $3"
}
# Whether the command has a body in this build.
built() {
  call "$1" '{}'
  [[ "$reply" != "\"The command $1 isn't part of this build.\"" && "$reply" != "\"Command $1 not found\"" ]]
}

start_studio

# The devices, then the sound with the loopback as the cable.
expect_like devices '{}' '(.inputs | map(.name) | index("loopback")) != null and .host == "WASAPI"'
expect measure '{"laps":8}' 422 '"Start the sound first."'
expect_like start '{"config":{"input":"loopback","channel":0,"output":"loopback","buffer":128}}' \
  '.path == "WASAPI" and .buffer == 128'
sleep 0.5

# The latency is the round trip the meters see: the period the loopback
# gives back plus what the input ring holds. Without sync mode the ring's
# fill moves by up to a period between readings, so the readings over a
# second bound it.
expect_like measure '{"laps":8}' '(.lapsMs | length) >= 5 and .medianMs > 0'
median=$(jq .medianMs <<<"$reply")
held=$(curl -sS -N --max-time 1.5 -H "Authorization: Bearer $token" "$url/events" 2>/dev/null |
  sed -n 's/^data: //p' | jq -s '[.[] | select(type == "object" and has("heldMs")) | .heldMs]') || true
[[ "$held" != "[]" && -n "$held" ]] || fail "no meters event"
jq -en --argjson held "$held" "$median >= ($held | min) - 2.7 and $median <= ($held | max) + 2.7" >/dev/null ||
  fail "the latency $median ms isn't the round trip the meters see ($held ms)"

# A project with a guitar track on the "metal-lead" preset.
call library '{}'
preset=$(jq -c '[.. | objects | select(.id? == "metal-lead")][0]' <<<"$reply")
[[ "$preset" != null ]] || fail "no metal-lead preset in $reply"
expect_like new_project '{"project":{"name":"Session","bpm":120,"beats":4,"tracks":[]}}' \
  '.project.name == "Session" and .takes == {} and .recovered == [] and .peakFrames == 480'
folder=$(jq -r .folder <<<"$reply")
project() {
  jq -cn --argjson preset "$preset" --argjson regions "$1" \
    '{project:{name:"Session",bpm:120,beats:4,cycle:{on:true,from:0,to:96000},
      tracks:[{id:"g1",name:"Guitar",kind:"guitar",preset:$preset,regions:$regions}],selected:"g1"}}'
}
expect_like set_project "$(project '[]')" '.saveError == null and (.latencyMs | type) == "number"'

# A take over the loop with a count-in, while the click plays into the input.
expect set_click '{"on":true,"volume":0.8,"bpm":120,"beats":4}' 200 null
latency=$(jq -n "$median | floor")
expect record "{\"from\":0,\"countInBars\":1,\"latencyMs\":$latency}" 200 '"Take 1.wav"'
sleep 6.5
expect_like halt '{}' \
  '.track == "g1" and .file == "Take 1.wav" and .start == 0 and .length == 96000 and
   (.origins | length) >= 2 and (.peaks | max) > 0'
origin=$(jq '.origins[0]' <<<"$reply")
regions="[{\"id\":\"r1\",\"start\":0,\"length\":96000,\"takes\":[{\"file\":\"Take 1.wav\",\"origin\":$origin}]}]"
expect_like set_project "$(project "$regions")" '.saveError == null'

# A second take, cut off: the program is killed, started again, and the take
# is offered back when the project opens.
expect record '{"from":0,"countInBars":0,"latencyMs":0}' 200 '"Take 2.wav"'
sleep 2
studio_pid=$(pgrep -P "$run_pid" -x vantrel) || fail "no studio process"
kill -KILL "$studio_pid"
wait "$run_pid" 2>/dev/null || true
run_pid=
start_studio
expect_like open_project '{"name":"Session"}' \
  '(.recovered | map(.file) | index("Take 2.wav")) != null and (.takes | has("Take 1.wav")) and
   .project.tracks[0].regions[0].takes[0].file == "Take 1.wav"'
expect_like start '{"config":["loopback",0,"loopback",128]}' '.path == "WASAPI"'

# The exports, with their progress read from the events, and an import.
left=()
if built bounce_setup; then
  expect_like bounce_setup '{}' '(.formats | index("wav")) != null and (.formats | index("flac")) != null'
  exports=$(jq -r .folder <<<"$reply")
  curl -sS -N --max-time 60 -H "Authorization: Bearer $token" "$url/events" >"$work/events" 2>/dev/null &
  events_pid=$!
  sleep 0.3
  for form in "wav 16 w16.wav" "wav 24 w24.wav" "flac 16 song.flac" "mp3 16 song.mp3"; do
    read -r format bits name <<<"$form"
    expect_like bounce "{\"path\":\"$exports/$name\",\"format\":\"$format\",\"bits\":$bits,\"cycle\":false}" \
      ".path == \"$exports/$name\" and .frames > 0"
  done
  kill "$events_pid" 2>/dev/null || true
  wait "$events_pid" 2>/dev/null || true
  grep -q '^event: bounce' "$work/events" || fail "no bounce events"
  [[ "$(sed -n '/^event: bounce/{n;p}' "$work/events" | tail -n 1)" == "data: 1.0" ||
    "$(sed -n '/^event: bounce/{n;p}' "$work/events" | tail -n 1)" == "data: 1" ]] || fail "the last bounce event isn't 1"
  [[ "$(soxi -b "$exports/w16.wav")" == 16 && "$(soxi -r "$exports/w16.wav")" == 48000 ]] || fail "w16.wav"
  [[ "$(soxi -b "$exports/w24.wav")" == 24 ]] || fail "w24.wav"
  flac -t -s "$exports/song.flac" || fail "song.flac"
  ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$exports/song.mp3" |
    grep -qx 'mp3,48000,2' || fail "song.mp3"
  if built import_audio; then
    expect_like import_audio "{\"path\":\"$exports/song.flac\"}" '.file == "song.wav" and .frames > 0'
  else
    left+=(import_audio)
  fi
else
  left+=(bounce_setup bounce import_audio)
fi

# The take no region plays goes to the Trash.
expect_like clean_up '{}' '.failed == [] and .unused.files == 0 and .unused.bin == "the Trash"'
[[ -f "$folder/Take 1.wav" ]] || fail "clean_up took the take a region plays"
expect stop '{}' 200 null

if ((${#left[@]})); then
  echo "whole session: passed; not in this build, so not played: ${left[*]}"
else
  echo "whole session: passed"
fi
