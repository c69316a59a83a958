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
ctest --output-on-failure --timeout 600 --repeat until-pass:2
