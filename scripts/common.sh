# Shared by run.sh, test.sh and .ci/run.
ORLAVEX_PACKAGES="cmake g++ make pkg-config dpkg-dev libgtest-dev libgmock-dev libssl-dev libudev-dev nlohmann-json3-dev qt6-base-dev qt6-charts-dev poppler-utils"

ensure_packages() {
  local missing=()
  for p in $ORLAVEX_PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
}

# Configures and builds a preset of CMakePresets.json; further arguments go to the
# configure step. A compiler launcher (ccache) is never required: export
# CMAKE_CXX_COMPILER_LAUNCHER=ccache to use one.
configure_and_build() {
  local preset="$1"; shift
  cmake --preset "$preset" "$@" >/dev/null
  cmake --build --preset "$preset"
}
