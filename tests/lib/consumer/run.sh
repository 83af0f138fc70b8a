#!/bin/sh
# Installs the build tree into a scratch prefix and uses it from outside: a C program built
# with pkg-config, a CMake project with find_package (shared and static), and the installed
# vexlor run from another folder; the README's C example compiles.
# Usage: run.sh BUILD-DIR CONSUMER-SOURCE PHOTO.bmp CMAKE
set -eu
build=$1 source=$2 photo=$3 cmake=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Staged under DESTDIR, as packagers do.
stage=$work/stage
prefix=$stage/opt/vexlor

DESTDIR="$stage" "$cmake" --install "$build" --prefix /opt/vexlor >"$work/install.log"
pc=$(find "$prefix" -name vexlor.pc)
test -n "$pc"
libdir=$(dirname "$(dirname "$pc")")

echo "== pkg-config"
export PKG_CONFIG_PATH="$(dirname "$pc")"
cc -o "$work/with-pkg-config" "$source/consumer.c" $(pkg-config --cflags --libs vexlor) -Wl,-rpath,"$libdir"
"$work/with-pkg-config" "$photo" "$work/pc"

echo "== the README's example, as it stands"
sed -n '/^```c$/,/^```$/p' "$source/../../../README.md" | sed '1d;$d' >"$work/readme.c"
cc -c -Wall -Werror -o "$work/readme.o" "$work/readme.c" $(pkg-config --cflags vexlor)

echo "== find_package"
"$cmake" -S "$source" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log"
"$cmake" --build "$work/cmake" >"$work/build.log"
"$work/cmake/consumer" "$photo" "$work/shared"
"$work/cmake/consumer_static" "$photo" "$work/static"

echo "== the installed vexlor, from another folder"
mkdir "$work/elsewhere"
cp "$photo" "$work/elsewhere/photo.bmp"
cd "$work/elsewhere"
"$prefix/bin/vexlor" --version
"$prefix/bin/vexlor" compress --quality 10 photo.bmp photo.vxl
"$prefix/bin/vexlor" decompress photo.vxl back.bmp
cmp photo.bmp back.bmp
"$prefix/bin/vexlor" info photo.vxl >/dev/null
test -f "$prefix/share/man/man1/vexlor.1"
test -f "$prefix/share/bash-completion/completions/vexlor"

plugin=$(find "$stage" -name gdal_Vexlor.so)
if [ -n "$plugin" ] && command -v gdalinfo >/dev/null; then
  echo "== the installed GDAL plugin lies under the prefix and finds the library relative to itself"
  case "$plugin" in "$prefix"/*) ;; *) echo "installed outside the prefix: $plugin"; exit 1 ;; esac
  readelf -d "$plugin" | grep -E 'R(UN)?PATH' | grep -q '\$ORIGIN/'
  found=$(ldd "$plugin" | awk '/libvexlor\.so\.1 =>/ {print $3}')
  test "$(realpath "$found")" = "$(realpath "$libdir/libvexlor.so.1")"
  GDAL_DRIVER_PATH=$(dirname "$plugin") gdalinfo photo.vxl | grep -q "Driver: Vexlor"
fi
echo "all good"
