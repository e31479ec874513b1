#!/usr/bin/env bash
# The programs themselves on a file system whose reads fail part-way: a FUSE
# mirror of example data (fuse_mirror.py here) whose reads of one file fail
# with EIO past an offset. A failed read stops a training run with status 1
# and leaves the epochs before it complete, a prediction writes no table,
# quorin-eval fails; each message names the file, the line the reading had
# reached and the system's reason. Exits 77 (skipped) where FUSE cannot mount.
# Needs QUORIN_BUILD, the build directory holding quorin3 (and quorin-eval,
# which is tested when it was built).
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${QUORIN_BUILD:?QUORIN_BUILD must name the build directory}
WORK=$(mktemp -d)
mirror=
cleanup() {
  [ -n "$mirror" ] && unmount_mirror
  rm -rf "$WORK"
}
trap cleanup EXIT
skip() {
  echo "SKIP: $1"
  exit 77
}

python=
for candidate in /usr/bin/python3 python3; do
  if "$candidate" -c 'import importlib.util as u, sys; sys.exit(not (u.find_spec("fusepy") or u.find_spec("fuse")))' \
    2>/dev/null; then
    python=$candidate
    break
  fi
done
[ -n "$python" ] || skip "no python3 with fusepy (Debian package python3-fusepy)"
[ -e /dev/fuse ] || skip "/dev/fuse is missing"
command -v fusermount >/dev/null || command -v fusermount3 >/dev/null || skip "fusermount is missing (Debian package fuse3)"

# The example data the mirror shows: a training list of "1ii7A" ten times
# (the first data set) or once, the test list "1a8oA", the bundled weights,
# and a prediction table with its sec.dat for quorin-eval.
src=$WORK/src
mkdir -p "$src/data/bin" "$src/weights" "$src/eval" "$WORK/mnt"
for id in 1ii7A 1a8oA; do cp -r "$top/examples/data/$id" "$src/data/$id"; done
cp "$top/examples/weights/quorin3.wgt" "$src/weights/"
cp "$top/tests/fixtures/predictions/quorin3/1a8oA.table" "$src/eval/table"
cp "$top/examples/data/1a8oA/sec.dat" "$src/eval/sec.dat"
echo 1a8oA >"$src/data/bin/list_test625"
lists() { for _ in $(seq "$1"); do echo 1ii7A; done >"$src/data/bin/list_train5527"; }

# mount_mirror [NAME:OFFSET[:SPARED]]...: the mirror at $WORK/mnt with those faults.
mount_mirror() {
  local args=()
  for fault in "$@"; do args+=(--fail "$fault"); done
  "$python" "$here/fuse_mirror.py" "$src" "$WORK/mnt" "${args[@]}" 2>"$WORK/mirror.log" &
  mirror=$!
  for _ in $(seq 100); do
    [ -e "$WORK/mnt/weights" ] && return 0
    kill -0 "$mirror" 2>/dev/null || break
    sleep 0.1
  done
  unmount_mirror
  return 1
}
unmount_mirror() {
  fusermount -u "$WORK/mnt" 2>/dev/null || fusermount3 -u "$WORK/mnt" 2>/dev/null || umount "$WORK/mnt" 2>/dev/null
  kill "$mirror" 2>/dev/null
  wait "$mirror" 2>/dev/null
  mirror=
}

mount_mirror || skip "FUSE cannot mount here: $(tail -n 1 "$WORK/mirror.log")"
unmount_mirror

# shellcheck source=../tools/testlib.sh
. "$top/tests/tools/testlib.sh"
# line_at FILE OFFSET: the line (from 1) that the byte at OFFSET stands on.
line_at() { echo $(($(head -c "$2" "$1" | tr -cd '\n' | wc -c) + 1)); }
empty_dir() { [ -z "$(ls -A "$1")" ]; }

# train FAULT: a training run of 3 epochs on the mirror, with the fault.
train() {
  rm -rf "$WORK/out" && mkdir -p "$WORK/out/test_rst\$O\$" "$WORK/out/WGT\$O\$"
  mount_mirror "$1" || problems+=("the mirror did not mount")
  (cd "$WORK" && env QUORIN_DATA_ROOT=mnt/data QUORIN_TRAIN_OUT_ROOT=out QUORIN_NEPOCH=3 OMP_NUM_THREADS=2 \
    "$build/quorin3" train t >"$WORK/stdout" 2>"$WORK/stderr")
  status=$?
  unmount_mirror
}

# predict FAULT: a prediction of 1a8oA on the mirror, the table outside it.
predict() {
  rm -f "$WORK/table"
  mount_mirror "$1" || problems+=("the mirror did not mount")
  (cd "$WORK/mnt/data/1a8oA" && "$build/quorin3" "$WORK/mnt/weights/quorin3.wgt" "$WORK/table" \
    >"$WORK/stdout" 2>"$WORK/stderr")
  status=$?
  unmount_mirror
}

# "1ii7A\n" ten times: the read fails four bytes into line 7, before any epoch.
begin "training list"
lists 10
train "list_train5527:40"
check "status $status, not 1" [ "$status" -eq 1 ]
check "the message names the list and line 7" \
  contains "$WORK/stderr" "mnt/data/bin/list_train5527:7: cannot read: Input/output error; training stopped"
check "an epoch was trained" lacks "$WORK/stdout" "Repeat1"
check "outputs were written" empty_dir "$WORK/out/test_rst\$O\$"
end

# profw of the training protein read whole twice (epoch 1), then failing.
begin "training protein file in epoch 2"
lists 1
train "1ii7A/profw:100:2"
check "status $status, not 1" [ "$status" -eq 1 ]
check "the message names the file and the line" \
  contains "$WORK/stderr" "epoch 2: mnt/data/1ii7A/profw:$(line_at "$src/data/1ii7A/profw" 100): cannot read: Input/output error; training stopped (the outputs of epochs 1 to 1 are complete)"
check "epoch 1 was not written" [ -s "$WORK/out/test_rst\$O\$/t1" ]
check "epoch 1's snapshot is not complete" [ "$(wc -l <"$WORK/out/WGT\$O\$/t1")" -eq 161970 ]
check "epoch 2's result was written" absent "$WORK/out/test_rst\$O\$/t2"
check "epoch 2's snapshot was written" absent "$WORK/out/WGT\$O\$/t2"
check "epoch 2 got past its first pass" lacks "$WORK/stdout" "Repeat2"
end

begin "profile file in a prediction"
predict "1a8oA/mtx:2000"
check "status $status, not 1" [ "$status" -eq 1 ]
check "the message names mtx, the line and the reason" \
  contains "$WORK/stderr" "cannot predict: mtx:$(line_at "$src/data/1a8oA/mtx" 2000): cannot read: Input/output error"
check "a table was written" absent "$WORK/table"
end

begin "weight file"
predict "weights/quorin3.wgt:100000"
check "status $status, not 1" [ "$status" -eq 1 ]
check "the message names the weight file and the line" \
  contains "$WORK/stderr" "mnt/weights/quorin3.wgt:$(line_at "$src/weights/quorin3.wgt" 100000): cannot read: Input/output error"
check "a table was written" absent "$WORK/table"
end

if [ -x "$build/quorin-eval" ]; then
  begin "quorin-eval"
  mount_mirror "eval/table:500" || problems+=("the mirror did not mount")
  "$build/quorin-eval" "$WORK/mnt/eval/table" "$WORK/mnt/eval/sec.dat" >"$WORK/stdout" 2>"$WORK/stderr"
  status=$?
  unmount_mirror
  check "status $status, not a failure" [ "$status" -ne 0 ]
  check "the message names the table, the line and the reason" \
    contains "$WORK/stderr" "mnt/eval/table:$(line_at "$src/eval/table" 500): cannot read: Input/output error"
  end
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
