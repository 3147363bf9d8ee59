#!/usr/bin/env bash
# tests/package/author.sh [BUILD_DIR]: a door's author with the installed
# kit and nothing else.
#   install     the packages of make deb installed: zevlc, libzevdoor<major>
#               (the shared library), libzevdoor-dev
#   hello       the README's smallest door, taken from the README's ```cpp
#               block, built outside the tree with
#               c++ -std=c++20 hello.cpp $(pkg-config --cflags --libs zevdoor)
#   wall-pc     examples/zevwall copied out of the tree, built with its
#               Makefile (pkg-config)
#   wall-cmake  the same copy built with its CMakeLists.txt (find_package)
#   run         each program over a socket line (fd:3): the greeting and a
#               key; the wall's prompt, a line added, the wall again
#   nodes       two callers at once through zevlc-node, on two nodes of a
#               pool whose door line names the built zevwall: each adds a
#               line at once, and each sees the other's on its next call
#   remove      the packages purged again (when this script installed them)
# A step whose tool is missing is skipped, by name, with the reason; a
# step that fails fails the script (exit 1). Installing needs root.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
tree=$(pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$tree/$build" ;; esac
check_name="author check"
. tests/package/steps.sh
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zevauthor.XXXXXX")
installed_by_us=0
user_by_us=0
cleanup() {
  if [ "$installed_by_us" = 1 ]; then
    dpkg --purge $packages >/dev/null 2>&1
  fi
  if [ "$user_by_us" = 1 ]; then
    remove_zevlc_user
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# ---- install --------------------------------------------------------------
# The packages of make deb: the door's, the kit's shared library
# (libzevdoor<major>) and its development files.
find_debs() {
  debs=()
  local pattern found
  for pattern in 'zevlc_' 'libzevdoor[0-9]*_' 'libzevdoor-dev_'; do
    found=$(ls "$build/"$pattern*.deb 2>/dev/null | head -n 1)
    [ -n "$found" ] && debs+=("$found")
  done
}
find_debs
if [ "${#debs[@]}" != 3 ] && have cpack; then
  make --no-print-directory BUILD="$build" JOBS="${JOBS:-4}" deb >"$scratch/deb.out" 2>&1
  find_debs
fi
packages=""
for deb in "${debs[@]}"; do packages="$packages $(dpkg-deb -f "$deb" Package 2>/dev/null)"; done
if ! have dpkg; then
  skip install "dpkg not installed"
  finish
elif [ "$(id -u)" != 0 ]; then
  skip install "installing the packages needs root"
  finish
elif [ "${#debs[@]}" != 3 ]; then
  fail install "make deb did not build zevlc, libzevdoor<major> and libzevdoor-dev in $build: ${debs[*]}"
  finish
elif dpkg-query -W zevlc >/dev/null 2>&1 || dpkg-query -W libzevdoor-dev >/dev/null 2>&1; then
  skip install "zevlc or libzevdoor-dev is already installed on this machine"
  finish
elif [ -e /var/lib/zevlc ] || [ -e /var/log/zevlc ]; then
  skip install "/var/lib/zevlc or /var/log/zevlc is already on this machine, and a purge would remove it"
  finish
fi
getent passwd zevlc >/dev/null || user_by_us=1
if ! dpkg -i "${debs[@]}" >"$scratch/dpkg.out" 2>&1; then
  fail install "dpkg -i: $(cat "$scratch/dpkg.out")"
  finish
fi
installed_by_us=1
hash -r
pass "install (${debs[*]##*/})"

# A board for the runs, from the installed board tool.
board=$scratch/board
zevboard new "$board" >/dev/null || fail board "zevboard new $board"
caller=$tree/tests/package/socket_caller.cpp
helper=$scratch/socket_caller
if ! c++ -std=c++20 -O2 -o "$helper" "$caller" 2>"$scratch/helper.err"; then
  fail helper "the socket caller does not build: $(cat "$scratch/helper.err")"
  finish
fi

# Runs program $2... over a socket line with the script in $1, in the
# board's node directory; the script's failure is told.
run_door() {
  local script=$1
  shift
  (cd "$board/node1" && RA="$board/RA" ZEVDOOR_PORT1=fd:3 ZEVDOOR_LOG="$scratch/door.log" \
    "$helper" "$script" -- "$@" 2>"$scratch/run.err")
  local code=$?
  why="$(cat "$scratch/run.err")"
  return $code
}

# ---- hello ----------------------------------------------------------------
have pkg-config || fail hello "pkg-config not installed"
mkdir -p "$scratch/hello"
# The first ```cpp block of the README's "Writing a door", as it stands.
awk '/^## Writing a door/ { section = 1 }
     section && /^```cpp$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' README.md >"$scratch/hello/hello.cpp"
lines=$(wc -l <"$scratch/hello/hello.cpp")
if [ "$lines" = 0 ]; then
  fail hello "README.md has no \`\`\`cpp block under \"Writing a door\""
elif [ "$lines" -gt 25 ]; then
  fail hello "the smallest door has $lines lines, more than 25"
elif ! (cd "$scratch/hello" && c++ -std=c++20 hello.cpp $(pkg-config --cflags --libs zevdoor) \
  -o hello) >"$scratch/hello.out" 2>&1; then
  fail hello "it does not build: $(cat "$scratch/hello.out")"
else
  pass "hello ($lines lines, built with pkg-config)"
  printf '%s\n' 'expect Hello' 'send x' 'end' >"$scratch/hello.script"
  if run_door "$scratch/hello.script" "$scratch/hello/hello" /P1 /N1 /B38400; then
    pass "run hello (greeted, took a key, ended with 0)"
  else
    fail "run hello" "$why"
  fi
fi

# ---- wall-pc, wall-cmake --------------------------------------------------
# A copy of its own, so that nothing of the tree is in reach.
cp -r examples/zevwall "$scratch/wall-src"
rm -rf "$scratch/wall-src/build"
if ! have make; then
  skip wall-pc "make not installed"
elif ! make -C "$scratch/wall-src" >"$scratch/wall-pc.out" 2>&1; then
  fail wall-pc "make: $(tail -n 30 "$scratch/wall-pc.out")"
else
  mv "$scratch/wall-src/zevwall" "$scratch/zevwall-pc"
  make -C "$scratch/wall-src" clean >/dev/null 2>&1
  pass "wall-pc (make with pkg-config)"
fi
if ! have cmake; then
  skip wall-cmake "cmake not installed"
elif ! { cmake -S "$scratch/wall-src" -B "$scratch/wall-cmake" &&
  cmake --build "$scratch/wall-cmake"; } >"$scratch/wall-cmake.out" 2>&1; then
  fail wall-cmake "cmake: $(tail -n 30 "$scratch/wall-cmake.out")"
else
  pass "wall-cmake (find_package(ZevDoor))"
fi

# One caller of a wall built here: the prompt, a line, the wall again
# with it, a key to end.
wall_script() {
  printf '%s\n' 'expect Your line' "send $1\\r" "expect $1" 'expect Press a key' 'send x' 'end'
}
for kind in pc cmake; do
  wall=$scratch/zevwall-pc
  [ "$kind" = cmake ] && wall=$scratch/wall-cmake/zevwall
  [ -x "$wall" ] || continue
  wall_script "built with $kind" >"$scratch/wall-$kind.script"
  # The kit it runs with is the installed one, not the tree's.
  if have ldd && ldd "$wall" | grep -q "$tree"; then
    fail "run zevwall (wall-$kind)" "it runs with a library of the tree: $(ldd "$wall" | grep "$tree")"
  elif ZEVWALL_FILE="$scratch/wall-$kind.txt" run_door "$scratch/wall-$kind.script" "$wall" \
    /P1 /N1 /B38400 &&
    grep -q "	built with $kind\$" "$scratch/wall-$kind.txt"; then
    pass "run zevwall (wall-$kind: the line is on the wall)"
  else
    fail "run zevwall (wall-$kind)" "$why $(cat "$scratch/wall-$kind.txt" 2>&1)"
  fi
done

# ---- nodes ----------------------------------------------------------------
wall=$scratch/wall-cmake/zevwall
[ -x "$wall" ] || wall=$scratch/zevwall-pc
if [ ! -x "$wall" ]; then
  fail nodes "no zevwall was built"
elif ! have zevlc-node; then
  fail nodes "the package installed no zevlc-node"
else
  nodes=$scratch/nodes
  mkdir -p "$nodes"
  cat >"$nodes/pool" <<POOL
ra $board/RA
rundir $nodes/run
template $board/node1/EXITINFO.BBS
log $nodes/zevlc.log
charset cp437
door $wall
env ZEVWALL_FILE=$nodes/wall.txt
node 1 $nodes/node1
node 2 $nodes/node2
POOL
  # Round 1: both at the prompt, then both send their line at once; each
  # sees its own. Round 2: each calls again and sees the other's.
  for n in 1 2; do
    other=$((3 - n))
    printf '%s\n' 'expect Your line' "mark $nodes/ready$n" "await $nodes/ready$other" \
      "send line from caller $n\\r" "expect line from caller $n" 'expect Press a key' 'send x' \
      'end' >"$nodes/round1-$n"
    printf '%s\n' "expect line from caller $other" 'expect Your line' 'send \r' \
      'expect Press a key' 'send x' 'end' >"$nodes/round2-$n"
  done
  nodes_ok=1
  for round in 1 2; do
    pids=()
    for n in 1 2; do
      "$helper" --inetd "$nodes/round$round-$n" -- zevlc-node --pool "$nodes/pool" \
        2>"$nodes/caller$n.err" &
      pids+=($!)
    done
    for n in 1 2; do
      if ! wait "${pids[$((n - 1))]}"; then
        nodes_ok=0
        fail nodes "round $round, caller $n: $(cat "$nodes/caller$n.err")"
      fi
    done
    [ "$nodes_ok" = 1 ] || break
  done
  if [ "$nodes_ok" = 1 ]; then
    log=$(cat "$nodes/zevlc.log")
    if [ "$(grep -c 'end="normal end" exit=0' <<<"$log")" != 4 ] ||
      ! grep -q ' node=1 ' <<<"$log" || ! grep -q ' node=2 ' <<<"$log"; then
      fail nodes "not four normal ends on nodes 1 and 2: $log"
    elif [ "$(wc -l <"$nodes/wall.txt")" != 2 ]; then
      fail nodes "the wall does not hold the two lines: $(cat "$nodes/wall.txt")"
    else
      pass "nodes (two callers at once on nodes 1 and 2, each saw the other's line)"
    fi
  fi
fi

# ---- remove ---------------------------------------------------------------
if dpkg --purge $packages >"$scratch/purge.out" 2>&1; then
  installed_by_us=0
  pass remove
else
  fail remove "dpkg --purge: $(cat "$scratch/purge.out")"
fi
finish
