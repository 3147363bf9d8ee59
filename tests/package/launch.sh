#!/usr/bin/env bash
# launch.sh [--shipped]: the installed package's node launcher at work.
# Two telnet callers at once through systemd-socket-activate --inetd and
# /usr/bin/zevlc-node must get two different nodes, each a page of the
# installed door, which finds its settings in /etc/zevlc.
#
# Without --shipped, nothing of the sysop's is touched: the pool, a board
# that /usr/bin/zevboard writes, the locks and the log are in a temporary
# directory, and a third caller at once must be told that all nodes are
# busy.
#
# With --shipped, the package's own files as it installed them, unchanged:
# the pool /etc/zevlc/nodes, the board it names (/var/lib/zevlc), the
# template /etc/zevlc/EXITINFO.BBS, /run/zevlc and /var/log/zevlc, with
# the launcher run as the user zevlc, as the shipped units and xinetd
# service run it. Needs root (to become that user).
#
# Exit 0 when the check passes or is skipped (a missing tool is named on
# standard output), 1 when it fails. ZEVLC_BIN (default /usr/bin) names
# the directory of the programs to check.
set -uo pipefail

shipped=0
[ "${1:-}" = --shipped ] && shipped=1
bin=${ZEVLC_BIN:-/usr/bin}
name=launch.sh
[ "$shipped" = 1 ] && name="launch.sh --shipped"
skip() { echo "$name: skipped: $*"; exit 0; }
fail() { echo "$name: FAILED: $*" >&2; exit 1; }

for program in zevlc zevlc-node zevboard; do
  [ -x "$bin/$program" ] || fail "$bin/$program is not installed"
done
[ "$bin" != /usr/bin ] || [ -f /etc/zevlc/nodes ] || fail "/etc/zevlc/nodes is not installed"
command -v systemd-socket-activate >/dev/null || skip "systemd-socket-activate not installed"

# As the user zevlc: setpriv (it becomes the program, so the launcher's
# process id is the one to stop), else runuser.
as_user=()
if [ "$shipped" = 1 ]; then
  [ "$(id -u)" = 0 ] || skip "becoming the user zevlc needs root"
  getent passwd zevlc >/dev/null || fail "the package made no user zevlc"
  if command -v setpriv >/dev/null; then
    as_user=(setpriv --reuid=zevlc --regid=zevlc --init-groups)
  elif command -v runuser >/dev/null; then
    as_user=(runuser -u zevlc --)
  else
    skip "neither setpriv nor runuser is installed"
  fi
  "${as_user[@]}" true 2>/dev/null || skip "${as_user[0]} cannot become the user zevlc here"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zevlaunch.XXXXXX") || fail "no temporary directory"
server=''
readers=''
# The callers hang up (their readers hold the connections too), so the
# doors end as a lost carrier does; then the launcher stops.
hang_up() {
  exec 5>&- 6>&- 7>&-
  for pid in $readers; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  readers=
}
cleanup() {
  hang_up
  if [ -n "$server" ]; then kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

if [ "$shipped" = 1 ]; then
  pool=/etc/zevlc/nodes
  log=/var/log/zevlc/zevlc.log
  rundir=/run/zevlc
  nodedir=/var/lib/zevlc/node
  caller="Telnet Guest"
  launcher_env=()
  for dir in /var/lib/zevlc/RA "$rundir" /var/log/zevlc; do
    [ -d "$dir" ] || fail "the package made no $dir"
  done
else
  pool=$tmp/nodes
  log=$tmp/zevlc.log
  rundir=$tmp/run
  nodedir=$tmp/node
  caller="Launch Check"
  launcher_env=(-E "ZEVLC_NODES=$tmp/nodes" -E PATH="$bin:/usr/bin:/bin")
  "$bin/zevboard" new "$tmp/board" >/dev/null || fail "zevboard new $tmp/board"
  cp "$tmp/board/node1/EXITINFO.BBS" "$tmp/caller.bbs"
  "$bin/zevboard" set "$tmp/caller.bbs" UserName "$caller" >/dev/null || fail "zevboard set"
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
fi
# Only the log's lines from here on are this check's (the shipped log may
# hold earlier sessions).
logfrom=$(($(stat -c %s "$log" 2>/dev/null || echo 0) + 1))
new_log() { tail -c "+$logfrom" "$log" 2>/dev/null; }

# A free loopback port: the first of a few that nothing listens on.
port=
for p in 23231 23232 23233 23234 23235 23236 23237 23238; do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then port=$p; break; fi
done
[ -n "$port" ] || skip "no free port among 23231-23238"

"${as_user[@]}" systemd-socket-activate --inetd --accept -l "127.0.0.1:$port" \
  "${launcher_env[@]}" "$bin/zevlc-node" >"$tmp/launcher.out" 2>&1 &
server=$!

# Waits (at most $1 tenths of a second) until the check's part of the log
# holds text $2.
wait_for() {
  local i
  for ((i = 0; i < $1; i++)); do
    new_log | grep -qai -- "$2" && return 0
    sleep 0.1
  done
  return 1
}

# After the check, the doors must end once their callers have gone.
doors_gone() {
  wait_for 50 'node=2 .*end=' && wait_for 50 'node=1 .*end='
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
wait_for 80 'node=1 .* start' || fail "no session on node 1 for caller 1: $(new_log) $(cat "$tmp/launcher.out")"
connect 6 || fail "caller 2 cannot connect"
cat <&6 >"$tmp/caller2.out" &
readers="$readers $!"
wait_for 80 'node=2 .* start' || fail "no session on node 2 for caller 2: $(new_log)"

if [ "$shipped" = 0 ]; then
  connect 7 || fail "caller 3 cannot connect"
  timeout 10 cat <&7 >"$tmp/caller3.out"
  grep -qa "All nodes are busy, please call back later." "$tmp/caller3.out" ||
    fail "caller 3 was not told all nodes are busy: $(cat -v "$tmp/caller3.out" | head -c 300)"
fi

# Both doors on line, each with its caller's screen begun: the clear
# screen of the first page (with `charset auto`, after the probe's second).
for n in 1 2; do
  for ((i = 0; i < 30; i++)); do
    grep -qa $'\e\[2J' "$tmp/caller$n.out" && break
    sleep 0.1
  done
  grep -qa $'\e\[2J' "$tmp/caller$n.out" || fail "caller $n got no page: $(cat -v "$tmp/caller$n.out" | head -c 300)"
done
log_now=$(new_log)
grep -q " node=1 .*caller=\"$caller\" start" <<<"$log_now" || fail "no session on node 1: $log_now"
grep -q " node=2 .*caller=\"$caller\" start" <<<"$log_now" || fail "no session on node 2: $log_now"
if [ "$shipped" = 0 ]; then
  grep -q 'end="all nodes busy" exit=75' <<<"$log_now" || fail "the busy caller is not in the log: $log_now"
fi
for n in 1 2; do
  [ -f "$nodedir$n/EXITINFO.BBS" ] || fail "node $n has no drop file"
  [ -p "$rundir/node$n.keys" ] || fail "node $n has no key FIFO"
done
# The launcher and the door ran as the board's user: what they made is its.
if [ "$shipped" = 1 ]; then
  for file in "$rundir/node1.lock" "$rundir/node2.keys" "$nodedir"1/EXITINFO.BBS "$log"; do
    owner=$(stat -c %U "$file")
    [ "$owner" = zevlc ] || fail "$file belongs to $owner, not zevlc"
  done
fi
hang_up
doors_gone || fail "the doors did not end within 5 s of their callers' hang-up: $(new_log)"
if [ "$shipped" = 1 ]; then
  echo "$name: two callers at once on nodes 1 and 2 of the shipped pool, as the user zevlc: passed"
else
  echo "$name: two callers at once on nodes 1 and 2, the third told all nodes are busy: passed"
fi
