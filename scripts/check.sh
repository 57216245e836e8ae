#!/usr/bin/env bash
# Builds and tests everything, as CI does: installs what the machine lacks,
# checks the format and the files' licensing, lints, runs every test of
# every build (native with GCC and Clang, the hardened release, the Windows
# exe under Wine, the cross-built Linux binaries under qemu-user), checks
# the release archives, their SBOMs, the packages and build records, makes
# and checks a signed release, signs the Windows exe with Authenticode
# through a scratch PKCS#11 token and checks its winget and Scoop
# manifests, checks its download page in a real browser and its
# verify-release, installs, upgrades and purges through its apt
# repository in fresh Debian 12 and 13 roots, builds and tests the
# emulated workflows
# again on a busy machine, and has reprotest prove that a second build
# makes the same bytes. Any warning of the compilers, the linkers or CMake
# fails it, in every build, and so does an optional part that a build
# leaves out for want of its tool.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh

# step NAME: says which step begins, and how long the check has taken.
step() {
  echo "== $1 (at ${SECONDS} s)"
}

step format
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror

# Every file's copyright and licence, machine-readable (.reuse/dep5, the
# one form that the reuse of Debian 12 and of Debian 13 both read; the
# latter notes that it prefers REUSE.toml).
step licensing
reuse lint >/dev/null || reuse lint
echo "licensing OK: reuse lint finds every file's copyright and licence"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
for preset in $(scripts/list-presets.sh workflow); do
  step "$preset"
  cmake --workflow --preset "$preset" 2>&1 | tee "$log"
  if grep -Eq 'warning:|CMake Warning|^error:' "$log"; then
    echo "check: the $preset build warned:" >&2
    grep -E 'warning:|CMake Warning|^error:' "$log" >&2
    exit 1
  fi
  # The check builds every optional part: a tool missing here fails it.
  if grep -q '^-- The following features have been disabled:' "$log"; then
    echo "check: the $preset build left out parts whose tools are missing:" >&2
    sed -n '/^-- The following features have been disabled:/,/^-- [^T]/{/^ \* /p}' "$log" >&2
    exit 1
  fi
done

# The release presets are the package presets.
mapfile -t release_presets < <(scripts/list-presets.sh package)
release_builds=("${release_presets[@]/#/build/}")
step "archives"
scripts/checks/archives.sh "${release_builds[@]}"
step "SBOMs"
scripts/checks/sboms.sh "${release_builds[@]}"
step "Debian packages"
scripts/checks/packages.sh "${release_builds[@]}"
step "build records"
scripts/checks/build-records.sh "${release_builds[@]}"

step "release"
scripts/checks/release.sh
step "Authenticode and the Windows manifests"
scripts/checks/authenticode.sh
step "download page and verify-release"
scripts/checks/release-page.sh
step "apt repository"
scripts/checks/apt-repository.sh bookworm trixie

step "emulated builds under load"
scripts/checks/under-load.sh

step "reproducibility"
scripts/checks/reproducible.sh "${release_presets[@]}"
echo "check: everything passed, in ${SECONDS} s"
