#!/usr/bin/env bash
# DSP decoder figures: decodes per second over every row and configuration, decode-store hits.
set -euo pipefail
"${BUILD_DIR:-build-release}/bench/dsp_decode"
