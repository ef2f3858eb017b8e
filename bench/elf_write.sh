#!/usr/bin/env bash
# Time to lock, lay out and write an ELF object made in memory with 10,000 and 40,000
# symbols (one global or local function each). The figures are reported, never asserted.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-release}
cmake --build "$BUILD_DIR" --target elf_write_bench >/dev/null
"$BUILD_DIR/bench/elf_write_bench" 10000 40000
