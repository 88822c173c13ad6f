#!/bin/sh
# The low-latency link between two JACK servers whose clocks differ (48000 and 48010 Hz, the
# dummy driver), for ten minutes in each direction: the two-clock link test of the integration
# tests, run longer. It prints the loop's level, its lowest and highest click, and what the
# listener's drift control did. Not run by ctest.
#   bench/latency/two_clocks.sh [BUILD_DIR] [SECONDS]
build=${1:-build}
seconds=${2:-600}
exec env TAVO_TWO_CLOCK_SECONDS="$seconds" "$build/tests/test_audio_integration" \
    --gtest_filter='Clocks/TwoClockJackLinkTest.*'
