#!/usr/bin/env bash
# The viewer end to end: files drawn by make-sample are decoded by the module and
# written by graphfile-view, and each PNG is compared byte for byte with the one that
# make-sample writes from the picture itself. Then --info, --root, --log and the error
# cases. Run by CTest:
#   viewer_test.sh EMULATOR VIEWER SAMPLER SAMPLE WORKDIR
# EMULATOR is empty for native programs, "wine" for Windows ones. Every path handed to
# the programs is relative to WORKDIR, so that it means the same under Wine.
set -uo pipefail
emulator=$1 viewer=$2 sampler=$3 sample=$4 work=$5
rm -rf "$work" && mkdir -p "$work/root" && cd "$work" || exit 2

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() { $emulator "$@"; }   # word-split on purpose: the emulator may be empty
# expect_exit CODE PATTERN COMMAND...: the exit code and a pattern in stdout+stderr.
expect_exit() {
  local want=$1 pattern=$2; shift 2
  local out rc
  out=$(run "$@" 2>&1); rc=$?
  [ "$rc" -eq "$want" ] || fail "exit $rc, not $want: $* :: $out"
  grep -Eq -- "$pattern" <<<"$out" || fail "no '$pattern' in the output of $*: $out"
}

# The committed sample is what the generator draws today.
run "$sampler" drawn.tga || fail "make-sample drawn.tga"
cmp -s drawn.tga "$sample" || fail "make-sample no longer draws $sample"
cp "$sample" sample.tga

# file | generator options | viewer options | options of the expected PNG
cases=(
  "sample.tga|-|           |--expect colour"
  "sample.tga|-|--565      |--expect 565"
  "sample.tga|-|--alpha    |--expect alpha"
  "d32-raw-top.tga|--depth 32 --raw --top-first|          |--depth 32 --expect colour"
  "d32-raw-top.tga|--depth 32 --raw --top-first|--alpha   |--depth 32 --expect alpha"
  "d32-rle.tga|--depth 32                      |--alpha   |--depth 32 --expect alpha"
  "d16-rle-top.tga|--depth 16 --top-first      |--565     |--depth 16 --expect 565"
  "d16-rle-top.tga|--depth 16 --top-first      |          |--depth 16 --expect colour"
  "d15-raw.tga|--depth 15 --raw                |          |--depth 15 --expect colour"
)
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r file make view expect <<<"$c"
  n=$((n + 1))
  if [ "$make" != "-" ]; then
    # shellcheck disable=SC2086
    run "$sampler" $make "$file" || { fail "make-sample $make $file"; continue; }
  fi
  # shellcheck disable=SC2086
  run "$sampler" $expect "want$n.png" || { fail "make-sample $expect"; continue; }
  # shellcheck disable=SC2086
  out=$(run "$viewer" $view "$file" "got$n.png" 2>&1) || { fail "graphfile-view $view $file: $out"; continue; }
  cmp -s "want$n.png" "got$n.png" || fail "graphfile-view $view $file: the PNG differs from want$n.png"
done

# --root: a name found only under the root directory.
cp sample.tga root/rooted.tga
run "$sampler" --expect colour want-root.png
expect_exit 0 "rooted.tga: 96 x 64" "$viewer" --root root rooted.tga got-root.png
cmp -s want-root.png got-root.png || fail "--root: the PNG differs"

# --info reads the header itself; OUT.png is optional with it.
expect_exit 0 "width +96" "$viewer" --info sample.tga
expect_exit 0 "image type +10 \(true-colour, run-length encoded\)" "$viewer" --info sample.tga
expect_exit 0 "depth +24 bits" "$viewer" --info sample.tga
expect_exit 0 "descriptor +0x28: 8 alpha bits, top row first, left to right" \
  "$viewer" --info d32-raw-top.tga
expect_exit 0 "height +64" "$viewer" --info --root root rooted.tga info.png
[ -f info.png ] || fail "--info with OUT.png wrote no PNG"

# --log and --level: the log is created (the module reports nothing on this road).
expect_exit 0 "96 x 64" "$viewer" --log view.log --level 50 sample.tga logged.png
[ -f view.log ] || fail "--log: no log file"
[ -s view.log ] && fail "--log: unexpected lines: $(cat view.log)"

# Errors: a clear message and a non-zero exit.
expect_exit 1 "cannot read 'missing.tga'" "$viewer" missing.tga x.png
expect_exit 1 "under the root directory 'root'" "$viewer" --root root missing.tga x.png
run "$sampler" --type 3 grey.tga
expect_exit 1 "the module rejects 'grey.tga': image type 3" "$viewer" grey.tga x.png
printf 'not an image' > short.tga
expect_exit 1 "too short for a TGA header" "$viewer" --info short.tga
expect_exit 1 "holds no pixels|rejects|too large" "$viewer" short.tga x.png
expect_exit 3 "cannot load the module 'no-such-module'" "$viewer" --module no-such-module sample.tga x.png
other=libz.so.1   # a library that loads but is no module
[ -n "$emulator" ] && other=kernel32.dll
expect_exit 3 "'$other' is not the graphfile module" "$viewer" --module "$other" sample.tga x.png
expect_exit 1 "cannot write 'no-such-dir/x.png'" "$viewer" sample.tga no-such-dir/x.png
expect_exit 0 "^usage: graphfile-view" "$viewer" --help
expect_exit 2 "usage:" "$viewer"
expect_exit 2 "usage:" "$viewer" sample.tga
expect_exit 2 "unknown option '--bogus'" "$viewer" --bogus sample.tga x.png
expect_exit 2 "--level needs a whole number" "$viewer" --level high sample.tga x.png
[ -e x.png ] && fail "a failed run left x.png behind"

echo "viewer: $n decodes compared, $failures failure(s)"
[ "$failures" -eq 0 ]
