#!/usr/bin/env bash
# Builds a fuzz target with clang's libFuzzer and runs it.
#   scripts/fuzz.sh [seconds=600] [target=metadata_probe_fuzz]
# metadata_probe_fuzz is built on its own (tests/fuzz); the stored documents' targets
# (session_document_fuzz, saved_tabs_fuzz, waveform_markers_fuzz, supertag_config_fuzz) and
# the plug-in host answers' readers (sidecar_results_fuzz), the rack preset reader
# (rack_state_fuzz), the Pro Tools scripting answers' readers (ptsl_answers_fuzz) and the
# voice workers' output lines (worker_line_fuzz) and the Resolve runtime's manifest and
# archive (resolve_runtime_fuzz), with the libraries they read through, every
# one instrumented (QUILLMAR_FUZZ, build-fuzz-tree/).
# Seeds come from tests/fuzz/corpus/<target> when present, else from the target itself;
# findings land in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN="${1:-600}"
TARGET="${2:-metadata_probe_fuzz}"

if ! command -v clang++-16 >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang-16 libclang-rt-16-dev
fi

if [ "$TARGET" = metadata_probe_fuzz ]; then
  cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
  cmake --build build-fuzz --target "$TARGET"
  BUILD=build-fuzz
  PROGRAM="./$TARGET"
else
  cmake -S . -B build-fuzz-tree -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMAR_FUZZ=ON -DQUILLMAR_BUILD_BENCH=OFF >/dev/null
  cmake --build build-fuzz-tree --parallel "${QUILLMAR_JOBS:-$(nproc)}" --target "quillmar_$TARGET"
  BUILD=build-fuzz-tree
  PROGRAM="./tests/quillmar_$TARGET"
fi

CORPUS="$BUILD/corpus-$TARGET"
mkdir -p "$CORPUS"
if [ -d "tests/fuzz/corpus/$TARGET" ]; then cp -n "tests/fuzz/corpus/$TARGET"/* "$CORPUS"/ 2>/dev/null || true; fi
if [ -x "tests/fuzz/make_seeds.py" ] && [ "$TARGET" = metadata_probe_fuzz ]; then /usr/bin/python3 tests/fuzz/make_seeds.py "$CORPUS"; fi
cd "$BUILD"
# The stored documents' targets write their own seeds into an empty corpus.
if [ -z "$(ls -A "corpus-$TARGET")" ]; then export QUILLMAR_FUZZ_SEEDS_INTO="corpus-$TARGET"; fi
"$PROGRAM" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -rss_limit_mb=2048 \
  -jobs="${FUZZ_JOBS:-1}" -workers="${FUZZ_JOBS:-1}" "corpus-$TARGET"
