#!/bin/bash
# Installs the build into a fresh prefix, checks what it holds, builds a plain C host against
# only that and runs it.
#   package_test.sh BUILD_DIR C_COMPILER RUNNER
set -euo pipefail
build=$1 compiler=$2 runner=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/kro.dll lib/libkro.dll.a include/kro/kro.h share/licenses/libyuv/LICENSE \
            share/licenses/libjpeg-turbo/LICENSE.md; do
  [[ -f $prefix/$file ]] || { echo "missing $file"; exit 1; }
done
"$compiler" -std=c99 -Wall -Werror -I"$prefix/include" "$(dirname "$0")/plain_host.c" \
  "$prefix/lib/libkro.dll.a" -static -o "$prefix/bin/plain_host.exe"
cd "$prefix/bin"
"$runner" ./plain_host.exe
