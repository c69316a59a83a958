#!/usr/bin/env bash
# Builds Orlavex and starts it. Installs what it needs on Debian/Ubuntu.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh
ensure_packages
configure_and_build default
mkdir -p build/workdir
cp -f examples/orlavex.def build/workdir/orlavex.def
cd build/workdir
if [ -x ../orlavex ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec ../orlavex "$@"
fi
echo "No display available: running a short session against the built-in ECU simulator instead."
exec ../orlavex-cli --port sim --def orlavex.def ident faults adc "Coolant sensor" ram "Engine speed"
