#!/usr/bin/env bash
# Writes the fuzz targets' seeds from the project's own fixtures (the
# sample board, the telnet, key and caller scripts below) into DIR/<target>,
# by default the checked-in corpus tests/fuzz/corpus that `make test`
# replays. --art adds the outside ANSI art of ../shared/fixtures when it is
# there (for a long run's working corpus; it is not checked in). Inputs
# that found a fault are kept beside the seeds as finding-* files.
#   tests/fuzz/seeds.sh [--art] [DIR]
#   build-fuzz/fuzz_settings -max_total_time=60 -max_len=12288 -len_control=0 \
#     build-fuzz/corpus/settings tests/fuzz/corpus/settings
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
art=0
if [ "${1:-}" = "--art" ]; then
  art=1
  shift
fi
out="${1:-$src/tests/fuzz/corpus}"
board="$src/examples/board"
ansi="$src/../shared/fixtures/ansi"
mkdir -p "$out"/{settings,records,console,keys,telnet,caller,start,paths,editor,charset,program_output,sysop,node_message,node_state,dropfile}

byte() { printf "\\x$(printf %02x "$1")"; }
# A 16-bit little-endian length.
word() { byte $(($1 & 255)); byte $(($1 >> 8)); }
size() { wc -c <"$1" | tr -d ' '; }

# Settings: the sample file, a CR LF split by the reader's 4096-byte chunk,
# a line far over 255 characters, a Ctrl-Z in the middle.
cp "$board/zevlc.cfg" "$out/settings/sample"
{ printf ';'; head -c 4094 /dev/zero | tr '\0' x; printf '\r\nNAME=5\r\n'; cat "$board/zevlc.cfg"; } \
  >"$out/settings/crlf_split"
{ printf 'BOTTOMLINE='; head -c 5000 /dev/zero | tr '\0' y; printf '\r\nLINES=3\n'; } \
  >"$out/settings/long_line"
printf 'NAME=2\r\nhana=name\nno setting here\r;comment\r\n\x1aTIMES=9\r\n' >"$out/settings/mixed"

# Records, kind 0: settings, background and LASTCALL.BBS (whole, a few
# records, none, a partial record), locally and with a remote caller.
cfg="$board/zevlc.cfg"
bg="$board/LASTCALL1.ANS"
calls="$board/RA/LASTCALL.BBS"
for control in 0 128; do
  { byte $control; word "$(size "$cfg")"; cat "$cfg"; word "$(size "$bg")"; cat "$bg"; cat "$calls"; } \
    >"$out/records/list$control"
  { byte $control; word "$(size "$cfg")"; cat "$cfg"; word 0; head -c 354 "$calls"; } \
    >"$out/records/list_three$control"
done
{ byte 0; word "$(size "$cfg")"; cat "$cfg"; word 0; } >"$out/records/list_empty"
{ byte 0; word "$(size "$cfg")"; cat "$cfg"; word 0; head -c 276 "$calls"; } \
  >"$out/records/list_partial"

# Kind 1: the sound board as it is, with a display file, with a short drop
# file, with the status page overwritten.
byte 1 >"$out/records/data"
byte 129 >"$out/records/data_remote"
{ byte 1; head -c 7 /dev/zero; cat "$bg"; } >"$out/records/data_display"
{ byte 1; byte 1; word 2000; } >"$out/records/data_short"
{ byte 1; byte 4; word 2263; byte 1; byte 7; } >"$out/records/data_page"

# Kind 2: display files.
{ byte 2; cat "$bg"; } >"$out/records/text_background"
if [ "$art" = 1 ] && [ -d "$ansi" ]; then
  for f in "$ansi"/*/*.ans; do
    { byte 2; cat "$f"; } >"$out/records/text_$(basename "$f" .ans)"
    cp "$f" "$out/settings/ans_$(basename "$f" .ans)"
    { byte 0; byte 0; cat "$f"; } >"$out/console/ans_$(basename "$f" .ans)"
  done
fi

# The console driver: the start cursor (column, row), then the bytes. The
# background from the top left and from the last cell; cursor moves, a
# scroll from the bottom row, attributes, unknown sequences.
{ byte 0; byte 0; cat "$bg"; } >"$out/console/background"
{ byte 79; byte 24; cat "$bg"; } >"$out/console/background_last_cell"
printf '\x05\x05\x1b[10;70HRight edge text wraps\x1b[99;99Hx\x1b[s\x1b[5A\x1b[u\x1b[K' \
  >"$out/console/cursor"
printf '\x00\x18\x1b[1;5;7;33;44mlast row\r\nscrolls\x1b[0m\x1b[2J\x1b[?25l\x1b[=7h\x08\x09\x07' \
  >"$out/console/scroll_and_modes"

# The key decoder: pieces of a control byte (low six bits the
# milliseconds since the last piece, the top two its length 1, 4, 16, 64)
# and the bytes. F1 and Alt-x in the forms terminals send, a lone ESC that
# times out, a sequence cut by a late piece, arrows, PgUp, 8-bit meta.
printf '\x41\x1bOP\x01\x02\x1b\x3f\x01x\x41\x1b[11~' >"$out/keys/function_keys"
printf '\x01\x1b\x3f\x01\x1b\x7f\x1b[5~\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F\x1b[3~\x1b[Z' \
  >"$out/keys/escapes"
printf '\x41\xe8\x7f\x0d\x08\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E' >"$out/keys/meta_and_console"

# Telnet: the length of the reads, then what the caller sends: option
# requests and refusals, a subnegotiation, a doubled IAC, CR NUL and
# CR LF, a command cut between reads, a subnegotiation that never ends.
printf '\x00\xff\xfb\x00\xff\xfd\x00\xff\xfb\x01\xff\xfd\x03\xff\xfe\x01\xff\xfc\x18' \
  >"$out/telnet/negotiation"
printf '\x02\xff\xfa\x18\x00xterm\xff\xf0ab\xff\xffc\r\x00d\r\ne\xff\xf1\xff\xf4' \
  >"$out/telnet/data_and_commands"
{ printf '\x10\xff\xfa\x1f'; head -c 5000 /dev/zero | tr '\0' 'x'; printf '\xff\xfd\x01q'; } \
  >"$out/telnet/endless_subnegotiation"

# The caller's bytes through GetKey (see fuzz_caller.cpp): the inactivity
# timeout, the time limit, then steps. Keys at once; a cursor key whose
# rest comes late; the carrier lost at a prompt; a wait, a purge and a
# carrier check; the time used up; a modem that hangs up after ATH0.
keys() { printf 'a\x1b[A\x00H[B\x1b\x1bxq'; }
{ byte 68; byte 1; byte 4; byte "$(keys | wc -c)"; keys; for _ in 1 2 3 4 5 6; do byte 0; done; } \
  >"$out/caller/keys"
{ byte 4; byte 1; byte 4; byte 1; printf '\x1b'; byte 20; byte 2; printf '[A'; byte 0; byte 0; } \
  >"$out/caller/late_sequence"
{ byte 68; byte 1; byte 37; byte 0; } >"$out/caller/carrier_lost_at_prompt"
{ byte 9; byte 3; byte 84; byte 3; printf 'xyz'; byte 250; byte 3; byte 6; byte 7; byte 1; } \
  >"$out/caller/wait_purge_check"
{ byte 63; byte 0; byte 0; } >"$out/caller/time_used_up"
{ byte 132; byte 1; byte 8; byte 0; } >"$out/caller/modem_hangs_up"

# The start: NUL-separated fields (see fuzz_start.cpp).
nul() { printf '%s' "$1"; shift; for f in "$@"; do printf '\x00%s' "$f"; done; }
nul /P1 /N2 /B38400 lastcall ZEVDOOR_PORT1=fd:3 'RA=C:\RA' ZEVDOOR_DRIVE_C=c \
  'PROGRAM=C:\DOOR\ZEVLC.EXE' >"$out/start/remote_fd"
nul /p0 /n1 /b0 'RA=..\RA' 'PROGRAM=zevlc' >"$out/start/local"
nul -P2 -B2400 ZEVDOOR_PORT2=telnet:3 RA=../RA/ >"$out/start/telnet"
nul /P3 /B9600 ZEVDOOR_PORT3=/dev/tty 'RA=C:SHORT' ZEVDOOR_DRIVE_C=c/ >"$out/start/device"
nul /P1 /B2400 '/?' >"$out/start/help"
nul /N5 >"$out/start/no_speed"
nul /P1 /B2400 'ZEVDOOR_PORT1=listen:[::1]:2323' >"$out/start/listen"
nul /P9 /B1 >"$out/start/no_such_port"
nul /P1 /B1 ZEVDOOR_PORT1=fd:999 >"$out/start/fd_not_open"
nul '/P1/B2400-N3' ZEVDOOR_PORT1=fd:0 'RA=D:' ZEVDOOR_DRIVE_D=c/RA >"$out/start/one_argument"

# DOS paths: NUL-separated steps (see fuzz_paths.cpp).
nul FLASTCALL.BBS Elastcall.bbs Hlastcall.BBS Olastcall.bbs >"$out/paths/letter_case"
nul Dcra 'CC:\RA\CONFIG.RA' 'OC:\ra\config.ra' 'Xc:/RA/Config.Ra' 'Ec:\ra\config.ra' \
  >"$out/paths/drive"
nul Fnode1/EXITINFO.BBS 'CNODE1\EXITINFO.$$$' 'RNODE1\EXITINFO.$$$|node1\exitinfo.bbs' \
  Onode1/exitinfo.bbs >"$out/paths/replace_drop_file"
nul Fnode1/x Snode1 'S..' 'H..\..\x' 'H\\double//sep\\' 'H.\NODE1\.\X' >"$out/paths/directories"
nul 'HC:' 'HC:foo' Dcx 'HC:foo\BAR' 'Hx:\unmapped' 'H/' 'H' >"$out/paths/drive_forms"

# The editor: the sound caller walked with Tab and saved, its password and
# flags window opened, and the sample board's drop file as it is.
tab=$'\t'
{ byte 1; for _ in $(seq 46); do printf '%s' "$tab"; done; printf '\x1bY'; } >"$out/editor/walk"
{ byte 1; printf '\t\t\tYsecret\t'; for _ in $(seq 27); do printf '%s' "$tab"; done; printf '\rYNPPy\x1b\x1bY'; } \
  >"$out/editor/password_flags"
{ byte 0; cat "$board/node1/EXITINFO.BBS"; printf '\x00\x0f\x00\x0f7\t\x1bN'; } >"$out/editor/sample"

# The character set: UTF-8 keys (whole, cut, overlong, a surrogate, a
# character CP437 lacks), probe answers, and CP437 glyph bytes.
printf 'a\xc3\xa9\xe2\x96\x92\xe2\x82\xa7\xf0\x9f\x98\x80\xc0\xaf\xed\xa0\x80\xe2\x96' >"$out/charset/keys"
printf '\x1b[1;2R\x1b[24;4R\x1b[1;R\x1b[99999999;2R' >"$out/charset/answers"
{ for b in $(seq 0 255); do byte "$b"; done; } >"$out/charset/every_byte"
# A headless program's output: the cut, then UTF-8 text with box glyphs,
# escape sequences, and a character cut at the boundary.
printf '\x07\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 ok \x1b[1;33mhi\x1b[0m\r\n' >"$out/program_output/boxes"
printf '\x02\xc3\xa9\xe2\x82\xac\xff\xfe\xf0\x9f\x98\x80' >"$out/program_output/cut_and_invalid"

# The start with a character set for the line: good values in either
# letter case, and bad ones for the session's port and for another.
nul /P1 /B38400 ZEVDOOR_PORT1=fd:3 ZEVDOOR_CHARSET1=utf8 'RA=C:\RA' ZEVDOOR_DRIVE_C=c \
  >"$out/start/charset_utf8"
nul /P2 /B2400 ZEVDOOR_PORT2=telnet:3 ZEVDOOR_CHARSET2=AUTO >"$out/start/charset_auto"
nul /P1 /B2400 ZEVDOOR_PORT1=fd:3 ZEVDOOR_CHARSET1=latin1 >"$out/start/charset_bad"
nul /P3 /B9600 ZEVDOOR_CHARSET3=utf-16 ZEVDOOR_CHARSET1=cp437 >"$out/start/charset_bad_unset_port"

# The sysop's keys (see fuzz_sysop.cpp): the control byte, the drop file
# (patches of a sound caller, or the sample board's as it is), CONFIG.RA
# command lines (field, length byte, text), then the keys: every hot key;
# the upload field edited; the editor; a lock-out and a hang-up; values
# with shell characters where the command lines quote them.
field() { byte "$1"; byte "${#2}"; printf '%s' "$2"; }
commands() {
  byte 3
  field 0 'echo *F *L @HANDLE@ @LOCATION@ > out.txt'
  field 10 'chat.exe *N *P "@NAME@"'
  field 11 'send.exe /B*B'
}
ext() { for scan in "$@"; do byte 0; byte "$scan"; done; }
{ byte 1; commands; ext 59 60 61 62 63 64 65 66 67 68 73 81 34; ext 31; printf '123\rY'; ext 22
  printf 'file.zip\r'; ext 104 46 36 18; printf '\x1bN'; ext 38; } >"$out/sysop/every_key"
{ byte 3; cat "$board/node1/EXITINFO.BBS"; commands; ext 22; printf 'ab'; ext 71 83 79 75 77
  printf '*F.zip\r'; ext 31; printf '\x08\x0899999\r\x1b'; } >"$out/sysop/sample_upload"
{ byte 2; cat "$board/node1/EXITINFO.BBS"; byte 0; ext 18; printf '\t\t\tYsecret\t\x1bY'; ext 35; } \
  >"$out/sysop/sample_editor_hangup"
{ byte 0; byte 0; ext 81 81 81 73 38; } >"$out/sysop/local_lock_out"
v="O'Br;en \$(rm)x"
{ byte 8; word 241; byte 14; byte 14; printf '%s' "$v"; word 507; byte 14; byte 14; printf '%s' "$v"
  byte 2; field 0 "echo '*F;*L'"; field 1 'x "@NAME@" *F'; ext 104 105; } >"$out/sysop/finding-single_quotes"
{ byte 8; word 241; byte 14; byte 14; printf '%s' "$v"; word 507; byte 14; byte 14; printf '%s' "$v"
  byte 1; field 2 'echo a\*L "b\@HANDLE@"'; ext 106; } >"$out/sysop/finding-backslash_before_code"

# Node messages (see fuzz_node_message.cpp): the node, the flags (remote,
# read-only, there; the directory's form), the sysop's share of the keys,
# the keys, then the file: each form of the directory, a read-only file,
# a directory of the input, and the sample board's ANSI art as a message.
for form in 0 1 2 3 4 5; do
  { byte 2; byte $((5 + form * 8)); byte 1; byte 3; printf 'abc'; printf 'Hi\r\nSecond line\r\n'; } \
    >"$out/node_message/form$form"
done
{ byte 3; byte 7; byte 0; byte 0; printf 'read-only'; } >"$out/node_message/read_only"
{ byte 1; byte 52; byte 9; printf 'C:\\RA\\SEM'; byte 1; printf 'x'; printf 'message'; } \
  >"$out/node_message/own_path"
{ byte 12; byte 5; byte 2; byte 4; ext 59; printf 'zz'; cat "$bg"; } >"$out/node_message/art_hot_key"
# Node state records (see fuzz_node_state.cpp): a node with a caller, an
# ended one, a quote left open, fields missing.
printf 'node=2 pid=4711 line=telnet state=on caller="Joe \\"Ace\\" Caller" location="Zevrun" start=1798187587 left=3540 idle=12 doing="page 2" ending="" keys="/run/zevlc/node2.keys" updated=1798187647\n' \
  >"$out/node_state/on"
printf 'node=3 pid=1 line=local state=ended caller="" location="" start=0 left=-5 idle=0 doing="ending time up" ending="time up, exit 0" keys="" updated=5\n' \
  >"$out/node_state/ended"
printf 'node=1 pid=2 state=on caller="open\n' >"$out/node_state/open_quote"
printf 'node=1 pid=2\n' >"$out/node_state/missing"
# Hosts' drop files (see fuzz_dropfile.cpp): byte 0 the kind (0 DOOR32.SYS,
# 1 DOOR.SYS, 2 DORINFO1.DEF, 3 BBSDEV.DRP, 4 EXITINFO.BBS, 5 a QuickBBS
# EXITINFO.BBS with DORINFO1.DEF after it), then the file: good ones as
# hosts write them, and ones with a bad field, cut short or in another
# layout.
d="$out/dropfile"
zeros() { head -c "$1" /dev/zero; }
door32() { printf '%s\r\n' "$@"; }
{ byte 0; door32 2 -1 115200 zevtrial 1 'Zev Tester' zevtest 100 546 1 1; } >"$d/door32_stdio"
{ byte 0; door32 2 7 38400 x 3 'Ann Smith' '' 20 32767 0 2; } >"$d/door32_socket"
{ byte 0; door32 2 abc 38400 x 3 'Ann Smith' ann 20 60 1 2; } >"$d/door32_bad_handle"
{ byte 0; door32 0 0 0 x 1 A; } >"$d/door32_short"
doorsys() { for n in $(seq 1 52); do
  case $n in 1) v=COM1: ;; 2) v=19200 ;; 4) v=3 ;; 10) v='Ann Smith' ;; 11) v=Zevrun ;;
    15) v=40 ;; 19) v=45 ;; 20) v=${1:-GR} ;; 21) v=23 ;; 36) v=annie ;; *) v=0 ;; esac
  printf '%s\r\n' "$v"; done; }
{ byte 1; doorsys; } >"$d/doorsys"
{ byte 1; doorsys RIP; } >"$d/doorsys_bad_graphics"
{ byte 1; doorsys | head -n 30; } >"$d/doorsys_short"
dorinfo() { printf 'MY BBS\nSYSOP\n\n%s\n38400 BAUD,N,8,1\n0\nTEST\nUSER\nTESTVILLE, CA\n1\n50\n%s\n' "$1" "$2"; }
{ byte 2; dorinfo COM1 239; } >"$d/dorinfo"
{ byte 2; dorinfo COM0 -3; } >"$d/dorinfo_bad_minutes"
bbsdev() { printf '%s\r\n' 1.0 "$1" "$2" 'ZevÃ¼' key 80 25 Y N 0 "$3" UTF-8 en soft Board op "$4" 2 N; }
{ byte 3; bbsdev socket 5 2025-01-03T10:00:00Z 20; } >"$d/bbsdev_socket"
{ byte 3; bbsdev stdio '' 2025-01-03T10:00:00.5+01:00 sysop; } >"$d/bbsdev_stdio"
{ byte 3; bbsdev uart 3F8 2025-01-03T10:00:00Z 20; } >"$d/bbsdev_bad_comm"
{ byte 3; printf '1.0\r\nlocal\r\n\r\nZ\xffv\r\n'; } >"$d/bbsdev_not_utf8"
# The QuickBBS layout as Synchronet fills it: speed, name, location,
# level, the level's minutes.
quickbbs() { byte 0; byte 150; zeros 239; byte ${#1}; printf '%s' "$1"; zeros $((35 - ${#1}));
  byte 13; printf 'Testville, CA'; zeros 82; word 50; zeros 60; word 240; zeros 466; }
{ byte 4; quickbbs 'Test User'; } >"$d/quickbbs"
{ byte 4; quickbbs ''; } >"$d/quickbbs_no_name"
{ byte 5; quickbbs 'Test User'; dorinfo COM1 239; } >"$d/quickbbs_dorinfo"
{ byte 5; quickbbs 'Test User'; dorinfo COM1 x; } >"$d/quickbbs_bad_dorinfo"
{ byte 4; zeros 2363; } >"$d/remoteaccess"
{ byte 4; zeros 904; } >"$d/neither_layout"
echo "seeds in $out"
