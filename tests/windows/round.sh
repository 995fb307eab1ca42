#!/usr/bin/env bash
# A round of every command of the command line, run by the native build and by the Windows build under
# wine on the same inputs, each in a folder of its own: what each prints, its exit status and every file
# it leaves must be the same, byte for byte (PNG pictures by their pixels). Then each build reads and
# undoes the journals the other made. Then the rows that only Windows has: backslash and mixed separators,
# a Cyrillic name and argument, a read-only dump, and a reader of standard output that goes away.
#
#   tests/windows/round.sh NATIVE-CLI WINDOWS-CLI.exe WORK-FOLDER
# WINEPREFIX and WINEDEBUG come from the caller (ctest sets them to a prefix inside the build folder).
set -uo pipefail

native=$(realpath "$1")
windows=$(realpath "$2")
work=$3
umount "$work/wine/full" 2>/dev/null
rm -rf "$work"
mkdir -p "$work/native" "$work/wine" "$work/state"
work=$(realpath "$work")
# The native side keeps journals it cannot keep beside a dump in a folder of the round's own.
export XDG_STATE_HOME="$work/state" TZ=UTC

failures=0
rows=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# runOn SIDE ARGS...: runs the command in SIDE's folder; its output in SIDE/.out, .err and .status.
runOn() {
  local side=$1
  shift
  if [ "$side" = native ]; then
    (cd "$work/$side" && "$native" "$@" >.out 2>.err </dev/null; echo $? >.status)
  else
    (cd "$work/$side" && wine "$windows" "$@" >.out 2>.err </dev/null; echo $? >.status)
  fi
}

# The pixels of a PNG, for a comparison that does not depend on how the encoder packed them.
pixels() {
  convert "$1" rgba:- 2>/dev/null | md5sum
}

# Whether two journals are the same but for the times their records were made at (and so for the
# checksums that cover them): the two sides run the same command in seconds that may differ.
journalsAgree() {
  local a=$1 b=$2 size pos length off x y
  size=$(stat -c %s "$a")
  [ "$size" = "$(stat -c %s "$b")" ] || return 1
  local -a spans=()
  # The first record's offset is kept at byte 24; each record's length at its byte 4, its time at its
  # bytes 24-31, its checksum in its last 8 bytes.
  pos=$(od -An -t u8 -j 24 -N 8 "$a" | tr -d ' ')
  while [ $((pos + 8)) -le "$size" ]; do
    length=$(od -An -t u4 -j $((pos + 4)) -N 4 "$a" | tr -d ' ')
    [ "${length:-0}" -gt 0 ] || break
    spans+=("$((pos + 24)) $((pos + 32))" "$((pos + length - 8)) $((pos + length))")
    pos=$((pos + length))
  done
  while read -r off x y; do
    off=$((off - 1))
    local inside=0 span
    for span in "${spans[@]}"; do
      set -- $span
      if [ "$off" -ge "$1" ] && [ "$off" -lt "$2" ]; then
        inside=1
        break
      fi
    done
    [ $inside = 1 ] || return 1
  done < <(cmp -l "$a" "$b")
  return 0
}

# The digest of every file of a side, but the command's own output, one line each by name.
digests() {
  (cd "$1" && find . -type f ! -name '.out' ! -name '.err' ! -name '.status' -print0 | sort -z | xargs -0 -r md5sum)
}

# sameFiles: every file of the two folders (the outputs of the run, too) is the same on both sides.
sameFiles() {
  local what=$1 a=$work/native b=$work/wine f
  if ! diff <(cd "$a" && find . -type f | sort) <(cd "$b" && find . -type f | sort) >/dev/null; then
    fail "$what: the files left differ: $(diff <(cd "$a" && find . -type f | sort) <(cd "$b" && find . -type f | sort) | grep '^[<>]' | tr '\n' ' ')"
    return
  fi
  # Only the files whose bytes differ are looked at more closely.
  while IFS= read -r f; do
    case "$f" in
    *.png | *.PNG)
      [ "$(pixels "$a/$f")" = "$(pixels "$b/$f")" ] || fail "$what: the pixels of $f differ"
      ;;
    *.x35journal)
      journalsAgree "$a/$f" "$b/$f" || fail "$what: $f differs beyond its records' times"
      ;;
    *)
      fail "$what: $f differs ($(cmp "$a/$f" "$b/$f" 2>&1 | head -1))"
      ;;
    esac
  done < <(diff <(digests "$a") <(digests "$b") | sed -n 's/^< [0-9a-f]*  //p')
}

# both ARGS...: the same command on both sides, with the same output, status and files.
both() {
  rows=$((rows + 1))
  runOn native "$@"
  runOn wine "$@"
  local a=$work/native b=$work/wine
  for stream in .status .out .err; do
    if ! cmp -s "$a/$stream" "$b/$stream"; then
      fail "$* : $stream differs"
      diff <(cat -A "$a/$stream") <(cat -A "$b/$stream") | head -6
    fi
  done
  sameFiles "$*"
}

cd "$work" || exit 1
# One wine server for the whole round, rather than one started for each command.
wineserver -p
trap 'wineserver -k 2>/dev/null' EXIT
echo "== every command on both sides"
both --version
both help export
both demo flash.bin
both demo other.bin --layout 1 --model s35
both info flash.bin
both list flash.bin
both crc flash.bin
both export flash.bin 5 five.bmp
both export flash.bin 5 five.png
both export flash.bin --all pics
both export flash.bin --all pngs --format png
both gallery flash.bin sheet.png
both skin-export flash.bin skin.skn
both skin-info skin.skn
both gallery skin.skn skin-sheet.png
both diff flash.bin other.bin
both import flash.bin 5 pics/7_wbmp.bmp
both import flash.bin 6 five.png --fit --dither
both import flash.bin --all pics --dry-run
both skin-insert other.bin skin.skn
both crc other.bin --fix
both history flash.bin
both undo flash.bin
both redo flash.bin
both history flash.bin
both restore flash.bin
both history other.bin
both import flash.bin 12 /no/such/file.bmp
both info no-such.bin

echo "== journals made by one build, read and undone by the other"
for side in native wine; do
  mkdir -p "$work/cross-$side"
  cp "$work/$side/flash.bin" "$work/$side/flash.bin.x35journal" "$work/cross-$side/"
done
# Each side reads the other's journal as its own, so the outputs compare as before.
mv "$work/native" "$work/native-own" && mv "$work/wine" "$work/wine-own"
mv "$work/cross-wine" "$work/native" && mv "$work/cross-native" "$work/wine"
both history flash.bin
both undo flash.bin
both history flash.bin
both redo flash.bin
rm -rf "$work/native" "$work/wine"
mkdir -p "$work/native" "$work/wine"

echo "== names and text as Windows has them"
for side in native wine; do
  (cd "$work/$side" && "$native" demo flash.bin >/dev/null && mkdir -p sub "Папка")
done
both export flash.bin 5 "Папка/рисунок.bmp"
both import flash.bin 7 "Папка/рисунок.bmp"
both skin-export flash.bin "Папка/Скин.skn"
both skin-info "Папка/Скин.skn"
# Binary on standard output: the picture's bytes and not one more.
both export flash.bin 5 -


# The rows only Windows has, last: the files they leave are the Windows side's alone.
# The same files by Windows names: backslashes, mixed separators, a drive letter and the \\?\ prefix.
windowsName() {
  winepath -w "$work/wine/$1" 2>/dev/null
}
check() {
  rows=$((rows + 1))
  local what=$1 expected=$2
  shift 2
  runOn wine "$@"
  [ "$(cat "$work/wine/.status")" = "$expected" ] || fail "$what: exit $(cat "$work/wine/.status"), not $expected: $(cat "$work/wine/.err")"
}
check "a backslash path" 0 export "$(windowsName flash.bin)" 5 "$(windowsName sub)\\back.bmp"
check "mixed separators" 0 export "$(windowsName flash.bin)" 5 "$(windowsName sub)/mixed.bmp"
check "a \\\\?\\ path" 0 export "\\\\?\\$(windowsName flash.bin)" 5 "\\\\?\\$(windowsName sub)\\long.bmp"
for f in back mixed long; do
  cmp -s "$work/wine/sub/$f.bmp" "$work/wine/sub/back.bmp" || fail "the export through $f names differs"
done
missing=$(cd "$work/native" && "$native" export flash.bin 5 sub/none/x.bmp >/dev/null 2>&1; echo $?)
check "a missing folder named with backslashes" "$missing" export flash.bin 5 "sub\\none\\x.bmp"
grep -q 'the folder "sub\\none" does not exist' "$work/wine/.err" || fail "the missing folder was not named: $(cat "$work/wine/.err")"
chmod a-w "$work/native/flash.bin" "$work/wine/flash.bin"
before=$(md5sum <"$work/wine/flash.bin")
runOn wine import flash.bin 5 "Папка/рисунок.bmp"
rows=$((rows + 1))
[ "$(cat "$work/wine/.status")" != 0 ] || fail "a read-only dump was written"
[ "$(md5sum <"$work/wine/flash.bin")" = "$before" ] || fail "a read-only dump changed"
chmod u+w "$work/native/flash.bin" "$work/wine/flash.bin"
# A reader that goes away after its first bytes: the writer ends quietly, as SIGPIPE ends it on Linux.
rows=$((rows + 1))
(cd "$work/wine" && wine "$windows" skin-export flash.bin - 2>.err </dev/null | head -c 10 >/dev/null)
[ ! -s "$work/wine/.err" ] || fail "skin-export - | head said: $(cat "$work/wine/.err")"
rows=$((rows + 1))
(cd "$work/wine" && wine "$windows" list flash.bin 2>.err </dev/null | head -1 >.out)
[ ! -s "$work/wine/.err" ] && [ "$(cat "$work/wine/.out")" = "$(cd "$work/native" && "$native" list flash.bin | head -1)" ] ||
  fail "list | head -1: $(cat "$work/wine/.err")"
# A full disk: a small file system of the round's own, where root may mount one; the output fails saying
# so, the older file stays whole and no temporary file is left.
full=$work/wine/full
mkdir -p "$full"
if mount -t tmpfs -o size=256k x35round "$full" 2>/dev/null; then
  trap 'umount "$full" 2>/dev/null; wineserver -k 2>/dev/null' EXIT
  rows=$((rows + 1))
  printf 'old skin' >"$full/skin.skn"
  runOn wine skin-export flash.bin full/skin.skn
  [ "$(cat "$work/wine/.status")" != 0 ] && grep -q "no space left on the disk" "$work/wine/.err" ||
    fail "a full disk: exit $(cat "$work/wine/.status"): $(cat "$work/wine/.err")"
  [ "$(cat "$full/skin.skn")" = "old skin" ] || fail "a full disk: the older file changed"
  [ "$(ls -A "$full")" = "skin.skn" ] || fail "a full disk left $(ls -A "$full" | tr '\n' ' ')"
  umount "$full"
else
  echo "skipped: a full disk (mounting a small file system needs root)"
fi

echo "round under wine: $rows rows, $failures failed"
[ $failures -eq 0 ]
