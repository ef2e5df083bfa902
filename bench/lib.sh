# Shared set-up of the benchmark scripts, sourced after `set -euo pipefail`:
#   bench_begin NAME   takes the release binary (KIV=path, default build/kiv) into $kiv,
#                      checks it and /usr/bin/time, and moves into a fresh scratch folder
#                      $work (kiv-NAME-bench.XXXXXX under $TMPDIR), removed at the exit.
bench_begin() {
    local here
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    kiv=$(realpath "${KIV:-$here/../build/kiv}")
    [ -x "$kiv" ] || { echo "no editor at $kiv (make build first)"; exit 1; }
    [ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)"; exit 1; }
    work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-$1-bench.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    cd "$work"
}
