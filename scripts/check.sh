#!/usr/bin/env bash
# Builds and tests everything, as CI does: installs what the machine lacks,
# checks the format, lints, runs every test of every build (native with GCC
# and Clang, the hardened release, the Windows exe under Wine, the aarch64
# binary under qemu-user), checks the release archives' checksums and
# layouts, and proves that a second build makes the same bytes.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh

echo "== format"
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror
for preset in lint dev dev-clang release windows-x86 linux-aarch64; do
  echo "== $preset"
  cmake --workflow --preset "$preset"
done

echo "== archives"
scripts/check-archives.sh build/release build/windows-x86 build/linux-aarch64

echo "== reproducibility"
scripts/check-reproducible.sh release windows-x86 linux-aarch64
