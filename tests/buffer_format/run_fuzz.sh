#!/usr/bin/env bash
# Builds the fuzz target of the element-type check with clang and runs it for a bounded time.
#
#   tests/buffer_format/run_fuzz.sh [BUILD_DIR]     (default build-fuzz)
#
# Runs for KAVO_FUZZ_SECONDS seconds (default 60) over a scratch copy of the seed corpus, so the
# checkout is not modified. Exits non-zero on any finding (crash, sanitizer report, broken
# invariant, an input that runs longer than 10 s); the input that caused it is kept in
# BUILD_DIR/fuzz-findings/.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
checkout=$(cd "$here/../.." && pwd)
build=${1:-build-fuzz}
seconds=${KAVO_FUZZ_SECONDS:-60}

cmake -S "$checkout" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKAVO_BUILD_MODULE=OFF -DKAVO_BUILD_TESTS=OFF -DKAVO_BUILD_FUZZ=ON
cmake --build "$build" --target kavo_buffer_format_fuzz

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$here"/corpus/* "$corpus"/
findings="$build/fuzz-findings"
mkdir -p "$findings"

"$build/tests/buffer_format/kavo_buffer_format_fuzz" "$corpus" \
  -dict="$here/format.dict" -max_total_time="$seconds" -timeout=10 -max_len=1024 \
  -artifact_prefix="$findings/" -print_final_stats=1
