#!/usr/bin/env bash
# tests/package/check.sh [BUILD_DIR]: the door as a sysop installs it, and
# the kit as a door's author installs it.
#   deb       make deb builds build/zevlc_<version>_<arch>.deb with what it must hold
#             (the conffiles, the drop-file template, postinst, Depends: adduser)
#   kit deb   and libzevdoor<major>_<version>_<arch>.deb (the shared library, its
#             symbols, shlibs and ldconfig trigger) and libzevdoor-dev (the headers,
#             libzevdoor.a, the .so link, zevdoor.pc, the CMake package, zevdoor(3))
#   lintian   no error on any of the three; every warning named in README.md
#   kit       a door built against the kit packages unpacked in a scratch root: with
#             pkg-config (shared, then --static) and with find_package(ZevDoor);
#             each runs a local session
#   install   make install into a staging DESTDIR; the staged door, started
#             by name through PATH, finds its settings and background there
#   dpkg      the packages installed; the door from PATH runs a session on a
#             board made by `zevboard new` (mkboard where there is no zevboard),
#             and a door built against the installed kit does too
#   postinst  the package made the user zevlc, its directories /var/lib/zevlc,
#             /var/log/zevlc and /run/zevlc, and the sample board in
#             /var/lib/zevlc/RA; /etc/zevlc/EXITINFO.BBS is a guest's
#   launch    tests/package/launch.sh, where present, with the package installed
#   shipped   launch.sh --shipped: two callers through the shipped pool,
#             board and directories, untouched, as the user zevlc
#   remove    dpkg -r keeps /etc/zevlc with the sysop's edit and the board;
#             --purge removes /etc/zevlc, /var/lib/zevlc, /var/log/zevlc, /run/zevlc
# A step whose tool is missing is skipped, by name, with the reason; a step
# that fails fails the script (exit 1). It changes the system (dpkg -i) only
# as root, and removes the package again, and the user zevlc when it made it.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
build=${1:-build}
case "$build" in /*) ;; *) build="$(pwd)/$build" ;; esac
check_name="package check"
. tests/package/steps.sh
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zevpkg.XXXXXX")
installed_by_us=0
user_by_us=0
libpkg=libzevdoor$(sed -n 's/^project(zevlc VERSION \([0-9]*\)\..*/\1/p' CMakeLists.txt)
cleanup() {
  if [ "$installed_by_us" = 1 ]; then
    dpkg --purge libzevdoor-dev "$libpkg" zevlc >/dev/null 2>&1
  fi
  if [ "$user_by_us" = 1 ]; then
    remove_zevlc_user
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# A sample board in $1, written by the board tool: the installed one when
# there is one, else the build's (zevboard, or mkboard before it).
make_board() {
  local dir=$1 tool
  for tool in "$(command -v zevboard)" "$build/zevboard"; do
    if [ -n "$tool" ] && [ -x "$tool" ]; then
      "$tool" new "$dir" >/dev/null && return 0
      return 1
    fi
  done
  [ -x "$build/mkboard" ] && "$build/mkboard" "$dir" >/dev/null
}

# One local session of the door named $2 (found through PATH, as a sysop
# types it) on the board in $1, with every page turned by Enter from the
# key file; true when it ended normally, with its settings and background
# found. What went wrong is in $why.
run_session() {
  local board=$1 program=$2 keys
  why=""
  # The door must find its settings and background where it is installed,
  # not in the board.
  rm -f "$board/zevlc.cfg" "$board/LASTCALL1.ANS"
  keys=$(printf '\r%.0s' $(seq 1 40))
  printf '%s' "$keys" >"$board/keys"
  (cd "$board/node1" && RA="$board/RA" ZEVDOOR_KEYS="$board/keys" ZEVDOOR_LOG="$board/log" \
    timeout 60 "$program" /P0 /N1 /B0 lastcall </dev/null >"$board/out" 2>"$board/err")
  local code=$?
  if [ "$code" != 0 ]; then
    why="exit code $code: $(head -c 600 "$board/out" "$board/err")"
    return 1
  fi
  if ! grep -q 'end="normal end" exit=0' "$board/log"; then
    why="the session did not end normally: $(cat "$board/log" "$board/out")"
    return 1
  fi
  if grep -q 'Background' "$board/err"; then
    why="no background: $(cat "$board/err")"
    return 1
  fi
  return 0
}

# A door built against the kit and run for one local session on the board
# in $1: the kit's own smallest door (zevdoor.h), built with pkg-config,
# shared ($2 = shared) or static ($2 = static), or with CMake's
# find_package ($2 = cmake). $3 is the root the kit packages are in: empty
# for the system's, else a directory they were unpacked into (its
# libraries found with LD_LIBRARY_PATH). What went wrong is in $why.
kit_door() {
  local board=$1 how=$2 root=$3 dir="$scratch/door-$2" libdir ma
  ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
  libdir="$root/usr/lib/$ma"
  why=""
  mkdir -p "$dir"
  sed -n '/^\/\/   #include <zevdoor\/zevdoor.h>/,/^\/\/   int main/{s|^//   ||;s|^//$||;p}' \
    "${root:-}/usr/include/zevdoor/zevdoor.h" >"$dir/hello.cpp"
  if ! grep -q 'DoorMain' "$dir/hello.cpp"; then
    why="no smallest door in ${root:-}/usr/include/zevdoor/zevdoor.h"
    return 1
  fi
  local pc=(env PKG_CONFIG_PATH="$libdir/pkgconfig")
  [ -n "$root" ] && pc+=(PKG_CONFIG_SYSROOT_DIR="$root")
  case "$how" in
    shared) c++ -std=c++20 -o "$dir/hello" "$dir/hello.cpp" \
      $("${pc[@]}" pkg-config --cflags --libs zevdoor) >"$dir/build.out" 2>&1 ;;
    static) c++ -std=c++20 -o "$dir/hello" "$dir/hello.cpp" \
      $("${pc[@]}" pkg-config --static --cflags --libs zevdoor) >"$dir/build.out" 2>&1 ;;
    cmake)
      printf '%s\n' 'cmake_minimum_required(VERSION 3.20)' 'project(hello CXX)' \
        'find_package(ZevDoor REQUIRED)' 'add_executable(hello hello.cpp)' \
        'target_link_libraries(hello PRIVATE ZevDoor::zevdoor)' >"$dir/CMakeLists.txt"
      { cmake -S "$dir" -B "$dir/build" -DCMAKE_PREFIX_PATH="${root:-}/usr" &&
        cmake --build "$dir/build" && cp "$dir/build/hello" "$dir/hello"; } >"$dir/build.out" 2>&1 ;;
  esac
  if [ ! -x "$dir/hello" ]; then
    why="the $how build failed: $(tail -n 20 "$dir/build.out")"
    return 1
  fi
  local needs
  needs=$(LD_LIBRARY_PATH="$libdir" ldd "$dir/hello" | grep -c 'libzevdoor\.so')
  if [ "$how" = static ] && [ "$needs" != 0 ]; then
    why="the static build still needs the shared library: $(ldd "$dir/hello")"
    return 1
  elif [ "$how" != static ] && [ "$needs" = 0 ]; then
    why="the $how build does not use the shared library: $(ldd "$dir/hello")"
    return 1
  fi
  # The local screen is read from the screen mirror: its characters are
  # every other byte of the first 4000.
  printf 'x' >"$board/keys"
  rm -f "$board/log" "$board/screen"
  (cd "$board/node1" && RA="$board/RA" ZEVDOOR_KEYS="$board/keys" ZEVDOOR_LOG="$board/log" \
    ZEVDOOR_SCREEN="$board/screen" LD_LIBRARY_PATH="$libdir" \
    timeout 60 "$dir/hello" /P0 /N1 /B0 </dev/null >"$board/out" 2>"$board/err")
  local code=$? shown
  shown=$(perl -0777 -ne 'for (my $i = 0; $i < 4000; $i += 2) { print substr($_, $i, 1) }' \
    "$board/screen" 2>/dev/null)
  if [ "$code" != 0 ] || ! grep -q 'end="normal end" exit=0' "$board/log" 2>/dev/null ||
    [[ "$shown" != *"Hello, "* ]]; then
    why="the $how door: exit code $code: $(head -c 600 "$board/log" "$board/out" "$board/err")"
    return 1
  fi
  return 0
}

# ---- deb ----------------------------------------------------------------
deb=""
libdeb=""
devdeb=""
if ! have cpack || ! have dpkg-deb; then
  skip deb "cpack or dpkg-deb not installed"
else
  make --no-print-directory BUILD="$build" JOBS="${JOBS:-4}" deb >"$scratch/deb.out" 2>"$scratch/deb.err"
  # make deb's last lines are the packages' paths, zevlc's the very last.
  deb=$(tail -n 1 "$scratch/deb.out")
  libdeb=$(grep "/${libpkg}_[^/]*\.deb\$" "$scratch/deb.out" | tail -n 1)
  devdeb=$(grep '/libzevdoor-dev_[^/]*\.deb$' "$scratch/deb.out" | tail -n 1)
  if [ ! -f "$deb" ]; then
    fail deb "make deb wrote no package: $(tail -n 20 "$scratch/deb.err")"
    deb=""
  else
    version=$(sed -n 's/^project(zevlc VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
    arch=$(dpkg --print-architecture)
    [ "$(basename "$deb")" = "zevlc_${version}_${arch}.deb" ] ||
      fail deb "the package is $(basename "$deb"), not zevlc_${version}_${arch}.deb"
    dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's|^\./|/|' >"$scratch/contents"
    expected="/usr/bin/zevlc /usr/bin/zevview /usr/share/zevlc/LASTCALL1.ANS
      /usr/share/doc/zevlc/copyright /usr/share/doc/zevlc/changelog.gz"
    for program in zevboard zevlc-node zevwall; do
      [ -x "$build/$program" ] && expected="$expected /usr/bin/$program"
    done
    for page in dist/man/*.1; do expected="$expected /usr/share/man/man1/$(basename "$page").gz"; done
    for file in dist/etc/*; do expected="$expected /etc/zevlc/$(basename "$file")"; done
    [ -x "$build/zevboard" ] && expected="$expected /etc/zevlc/EXITINFO.BBS"
    for file in dist/tmpfiles/*; do
      [ -f "$file" ] && expected="$expected /usr/lib/tmpfiles.d/$(basename "$file")"
    done
    for file in dist/systemd/*; do
      [ -f "$file" ] && expected="$expected /lib/systemd/system/$(basename "$file" .in)"
    done
    for file in dist/xinetd/*; do
      [ -f "$file" ] && expected="$expected /usr/share/doc/zevlc/examples/$(basename "$file" .in)"
    done
    missing=""
    for path in $expected; do grep -qxF "$path" "$scratch/contents" || missing="$missing $path"; done
    dpkg-deb -e "$deb" "$scratch/control"
    conffiles=""
    for file in dist/etc/*; do conffiles="$conffiles $(basename "$file")"; done
    [ -x "$build/zevboard" ] && conffiles="$conffiles EXITINFO.BBS"
    for file in $conffiles; do
      grep -qxF "/etc/zevlc/$file" "$scratch/control/conffiles" ||
        missing="$missing conffile:/etc/zevlc/$file"
    done
    for script in dist/deb/postinst dist/deb/postrm; do
      [ -f "$script" ] && { [ -x "$scratch/control/$(basename "$script")" ] ||
        missing="$missing control:$(basename "$script")"; }
    done
    if grep -q adduser dist/deb/postinst 2>/dev/null &&
      ! dpkg-deb -f "$deb" Depends | grep -qw adduser; then
      missing="$missing Depends:adduser"
    fi
    if [ -n "$missing" ]; then fail deb "missing from the package:$missing"; else pass "deb ($deb)"; fi
  fi
fi

# ---- kit deb --------------------------------------------------------------
if [ -z "$deb" ]; then
  skip "kit deb" "no package"
elif [ ! -f "$libdeb" ] || [ ! -f "$devdeb" ]; then
  fail "kit deb" "make deb wrote no ${libpkg} or libzevdoor-dev package: $(tail -n 5 "$scratch/deb.out")"
  libdeb=""
  devdeb=""
else
  ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
  missing=""
  for pair in "$libdeb:$libpkg" "$devdeb:libzevdoor-dev"; do
    [ "$(basename "${pair%%:*}")" = "${pair##*:}_${version}_${arch}.deb" ] ||
      missing="$missing name:$(basename "${pair%%:*}")"
  done
  expected="/usr/lib/$ma/libzevdoor.so.${libpkg#libzevdoor} /usr/lib/$ma/libzevdoor.so.$version
    /usr/share/doc/$libpkg/copyright /usr/share/doc/$libpkg/changelog.gz"
  dpkg-deb -c "$libdeb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$scratch/lib.contents"
  for path in $expected; do grep -qxF "$path" "$scratch/lib.contents" || missing="$missing $path"; done
  dpkg-deb -e "$libdeb" "$scratch/lib.control"
  for file in symbols shlibs triggers; do
    [ -f "$scratch/lib.control/$file" ] || missing="$missing control:$file"
  done
  for file in postinst postrm; do
    [ -f "$scratch/lib.control/$file" ] && missing="$missing unwanted:control:$file"
  done
  expected="/usr/lib/$ma/libzevdoor.a /usr/lib/$ma/libzevdoor.so /usr/lib/$ma/pkgconfig/zevdoor.pc
    /usr/lib/$ma/cmake/ZevDoor/ZevDoorConfig.cmake /usr/lib/$ma/cmake/ZevDoor/ZevDoorConfigVersion.cmake
    /usr/share/man/man3/zevdoor.3.gz /usr/share/doc/libzevdoor-dev/copyright
    /usr/include/zevdoor/version.h"
  public="/usr/include/ /usr/include/zevdoor/ /usr/include/zevdoor/version.h"
  for header in include/zevdoor/*.h; do public="$public /usr/include/zevdoor/$(basename "$header")"; done
  expected="$expected $public"
  dpkg-deb -c "$devdeb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$scratch/dev.contents"
  for path in $expected; do grep -qxF "$path" "$scratch/dev.contents" || missing="$missing $path"; done
  # Nothing of the kit's inside goes out: only the public headers.
  while read -r path; do
    case " $public " in *" $path "*) ;; *) missing="$missing unwanted:$path" ;; esac
  done < <(grep '^/usr/include/' "$scratch/dev.contents")
  dpkg-deb -f "$devdeb" Depends | grep -qF "$libpkg (= $version)" || missing="$missing Depends:$libpkg"
  if [ -n "$missing" ]; then fail "kit deb" "wrong in the kit packages:$missing"; else pass "kit deb ($libdeb $devdeb)"; fi
fi

# ---- lintian --------------------------------------------------------------
if [ -z "$deb" ]; then
  skip lintian "no package"
elif ! have lintian; then
  skip lintian "lintian not installed"
else
  lintian "$deb" $libdeb $devdeb >"$scratch/lintian" 2>"$scratch/lintian.err"
  status=$?
  errors=$(grep '^E: ' "$scratch/lintian")
  # 1 means tags of error level were found; more means lintian itself failed.
  [ "$status" -gt 1 ] && errors="lintian ended with $status: $(cat "$scratch/lintian.err")"
  unnamed=""
  while read -r _ _ tag rest; do
    grep -qF "\`$tag\`" README.md || unnamed="$unnamed
  $tag $rest"
  done < <(grep '^W: ' "$scratch/lintian")
  if [ -n "$errors" ]; then
    fail lintian "errors:
$errors"
  elif [ -n "$unnamed" ]; then
    fail lintian "warnings not named in README.md:$unnamed"
  else
    pass "lintian ($(echo $deb $libdeb $devdeb | wc -w) packages, $(grep -c '^W: ' "$scratch/lintian") warnings, each named in README.md)"
  fi
fi

# ---- kit ------------------------------------------------------------------
# The kit packages unpacked into a scratch root, not installed: a door
# built against them three ways runs a local session on a sample board.
if [ -z "$libdeb" ] || [ -z "$devdeb" ]; then
  skip kit "no kit packages"
elif ! have c++ || ! have pkg-config; then
  skip kit "c++ or pkg-config not installed"
elif ! make_board "$scratch/kit-board"; then
  fail kit "no board tool made a sample board"
else
  root="$scratch/kit-root"
  dpkg-deb -x "$libdeb" "$root" && dpkg-deb -x "$devdeb" "$root"
  # The .pc file names the prefix /usr; pkg-config puts the root before it.
  why=""
  for how in shared static cmake; do
    [ "$how" = cmake ] && ! have cmake && continue
    kit_door "$scratch/kit-board" "$how" "$root" || break
  done
  if [ -n "$why" ]; then fail kit "$why"; else pass "kit (pkg-config shared and --static, find_package)"; fi
fi

# ---- install --------------------------------------------------------------
# make install with the default prefix into a staging directory: the staged
# tree is a prefix the door recognises as its installed home.
if ! have cmake; then
  skip install "cmake not installed"
else
  stage="$scratch/stage"
  if ! make --no-print-directory BUILD="$build" JOBS="${JOBS:-4}" DESTDIR="$stage" install \
    >"$scratch/install.out" 2>&1; then
    fail install "make install: $(tail -n 20 "$scratch/install.out")"
  else
    prefix="$stage/usr/local"
    missing=""
    for path in bin/zevlc bin/zevview etc/zevlc/zevlc.cfg share/zevlc/LASTCALL1.ANS \
      share/man/man1/zevlc.1.gz share/doc/zevlc/copyright; do
      [ -f "$prefix/$path" ] || missing="$missing $path"
    done
    if [ -n "$missing" ]; then
      fail install "missing under $prefix:$missing"
    elif ! make_board "$scratch/stage-board"; then
      fail install "no board tool made a sample board"
    elif ! PATH="$prefix/bin:$PATH" run_session "$scratch/stage-board" zevlc; then
      fail install "the staged door from PATH: $why"
    else
      pass "install (PREFIX=/usr/local DESTDIR=$stage)"
    fi
  fi
fi

# ---- dpkg -----------------------------------------------------------------
if [ -z "$deb" ]; then
  skip dpkg "no package"
elif ! have dpkg; then
  skip dpkg "dpkg not installed"
elif [ "$(id -u)" != 0 ]; then
  skip dpkg "installing a package needs root"
elif dpkg-query -W zevlc >/dev/null 2>&1 || dpkg-query -W "$libpkg" >/dev/null 2>&1 ||
  dpkg-query -W libzevdoor-dev >/dev/null 2>&1; then
  skip dpkg "a zevlc or libzevdoor package is already installed on this machine"
elif [ -e /var/lib/zevlc ] || [ -e /var/log/zevlc ]; then
  skip dpkg "/var/lib/zevlc or /var/log/zevlc is already on this machine, and a purge would remove it"
else
  getent passwd zevlc >/dev/null || user_by_us=1
  if ! dpkg -i "$deb" $libdeb $devdeb >"$scratch/dpkg.out" 2>&1; then
    fail dpkg "dpkg -i: $(cat "$scratch/dpkg.out")"
  else
    installed_by_us=1
    hash -r
    if [ "$(command -v zevlc)" != /usr/bin/zevlc ]; then
      fail dpkg "zevlc from PATH is $(command -v zevlc), not /usr/bin/zevlc"
    elif ! make_board "$scratch/board"; then
      fail dpkg "no board tool made a sample board"
    elif ! run_session "$scratch/board" zevlc; then
      fail dpkg "the installed door from PATH: $why"
    elif have c++ && have pkg-config && ! kit_door "$scratch/board" shared ""; then
      fail dpkg "a door built against the installed kit: $why"
    else
      pass "dpkg (the installed door, and one built against the installed kit, ran a session)"
    fi
  fi
fi

# ---- postinst -------------------------------------------------------------
# What the package's postinst made, for the shipped units, xinetd service
# and pool to work as they are.
if [ "$installed_by_us" != 1 ]; then
  skip postinst "the package is not installed"
elif [ ! -f dist/deb/postinst ]; then
  skip postinst "dist/deb/postinst is not there"
else
  why=""
  getent passwd zevlc >/dev/null || why="$why; no user zevlc"
  getent group zevlc >/dev/null || why="$why; no group zevlc"
  for dir in /var/lib/zevlc /var/log/zevlc /run/zevlc /var/lib/zevlc/RA /var/lib/zevlc/node1; do
    if [ ! -d "$dir" ]; then
      why="$why; no $dir"
    elif [ "$(stat -c %U:%G "$dir")" != zevlc:zevlc ]; then
      why="$why; $dir belongs to $(stat -c %U:%G "$dir")"
    fi
  done
  for file in CONFIG.RA LIMITS.RA LASTCALL.BBS; do
    [ -f "/var/lib/zevlc/RA/$file" ] || why="$why; no /var/lib/zevlc/RA/$file"
  done
  if [ ! -f /etc/zevlc/EXITINFO.BBS ]; then
    why="$why; no /etc/zevlc/EXITINFO.BBS"
  elif ! zevboard show /etc/zevlc/EXITINFO.BBS | grep -qxF 'UserName="Telnet Guest"'; then
    why="$why; /etc/zevlc/EXITINFO.BBS is not Telnet Guest's: $(zevboard show /etc/zevlc/EXITINFO.BBS 2>&1)"
  fi
  if [ -n "$why" ]; then fail postinst "${why#; }"; else pass "postinst (the user zevlc, its directories, the sample board)"; fi
fi

# ---- launch ---------------------------------------------------------------
# The launchers' own check (two callers at once through
# systemd-socket-activate --inetd and zevlc-node) lives in launch.sh, run
# here while the package is installed: launch.sh BUILD_DIR SCRATCH_DIR. It
# prints its own skips; a non-zero exit fails the check.
if [ ! -f tests/package/launch.sh ]; then
  skip launch "tests/package/launch.sh is not there"
elif [ "$installed_by_us" != 1 ]; then
  skip launch "the package is not installed"
else
  mkdir -p "$scratch/launch"
  if bash tests/package/launch.sh "$build" "$scratch/launch"; then
    pass launch
  else
    fail launch "tests/package/launch.sh failed"
  fi
fi

# ---- shipped --------------------------------------------------------------
# The same with the package's own pool, board, template and directories,
# untouched, as the user zevlc (launch.sh --shipped prints its own skips).
if ! grep -q -- --shipped tests/package/launch.sh 2>/dev/null; then
  skip shipped "tests/package/launch.sh has no --shipped"
elif [ "$installed_by_us" != 1 ]; then
  skip shipped "the package is not installed"
elif bash tests/package/launch.sh --shipped; then
  pass shipped
else
  fail shipped "tests/package/launch.sh --shipped failed"
fi

# ---- remove ---------------------------------------------------------------
if [ "$installed_by_us" != 1 ]; then
  skip remove "the package is not installed"
else
  echo "; the sysop's own line" >>/etc/zevlc/zevlc.cfg
  if ! dpkg -r zevlc >"$scratch/remove.out" 2>&1; then
    fail remove "dpkg -r: $(cat "$scratch/remove.out")"
  elif [ -e /usr/bin/zevlc ]; then
    fail remove "dpkg -r left /usr/bin/zevlc"
  elif ! grep -qF "; the sysop's own line" /etc/zevlc/zevlc.cfg 2>/dev/null; then
    fail remove "dpkg -r did not keep the sysop's /etc/zevlc/zevlc.cfg"
  elif [ -f dist/deb/postinst ] && [ ! -f /var/lib/zevlc/RA/CONFIG.RA ]; then
    fail remove "dpkg -r did not keep the board in /var/lib/zevlc"
  elif ! dpkg --purge zevlc >"$scratch/purge.out" 2>&1; then
    fail remove "dpkg --purge: $(cat "$scratch/purge.out")"
  else
    dpkg --purge libzevdoor-dev "$libpkg" >>"$scratch/purge.out" 2>&1 ||
      fail remove "dpkg --purge of the kit: $(cat "$scratch/purge.out")"
    installed_by_us=0
    left=""
    for dir in /etc/zevlc /var/lib/zevlc /var/log/zevlc /run/zevlc; do
      [ -e "$dir" ] && left="$left $dir"
    done
    if [ -n "$left" ]; then
      fail remove "dpkg --purge left$left"
    else
      pass "remove (dpkg -r kept /etc/zevlc and the board, dpkg --purge removed them)"
    fi
  fi
fi

finish
