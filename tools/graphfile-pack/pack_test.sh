#!/usr/bin/env bash
# graphfile-pack end to end: every verb, the exit codes, the refusals of extraction, a
# hostile archive, overlapping chains, an edit cut short and its repair, and the
# reproducible pack, whose digest is the same for the Linux and the Win32 build.
# Run by CTest:
#   pack_test.sh EMULATOR PACK FIXTURE DATADIR WORKDIR [VIEWER SAMPLE.tga]
# With VIEWER, the sample is also packed and decoded out of the pack by the viewer.
# EMULATOR is empty for native programs, "wine" for Windows ones. Every path handed to
# the programs is relative to WORKDIR, so that it means the same under Wine.
set -uo pipefail
emulator=$1 pack=$2 fixture=$3 data=$4 work=$5 viewer=${6:-} sample=${7:-}
rm -rf "$work" && mkdir -p "$work/tmp" && cd "$work" || exit 2
export TMPDIR=$PWD/tmp   # the POSIX layer's temporary folder, for the repair case
unset SOURCE_DATE_EPOCH

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() { $emulator "$@"; }   # word-split on purpose: the emulator may be empty
# expect CODE PATTERN COMMAND...: the exit code and an extended regexp in stdout+stderr.
expect() {
  local want=$1 pattern=$2; shift 2
  local out rc
  out=$(run "$@" 2>&1); rc=$?
  out=${out//$'\r'/}
  [ "$rc" -eq "$want" ] || fail "exit $rc, not $want: $* :: $out"
  grep -Eq -- "$pattern" <<<"$out" || fail "no '$pattern' in the output of $*: $out"
}
# Output without the carriage returns of Windows programs.
out() { run "$@" 2>/dev/null | tr -d '\r'; }

# A small tree with deterministic content: text, bytes that do not compress, an empty
# file, a member of exactly two blocks and one byte.
mkdir -p src/big src/img src/.hidden
printf 'hello, archive\n' > src/readme.txt
: > src/empty.dat
yes 'a line of packed text' | head -c 300000 > src/big/log.txt
LC_ALL=C awk 'BEGIN { x = 12345; for (i = 0; i < 70000; i++) {
  x = (x * 1103515245 + 12345) % 2147483648; printf "%c", int(x / 65536) % 256 } }' \
  > src/big/noise.bin
head -c 131073 src/big/log.txt > src/img/two-blocks.raw
printf 'dot\n' > src/.hidden/x.txt
# A folder's leading dot goes, as AddFile names members: ".hidden" becomes "hidden".
names='hidden\x.txt
big\log.txt
big\noise.bin
empty.dat
img\two-blocks.raw
readme.txt'
T=2025-01-15T08:30:00Z

# ---- create, list, reproducible -----------------------------------------------------
expect 0 "" "$pack" create out.nqa src --mtime "$T" -j 4
[ "$(out "$pack" list out.nqa)" = "$names" ] || fail "list: $(out "$pack" list out.nqa)"
err=$(run "$pack" create quiet.nqa src --mtime "$T" 2>&1 >/dev/null | tr -d '\r')
[ -z "$err" ] || fail "create is not quiet off a terminal: $err"
run "$pack" create j1.nqa src --mtime "$T" -j 1 || fail "create -j 1"
cmp -s out.nqa j1.nqa || fail "-j 4 and -j 1 differ"
touch src/readme.txt src/big/log.txt   # the files' own times do not count with a fixed time
SOURCE_DATE_EPOCH=1736929800 run "$pack" create epoch.nqa src || fail "create with SOURCE_DATE_EPOCH"
cmp -s out.nqa epoch.nqa || fail "SOURCE_DATE_EPOCH gives another archive than --mtime"
run "$pack" create at.nqa src --mtime @1736929800 -j 3 || fail "create --mtime @SECONDS"
cmp -s out.nqa at.nqa || fail "--mtime @SECONDS gives another archive"
digest=$(md5sum out.nqa | cut -d' ' -f1)
[ "$digest" = "$(cat "$data/reproducible.md5")" ] ||
  fail "the reproducible pack's digest is $digest, not $(cat "$data/reproducible.md5")"

expect 0 "^ +15 +[0-9]+ +[0-9.]+%  2025-01-15T08:30:00Z  [0-9a-f]{32}  readme.txt" \
  "$pack" list -l out.nqa
expect 0 " 0 +0 +0.0%  2025-01-15T08:30:00Z  d41d8cd98f00b204e9800998ecf8427e  empty.dat" \
  "$pack" list -l out.nqa
expect 0 '^\{"name":"big\\\\log.txt","size":300000,"stored":[0-9]+,"ratio":0\.[0-9]+,"time":"2025-01-15T08:30:00Z","md5":"[0-9a-f]{32}"\}' \
  "$pack" list --json out.nqa 'big\*.txt'
# Every line of --json is valid JSON, a name in UTF-8 (Linux) or in the ANSI code page
# (Windows) alike, and the name reads back.
mkdir -p named/sub && printf 'n' > "named/sub/caf$(printf '\303\251').txt"
run "$pack" create named.nqa named || fail "create named.nqa"
if command -v python3 >/dev/null; then
  json=$(out "$pack" list --json named.nqa)
  python3 -c 'import json, sys
for line in sys.stdin:
    assert json.loads(line)["name"] == "sub\\caf\u00e9.txt", line' <<<"$json" ||
    fail "--json: $json"
fi
[ "$(out "$pack" list out.nqa '*.txt')" = 'hidden\x.txt
big\log.txt
readme.txt' ] || fail "list with a glob: $(out "$pack" list out.nqa '*.txt')"
expect 1 "no member matches 'nothing\*'" "$pack" list out.nqa 'nothing*'

# ---- extract, cat ----------------------------------------------------------------------
expect 0 "" "$pack" extract out.nqa -C x -j 3
for f in readme.txt empty.dat big/log.txt big/noise.bin img/two-blocks.raw; do
  cmp -s "src/$f" "x/$f" || fail "extract: x/$f differs"
done
cmp -s src/.hidden/x.txt x/hidden/x.txt || fail "extract: x/hidden/x.txt differs"
expect 1 "exists \(--overwrite replaces it\)" "$pack" extract out.nqa -C x readme.txt
printf 'changed' > x/readme.txt
expect 0 "" "$pack" extract out.nqa -C x --overwrite -j 1 readme.txt
cmp -s src/readme.txt x/readme.txt || fail "--overwrite did not replace readme.txt"
expect 0 "" "$pack" extract out.nqa -C y '*.txt' 'img/TWO-BLOCKS.RAW'
[ -f y/readme.txt ] && [ -f y/big/log.txt ] && [ -f y/img/two-blocks.raw ] &&
  [ ! -e y/big/noise.bin ] || fail "extract by glob and name took the wrong members"
expect 1 "no member matches 'missing.txt'" "$pack" extract out.nqa -C y missing.txt
run "$pack" cat out.nqa 'big\noise.bin' > cat.bin || fail "cat"
cmp -s src/big/noise.bin cat.bin || fail "cat: the bytes differ"
expect 1 "no member 'none'" "$pack" cat out.nqa none
run "$pack" cat out.nqa 'BIG/noise.bin' > cat2.bin || fail "cat with '/' and another case"
cmp -s src/big/noise.bin cat2.bin || fail "cat by 'BIG/noise.bin': the bytes differ"

# ---- verify, and a damaged payload ----------------------------------------------------
expect 0 "7 checked, 7 passed, 0 failed, 0 not checked" "$pack" verify out.nqa
expect 0 "1 checked, 1 passed" "$pack" verify out.nqa readme.txt
expect 1 "FAILED  nosuch: no such member" "$pack" verify out.nqa readme.txt nosuch
expect 1 "1 checked, 1 passed, 1 failed" "$pack" verify out.nqa readme.txt nosuch
cp out.nqa bad.nqa
# The first member's first payload starts 16 bytes into the data area (after 23 slots).
at=$((40 + 64 * 23 + 16 + 8))
b=$(od -An -tu1 -j "$at" -N1 bad.nqa | tr -d ' ')
printf "\\$(printf %03o $((255 - b)))" | dd of=bad.nqa bs=1 seek="$at" conv=notrunc 2>/dev/null
expect 1 "FAILED  hidden\\\\x\.txt: its MD5 digest does not match" "$pack" verify bad.nqa
expect 1 "1 failed" "$pack" verify bad.nqa
expect 1 "cannot be read whole: the data is damaged" "$pack" extract bad.nqa -C bad 'hidden\x.txt'
[ -e 'bad/hidden/x.txt' ] && fail "a damaged member left a file behind"

# ---- add, copy, info ------------------------------------------------------------------
printf 'more\n' > extra.txt
expect 0 "" "$pack" add out.nqa extra.txt --dir more/stuff --mtime "$T"
expect 0 '^more\\stuff\\extra.txt$' "$pack" list out.nqa
expect 1 "a member of that name exists \(member 'more\\\\stuff\\\\extra.txt'\)" \
  "$pack" add out.nqa extra.txt --dir more/stuff
expect 0 "slots         23: 8 used, 15 free" "$pack" info out.nqa
expect 0 "unreferenced  0 bytes" "$pack" info out.nqa
expect 0 "base          0 \(a file of its own\)" "$pack" info out.nqa
expect 0 "" "$pack" copy out.nqa copied.nqa '*.txt' 'big\noise.bin'
[ "$(out "$pack" list copied.nqa)" = 'hidden\x.txt
big\log.txt
big\noise.bin
readme.txt
more\stuff\extra.txt' ] || fail "copy: $(out "$pack" list copied.nqa)"
expect 0 "0 failed" "$pack" verify copied.nqa
expect 1 "cannot copy 'readme.txt': a member of that name is in 'copied.nqa'" \
  "$pack" copy out.nqa copied.nqa readme.txt
expect 1 "no member matches 'nothing\*'" "$pack" copy out.nqa none.nqa 'nothing*'
[ -e none.nqa ] && fail "copy with nothing selected made its destination"
expect 0 "" "$pack" create sized.nqa src/readme.txt --slots 3 --flag 7
expect 0 "flag          7" "$pack" info sized.nqa
expect 0 "slots         3: 2 used, 1 free" "$pack" info sized.nqa
expect 1 "need 7 slots, --slots gives 3" "$pack" create toosmall.nqa src --slots 3
expect 0 "" "$pack" create filtered.nqa src --exclude '.hidden' --exclude '*.bin' --include '*.txt' --include '*.dat'
[ "$(out "$pack" list filtered.nqa)" = 'big\log.txt
empty.dat
readme.txt' ] || fail "--include/--exclude: $(out "$pack" list filtered.nqa)"

# A file whose own name starts with a dot at the top of a walk could never be looked up.
mkdir -p dotdir && printf 'x' > dotdir/.top && printf 'y' > dotdir/seen.txt
expect 1 "dotdir.\.top: the member name could not be looked up .*\(member '\.top'\)" \
  "$pack" create dots.nqa dotdir
[ "$(out "$pack" list dots.nqa)" = 'seen.txt' ] || fail "dots.nqa: $(out "$pack" list dots.nqa)"

# ---- embedded in a host file ----------------------------------------------------------
head -c 1000 src/big/log.txt > host.bin
expect 0 "" "$pack" create emb.bin --embed host.bin src --mtime "$T"
cmp -s -n 1000 host.bin emb.bin || fail "--embed changed the host's bytes"
expect 0 "base          1000 \(inside a host file, with its trailer\)" "$pack" info emb.bin
[ "$(out "$pack" list emb.bin)" = "$names" ] || fail "list of the embedded archive"
expect 0 "" "$pack" extract emb.bin -C e 'big\noise.bin'
cmp -s src/big/noise.bin e/big/noise.bin || fail "extract from the embedded archive"
expect 0 "" "$pack" add emb.bin extra.txt
expect 0 "0 failed" "$pack" verify emb.bin

# ---- a hostile archive: names that must not leave the target --------------------------
run "$fixture" hostile hostile.nqa src/readme.txt || fail "pack_fixture hostile"
mkdir -p h outside
if [ -z "$emulator" ]; then
  ln -s ../outside h/link    # a link inside the target that leads out of it
fi
out=$(run "$pack" extract hostile.nqa -C h 2>&1); rc=$?; out=${out//$'\r'/}
[ "$rc" -eq 1 ] || fail "hostile extract exited $rc: $out"
for want in "'\.\.\\\\evil\.txt' refused: a '\.\.' element" \
            "'a/\.\./\.\./evil2\.txt' refused: a '\.\.' element" \
            "'/abs\.txt' refused: an absolute name" \
            "'\\\\\\\\srv\\\\share\\\\unc\.txt' refused: a UNC name" \
            "'C:\\\\drive\.txt' refused: a drive letter" \
            "'C:rel\.txt' refused: a drive letter" \
            "'CON' refused: the device name 'CON'" \
            "'sub\\\\nul\.txt' refused: the device name 'nul'" \
            "'lpt1\.log' refused: the device name 'lpt1'" \
            "'dots\\\\\.\.\.\\\\x\.txt' refused: an element of only dots and spaces"; do
  grep -Eq -- "$want" <<<"$out" || fail "hostile: no \"$want\" in: $out"
done
if [ -z "$emulator" ]; then
  grep -Eq "'h.link' is a symbolic link" <<<"$out" || fail "hostile: the link was climbed: $out"
fi
cmp -s src/readme.txt h/ok.txt || fail "hostile: ok.txt was not extracted"
[ -z "$(ls outside)" ] || fail "hostile: something was written outside: $(ls outside)"
for f in evil.txt evil2.txt ../evil.txt ../evil2.txt /abs.txt; do
  [ -e "$f" ] && fail "hostile: $f was written"
done
# Under Wine there is no link (Wine shows Unix links as what they lead to), so
# link\through.txt is an ordinary member there.
files=1
[ -n "$emulator" ] && files=2
[ "$(find h -type f | wc -l)" -eq "$files" ] || fail "hostile: more than ok.txt: $(find h -type f)"

# Forty members whose entries all name one member's blocks: warned about and capped.
run "$fixture" overlap overlap.nqa src/big/log.txt 40 || fail "pack_fixture overlap"
out=$(run "$pack" extract overlap.nqa -C o 2>&1); rc=$?; out=${out//$'\r'/}
[ "$rc" -eq 1 ] || fail "overlap extract exited $rc"
grep -q "warning: overlap.nqa: member 'dup0' shares blocks with other members" <<<"$out" ||
  fail "overlap: no warning: $out"
grep -q "not extracted: the output would pass the 300000 bytes" <<<"$out" ||
  fail "overlap: no cap: $out"
grep -q "warning: overlap.nqa: 41 members share blocks with others in all" <<<"$out" &&
  grep -q "overlap.nqa: 40 members in all not extracted" <<<"$out" ||
  fail "overlap: no counts: $out"
[ "$(wc -l <<<"$out")" -le 24 ] || fail "overlap: a line for every member: $out"
total=$(cat o/* 2>/dev/null | wc -c)
[ "$total" -le 300000 ] || fail "overlap: $total bytes written for 300000 bytes of blocks"

# A chain that names its own block again: refused before a byte is written, since a
# reader would deliver that block over and over before it finds out.
run "$fixture" loop loop.nqa src/big/log.txt || fail "pack_fixture loop"
expect 1 "member 'loop.bin' not extracted: its chain of blocks is broken" \
  "$pack" extract loop.nqa -C lp
cmp -s src/big/log.txt lp/ok.bin || fail "loop: ok.bin was not extracted"
[ -e lp/loop.bin ] && fail "loop: loop.bin was written"
expect 1 "FAILED  loop.bin" "$pack" verify loop.nqa

# ---- an edit cut short, and its repair ------------------------------------------------
run "$pack" create crashed.nqa src/readme.txt --mtime "$T" || fail "create crashed.nqa"
run "$fixture" crash crashed.nqa src/big/log.txt extra.txt || fail "pack_fixture crash"
expect 1 "has no file list.*'graphfile-pack repair' restores it" "$pack" list crashed.nqa
expect 0 "repaired: .*3 names restored" "$pack" repair crashed.nqa
[ "$(out "$pack" list crashed.nqa)" = 'readme.txt
log.txt
extra.txt' ] || fail "repair: $(out "$pack" list crashed.nqa)"
expect 0 "4 checked, 4 passed, 0 failed, 0 not checked" "$pack" verify crashed.nqa
expect 0 "nothing to repair" "$pack" repair crashed.nqa

# The header's size out of step with the file, plain and embedded: the file grown
# for room ahead (header not yet rewritten), or cut at the end (header not yet
# rewritten). Both refuse to open; the repair cuts the unreferenced bytes and sets the
# size, which gives back exactly the finished archive, with no temporary list needed.
for arch in j1.nqa emb.bin; do
  for state in "grow 70000" "header 70000" "grow 3" "header 1"; do
    cp "$arch" step.bin
    set -- $state
    run "$fixture" "$1" step.bin "$2" || fail "pack_fixture $state $arch"
    expect 1 "header's size \([0-9]+ bytes\) does not match the file .*an edit was cut short" \
      "$pack" list step.bin
    expect 0 "repaired: " "$pack" repair step.bin
    cmp -s "$arch" step.bin || fail "repair after '$state' of $arch did not give back the archive"
  done
done
# An edit stopped after it had taken room: the list is missing and the size is wrong.
run "$pack" create grown.nqa src/readme.txt --mtime "$T" || fail "create grown.nqa"
run "$fixture" crash grown.nqa src/big/noise.bin || fail "pack_fixture crash grown.nqa"
run "$fixture" grow grown.nqa 1000000 || fail "pack_fixture grow grown.nqa"
expect 1 "does not match the file" "$pack" list grown.nqa
expect 0 "repaired: archive size [0-9]+ set to [0-9]+ bytes, [0-9]+ unreferenced bytes cut off the end, 2 names restored" \
  "$pack" repair grown.nqa
expect 0 "unreferenced  0 bytes" "$pack" info grown.nqa
expect 0 "3 checked, 3 passed, 0 failed, 0 not checked" "$pack" verify grown.nqa
# A file cut short in a download has lost member data: refused, left as it was.
head -c $(($(wc -c < j1.nqa) / 2)) j1.nqa > cut.nqa && cp cut.nqa cut-before.nqa
expect 1 "and members' blocks lie outside the file: it was cut short" "$pack" list cut.nqa
expect 1 "blocks outside the file or a broken chain.*nothing was changed" "$pack" repair cut.nqa
cmp -s cut.nqa cut-before.nqa || fail "repair changed an archive it refused"

# ---- usage errors (2) and failures (1) ------------------------------------------------
expect 0 "^usage: graphfile-pack VERB" "$pack" --help
expect 0 "--mtime TIME" "$pack" create --help
expect 0 "^usage: graphfile-pack extract" "$pack" extract --help
for v in add list cat verify copy info repair; do
  expect 0 "^usage: graphfile-pack $v" "$pack" "$v" --help
done
expect 2 "no verb given" "$pack"
expect 2 "unknown verb 'pack'" "$pack" pack out.nqa
expect 2 "'create' needs more operands" "$pack" create
expect 2 "'cat' takes at most 2 operand" "$pack" cat out.nqa a b
expect 2 "'--slots' needs a whole number, not 'many'" "$pack" create n.nqa src --slots many
expect 2 "'list' takes no option '--bogus'" "$pack" list out.nqa --bogus
expect 2 "--mtime: 'yesterday' is not a time" "$pack" create n.nqa src --mtime yesterday
expect 2 "not in UTC" "$pack" create n.nqa src --mtime 2025-01-15T08:30:00+02:00
SOURCE_DATE_EPOCH=soon expect 2 "SOURCE_DATE_EPOCH: 'soon'" "$pack" create n.nqa src
expect 2 "-j needs a number of threads" "$pack" extract out.nqa -j 0
expect 2 "'-j' needs a value" "$pack" create n.nqa src -j
[ -e n.nqa ] && fail "a usage error left n.nqa behind"
expect 1 "missing.nqa: cannot open it: no such file" "$pack" list missing.nqa
expect 1 "readme.txt: not an archive" "$pack" info src/readme.txt
expect 1 "nope: no such file or folder" "$pack" create n.nqa nope
expect 1 "missing.nqa: cannot open the archive for writing" "$pack" add missing.nqa extra.txt

# ---- an image read out of a pack by the module (graphfile-view --archive) ------------
if [ -n "$viewer" ]; then
  mkdir -p art && cp "$sample" art/sample.tga
  run "$pack" create art.nqa art --dir images || fail "pack the sample"
  expect 0 "images.sample.tga: 96 x 64" "$viewer" --archive art.nqa 'images\sample.tga' packed.png
  run "$viewer" art/sample.tga disk.png >/dev/null || fail "viewer from disk"
  cmp -s packed.png disk.png || fail "the image out of the pack differs from the one on disk"
  expect 0 "96 x 64" "$viewer" --archive art.nqa 'IMAGES\SAMPLE.TGA' upper.png
  expect 1 "not on disk nor a member of the archive 'art.nqa'" \
    "$viewer" --archive art.nqa 'images/sample.tga' slash.png
  expect 1 "cannot mount 'art/sample.tga': no such file, or it is no archive" \
    "$viewer" --archive art/sample.tga 'images\sample.tga' x.png
  expect 2 "--info .* cannot look into an archive" "$viewer" --info --archive art.nqa x.tga
fi

echo "graphfile-pack: $failures failure(s)"
[ "$failures" -eq 0 ]
