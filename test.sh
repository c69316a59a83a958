#!/usr/bin/env bash
# Builds Orlavex and runs every test. Installs what it needs on Debian/Ubuntu.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh
ensure_packages
configure_and_build build
cd build
ctest --output-on-failure -j2 --timeout 600
