#!/usr/bin/env bash
# Installs what the build and the tests need and is not there yet.
# Idempotent and quiet when everything is in place.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  clang-format clang-tidy
  libgtest-dev libgmock-dev googletest
  libboost1.81-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  nlohmann-json3-dev libcurl4-openssl-dev libbrotli-dev libssl-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev
  uuid-dev libsodium-dev libsqlite3-dev sqlite3 libre2-dev
  iproute2
  nodejs npm
  chromium xvfb xauth dbus dbus-x11 at-spi2-core imagemagick
  libx11-dev libxtst-dev
)

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    # A tool that is already on PATH (node, npm) counts as present.
    case "$pkg" in
      nodejs) command -v node >/dev/null && continue ;;
      npm) command -v npm >/dev/null && continue ;;
    esac
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Web dependencies: reinstall only when the lock file changed since the last install.
if [ -f package-lock.json ]; then
  stamp=node_modules/.package-lock.stamp
  want=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    echo "setup: npm ci"
    npm ci --no-audit --no-fund --loglevel=error
    echo "$want" >"$stamp"
  fi
fi
