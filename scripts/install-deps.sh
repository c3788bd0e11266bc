#!/usr/bin/env bash
# Installs every Debian package the project needs and the page tests' Node modules. Quick when all
# is installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git clang lld
  juce-modules-source libasound2-dev libjack-jackd2-dev libcurl4-gnutls-dev
  libwebkit2gtk-4.0-dev libgtk-3-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  libboost-dev libsamplerate0-dev libfftw3-dev zam-plugins
  libsndfile1-dev libmpg123-dev libsoxr-dev libopus-dev
  libgtest-dev libgmock-dev
  xvfb xauth xdotool x11-utils imagemagick sox aubio-tools lame
  chromium nodejs
  unzip
)
# Page tests: npm. A Node.js package that already ships npm conflicts with Debian's npm.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The page tests' Node modules, exactly as locked, into tests/page/node_modules (no install scripts,
# no browser download). Again only when the lockfile is newer than what npm installed.
page="$(cd "$(dirname "$0")/.." && pwd)/tests/page"
if [ ! "$page/node_modules/.package-lock.json" -nt "$page/package-lock.json" ]; then
  # Without a registry the application and the unit tests still build; only the page tests fail.
  (cd "$page" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) ||
    echo "install-deps: could not install the page tests' Node modules; the page tests will fail until this script runs with the npm registry reachable" >&2
fi
