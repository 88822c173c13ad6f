#!/bin/sh
# The low-latency link between two codecs on one JACK server (dummy driver, 48 kHz, 128 frames),
# L16 and ULCC, for ten minutes each: the one-clock link test of the integration tests, run
# longer. It prints the loop's level; the test's steadiness rules apply to the whole run.
# Not run by ctest.
#   bench/latency/one_clock.sh [BUILD_DIR] [SECONDS]
build=${1:-build}
seconds=${2:-600}
exec env TAVO_LOW_LATENCY_SECONDS="$seconds" "$build/tests/test_audio_integration" \
    --gtest_filter='Codecs/LowLatencyJackLinkTest.*'
