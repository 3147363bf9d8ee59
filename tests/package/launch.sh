#!/usr/bin/env bash
# launch.sh: the installed package's node launcher at work. Two telnet
# callers at once through systemd-socket-activate --inetd and
# /usr/bin/zevlc-node must get two different nodes of a pool on a board
# that /usr/bin/zevboard writes, and a third caller at once must be told
# that all nodes are busy. The installed door finds its settings in
# /etc/zevlc. Nothing of the sysop's is touched: the pool, the board, the
# locks and the log are in a temporary directory.
#
# Exit 0 when the check passes or is skipped (a missing tool is named on
# standard output), 1 when it fails. ZEVLC_BIN (default /usr/bin) names
# the directory of the programs to check.
set -uo pipefail

bin=${ZEVLC_BIN:-/usr/bin}
skip() { echo "launch.sh: skipped: $*"; exit 0; }
fail() { echo "launch.sh: FAILED: $*" >&2; exit 1; }

for program in zevlc zevlc-node zevboard; do
  [ -x "$bin/$program" ] || fail "$bin/$program is not installed"
done
[ "$bin" != /usr/bin ] || [ -f /etc/zevlc/nodes ] || fail "/etc/zevlc/nodes is not installed"
command -v systemd-socket-activate >/dev/null || skip "systemd-socket-activate not installed"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zevlaunch.XXXXXX") || fail "no temporary directory"
server=''
readers=''
# The callers hang up (their readers hold the connections too), so the
# doors end as a lost carrier does; then the launcher stops.
cleanup() {
  hang_up
  if [ -n "$server" ]; then kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

"$bin/zevboard" new "$tmp/board" >/dev/null || fail "zevboard new $tmp/board"
cp "$tmp/board/node1/EXITINFO.BBS" "$tmp/caller.bbs"
"$bin/zevboard" set "$tmp/caller.bbs" UserName "Launch Check" >/dev/null || fail "zevboard set"
cat >"$tmp/nodes" <<POOL
ra $tmp/board/RA
rundir $tmp/run
template $tmp/caller.bbs
log $tmp/zevlc.log
charset cp437
background lastcall
node 1 $tmp/node1
node 2 $tmp/node2
POOL

# A free loopback port: the first of a few that nothing listens on.
port=
for p in 23231 23232 23233 23234 23235 23236 23237 23238; do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then port=$p; break; fi
done
[ -n "$port" ] || skip "no free port among 23231-23238"

systemd-socket-activate --inetd --accept -l "127.0.0.1:$port" \
  -E "ZEVLC_NODES=$tmp/nodes" -E PATH="$bin:/usr/bin:/bin" "$bin/zevlc-node" \
  >"$tmp/launcher.out" 2>&1 &
server=$!

# After the check, the doors must end once their callers have gone.
doors_gone() {
  wait_for "$tmp/zevlc.log" 50 'node=2 .*end=' && wait_for "$tmp/zevlc.log" 50 'node=1 .*end='
}

# Waits (at most $2 tenths of a second) until file $1 holds text $3.
wait_for() {
  local i
  for ((i = 0; i < $2; i++)); do
    grep -qai -- "$3" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

connect() {  # connect FD: opens a caller on descriptor FD, tries for 5 s
  local i
  for ((i = 0; i < 50; i++)); do
    eval "exec $1<>/dev/tcp/127.0.0.1/$port" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

connect 5 || fail "nothing listens on 127.0.0.1:$port ($(cat "$tmp/launcher.out"))"
cat <&5 >"$tmp/caller1.out" &
readers="$readers $!"
wait_for "$tmp/zevlc.log" 80 'node=1 .* start' || fail "no session on node 1 for caller 1: $(cat "$tmp/zevlc.log")"
connect 6 || fail "caller 2 cannot connect"
cat <&6 >"$tmp/caller2.out" &
readers="$readers $!"
wait_for "$tmp/zevlc.log" 80 'node=2 .* start' || fail "no session on node 2 for caller 2: $(cat "$tmp/zevlc.log")"

connect 7 || fail "caller 3 cannot connect"
timeout 10 cat <&7 >"$tmp/caller3.out"
grep -qa "All nodes are busy, please call back later." "$tmp/caller3.out" ||
  fail "caller 3 was not told all nodes are busy: $(cat -v "$tmp/caller3.out" | head -c 300)"

# Both doors still on line (the third caller found them busy), each with
# its caller's screen begun: the clear screen of the first page.
for n in 1 2; do
  grep -qa $'\e\[2J' "$tmp/caller$n.out" || fail "caller $n got no page: $(cat -v "$tmp/caller$n.out" | head -c 300)"
done
log=$(cat "$tmp/zevlc.log" 2>/dev/null)
grep -q ' node=1 .*caller="Launch Check" start' <<<"$log" || fail "no session on node 1: $log"
grep -q ' node=2 .*caller="Launch Check" start' <<<"$log" || fail "no session on node 2: $log"
grep -q 'end="all nodes busy" exit=75' <<<"$log" || fail "the busy caller is not in the log: $log"
for n in 1 2; do
  [ -f "$tmp/node$n/EXITINFO.BBS" ] || fail "node $n has no drop file"
  [ -p "$tmp/run/node$n.keys" ] || fail "node $n has no key FIFO"
done
hang_up() {
  exec 5>&- 6>&- 7>&-
  for pid in $readers; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  readers=
}
hang_up
doors_gone || fail "the doors did not end within 5 s of their callers' hang-up: $(cat "$tmp/zevlc.log")"
echo "launch.sh: two callers at once on nodes 1 and 2, the third told all nodes are busy: passed"
