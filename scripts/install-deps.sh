#!/usr/bin/env bash
# Installs the Debian packages the build, tests and tools need, only those that are missing.
# Usage: scripts/install-deps.sh [build|fuzz|bench]...   (default: build)
set -euo pipefail

want=(cmake ninja-build gcc g++ binutils libtsan2 make pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
      libjpeg62-turbo-dev libtiff-dev libgif-dev libpng-dev qt6-base-dev fonts-wqy-zenhei
      python3-pil imagemagick
      libgdal-dev gdal-bin python3-gdal)
for extra in "$@"; do
  case "$extra" in
    build) ;;
    fuzz) want+=(clang libclang-rt-dev) ;;
    bench) want+=(libopenjp2-tools grokj2k-tools time python3 libjpeg-turbo-progs gdal-bin) ;;
    *) echo "install-deps: unknown group '$extra'" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
