# Sourced by ./test and ./run: installs the Debian packages that are missing, then configures and
# builds into the given folder.
#   morvex_setup BUILD_DIR [cmake options...]

MORVEX_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libgl-dev
  libxml2-dev liburiparser-dev libsndfile1-dev libicu-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libopencore-amrnb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-utils ffmpeg time python3
  libqt6multimedia6 gstreamer1.0-plugins-base libpulse0
  fonts-noto-core fonts-noto-cjk fontconfig
  xvfb xauth x11-utils x11-apps
)

morvex_install_packages() {
  local missing=()
  local p
  for p in "${MORVEX_PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

morvex_setup() {
  local build_dir="$1"
  shift
  morvex_install_packages
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVEX_WERROR=ON "$@" >/dev/null
  cmake --build "$build_dir" -j "$(nproc)"
}
