#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
# Quiet when everything is present.
set -euo pipefail

packages=(
  g++ cmake ninja-build make pkg-config python3 ccache
  clang-14 libclang-rt-14-dev lld
  libasio-dev nlohmann-json3-dev liburiparser-dev libicu-dev libyaml-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)

# One query for all of them: `make test` runs this before each tree, and a query per package took
# over a second.
installed=" $({ dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true; } |
  awk '/ install ok installed$/ { printf "%s ", $1 }')"
missing=()
for p in "${packages[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
