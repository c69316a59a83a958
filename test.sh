#!/usr/bin/env bash
# Builds Orlavex and runs every test. Installs what it needs on Debian/Ubuntu.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh
ensure_packages
configure_and_build build
cd build
# One test program at a time: the line tests measure real time, and a second program
# competing for the two cores of a small machine makes their margins thin.
# A test that hangs leaves a mark in hangs/ (tests/support/Watchdog.h) and fails the
# run, even when it passed on its second try.
rm -rf hangs && mkdir hangs
export ORLAVEX_HANG_DIR="$(pwd)/hangs"
status=0
# Only the tests that measure real time (label "realtime") get a second try.
ctest --output-on-failure --timeout 600 -LE realtime || status=1
ctest --output-on-failure --timeout 600 -L realtime --repeat until-pass:2 || status=1
if compgen -G "hangs/*" >/dev/null; then
  echo "test.sh: a test hung:"
  cat hangs/*
  status=1
fi
exit "$status"
