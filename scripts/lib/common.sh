# Shared helpers of the project's scripts. Sourced, not run.
set -euo pipefail

KRO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
KRO_ARCHES=(x86 x64)

# The packages that building and testing need on a Debian machine.
KRO_PACKAGES=(cmake ninja-build nasm g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
              googletest bubblewrap clang-format clang-tidy xz-utils)

ensure_packages() {
  local missing=() package
  for package in "${KRO_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  ((${#missing[@]} == 0)) && return
  echo "Installing ${missing[*]}" >&2
  local sudo=()
  ((EUID == 0)) || sudo=(sudo)
  "${sudo[@]}" apt-get -qq update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -qq install -y --no-install-recommends "${missing[@]}"
}

# Arguments name the architectures to work on; none means both.
select_arches() {
  if (($# == 0)); then
    printf '%s\n' "${KRO_ARCHES[@]}"
    return
  fi
  local arch
  for arch; do
    case $arch in
      x86 | x64) echo "$arch" ;;
      *) echo "unknown architecture '$arch' (x86 or x64)" >&2; return 2 ;;
    esac
  done
}
