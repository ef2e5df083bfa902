#!/usr/bin/env bash
# Paste: the memory a bracketed paste of COUNT bytes (1 MiB by default) costs, in the
# character field (COUNT letters) and in the hex field (COUNT digit pairs), driven by --keys
# scripts (Paste"...") and measured with /usr/bin/time: the peak resident set of the run,
# minus that of the same run pasting one byte, per pasted byte. It holds the pasted text as
# the editor receives it (4 bytes a character, and the script's own copy) and the undo
# history of the paste.
# Usage: bench/paste.sh [COUNT]      KIV=path overrides the binary (default build/kiv).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kiv=${KIV:-$here/../build/kiv}
count=${1:-1048576}
work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-bench-paste.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
[ -x "$kiv" ] || { echo "no editor at $kiv (make build first)"; exit 1; }

# Zero bytes: every pasted byte changes its byte.
head -c $((count + 4096)) /dev/zero > file.bin
python3 - "$count" <<'PY'
import sys
n = int(sys.argv[1])
open("chars.keys", "w").write('F2 Paste"' + "a" * n + '"\n')
open("chars1.keys", "w").write('F2 Paste"a"\n')
open("hex.keys", "w").write('Paste"' + "41" * n + '"\n')
open("hex1.keys", "w").write('Paste"41"\n')
PY

peak_kib() {
    /usr/bin/time -f %M -o peak "$kiv" --keys "$1" file.bin > /dev/null
    cat peak
}

printf '%-16s %12s %12s %14s\n' "paste" "peak KiB" "1 byte KiB" "B a byte"
for field in chars hex; do
    big=$(peak_kib $field.keys)
    one=$(peak_kib ${field}1.keys)
    per=$(awk -v b="$big" -v o="$one" -v n="$count" 'BEGIN {printf "%.1f", (b - o) * 1024 / n}')
    printf '%-16s %12s %12s %14s\n' "$field $count" "$big" "$one" "$per"
done
