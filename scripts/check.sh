#!/usr/bin/env bash
# Builds and tests everything, as CI does: installs what the machine lacks,
# checks the format, lints, runs every test of every build (native with GCC
# and Clang, the hardened release, the Windows exe under Wine, the aarch64
# binary under qemu-user), verifies the release archives' checksums, and
# proves that a second build makes the same bytes.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh

echo "== format"
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror
for preset in lint dev dev-clang release windows-x86 linux-aarch64; do
  echo "== $preset"
  cmake --workflow --preset "$preset"
done

echo "== checksums"
for preset in release windows-x86 linux-aarch64; do
  (cd "build/$preset" && sha256sum -c random-report-*.sha256)
done

echo "== reproducibility"
scripts/check-reproducible.sh release windows-x86 linux-aarch64
