#!/usr/bin/env bash
# Writes starting corpora for fuzz_settings, fuzz_records and fuzz_editor
# from the sample board and the ANSI fixtures, into DIR/settings,
# DIR/records and DIR/editor (default build-fuzz/corpus). Corpora stay out
# of git.
#   tests/fuzz/seeds.sh [DIR]
#   build-fuzz/fuzz_settings -max_total_time=60 -max_len=12288 -len_control=0 DIR/settings
#   build-fuzz/fuzz_records -max_total_time=60 -max_len=16384 -len_control=0 DIR/records
#   build-fuzz/fuzz_editor -max_total_time=60 -max_len=4096 -len_control=0 DIR/editor
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
out="${1:-$src/build-fuzz/corpus}"
board="$src/examples/board"
ansi="$src/../shared/fixtures/ansi"
mkdir -p "$out/settings" "$out/records" "$out/editor"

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
if [ -d "$ansi" ]; then
  for f in "$ansi"/*/*.ans; do
    { byte 2; cat "$f"; } >"$out/records/text_$(basename "$f" .ans)"
    cp "$f" "$out/settings/ans_$(basename "$f" .ans)"
  done
fi
# The editor: the sound caller walked with Tab and saved, its password and
# flags window opened, and the sample board's drop file as it is.
tab=$'\t'
{ byte 1; for _ in $(seq 46); do printf '%s' "$tab"; done; printf '\x1bY'; } >"$out/editor/walk"
{ byte 1; printf '\t\t\tYsecret\t'; for _ in $(seq 27); do printf '%s' "$tab"; done; printf '\rYNPPy\x1b\x1bY'; } \
  >"$out/editor/password_flags"
{ byte 0; cat "$board/node1/EXITINFO.BBS"; printf '\x00\x0f\x00\x0f7\t\x1bN'; } >"$out/editor/sample"
echo "seeds in $out/settings, $out/records and $out/editor"
