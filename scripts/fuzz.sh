#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs one of them.
#   scripts/fuzz.sh [seconds=600] [target=metadata_probe_fuzz]
# Seeds come from tests/fuzz/corpus/<target> when present; findings land in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN="${1:-600}"
TARGET="${2:-metadata_probe_fuzz}"

if ! command -v clang++-16 >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang-16 libclang-rt-16-dev
fi
cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build build-fuzz --target "$TARGET"

CORPUS="build-fuzz/corpus-$TARGET"
mkdir -p "$CORPUS"
if [ -x "tests/fuzz/make_seeds.py" ] && [ "$TARGET" = metadata_probe_fuzz ]; then /usr/bin/python3 tests/fuzz/make_seeds.py "$CORPUS"; fi
cd build-fuzz
"./$TARGET" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -rss_limit_mb=2048 \
  -jobs="${FUZZ_JOBS:-1}" -workers="${FUZZ_JOBS:-1}" "corpus-$TARGET"
