#!/usr/bin/env bash
# Installs every Debian package that the build, the two programs and the tests
# need. Installs only what is missing, so it is safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libspdlog-dev libfmt-dev libtomlplusplus-dev glslang-dev glslang-tools spirv-tools
  libxxhash-dev libstb-dev nlohmann-json3-dev zlib1g-dev
  libimgui-dev libsdl2-dev libsdl2-image-dev libgl-dev libgl1-mesa-dri
  libvulkan-dev vulkan-tools mesa-vulkan-drivers
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  xvfb xauth x11-utils imagemagick
  python3 python3-pil librsvg2-bin zip unzip bzip2 genisoimage
  # npm, for the fonts below, comes with the machine's Node.js; else Debian's npm
)
command -v npm >/dev/null 2>&1 || packages+=(npm)

# Modules may list further Debian packages, one a line, in tools/packages/*.txt.
here_pkgs="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/packages"
if [ -d "$here_pkgs" ]; then
  while read -r p; do
    [ -n "$p" ] && packages+=("$p")
  done < <(cat "$here_pkgs"/*.txt 2>/dev/null | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d')
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install_deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "install_deps: all Debian packages present"
fi

# Fonts embedded by the launcher's build come from npm packages.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fonts="$here/third_party_fetched/fonts"
if [ ! -f "$fonts/.complete" ]; then
  tmp="$(mktemp -d)"
  if (cd "$tmp" && npm install --silent --no-audit --no-fund \
        @expo-google-fonts/source-sans-3 @expo-google-fonts/oswald >/dev/null 2>&1); then
    mkdir -p "$fonts"
    find "$tmp/node_modules/@expo-google-fonts" -name '*.ttf' -exec cp {} "$fonts/" \;
    touch "$fonts/.complete"
    echo "install_deps: fonts in $fonts"
  else
    rm -rf "$tmp"
    echo "install_deps: could not fetch the font packages (@expo-google-fonts/source-sans-3, @expo-google-fonts/oswald) with npm" >&2
    exit 1
  fi
  rm -rf "$tmp"
fi
