#!/usr/bin/env bash
# Builds and tests everything, as CI does: installs what the machine lacks,
# checks the format and the files' licensing, runs every workflow preset
# (lint; every test of every build: native with GCC and Clang, the
# hardened release, the Windows exe under Wine, the cross-built Linux
# binaries under qemu-user), checks the release archives, their SBOMs, the
# packages and build records, makes and checks a signed release, signs
# the Windows exe with Authenticode through a scratch PKCS#11 token and
# checks its winget and Scoop manifests, checks its download page in a
# real browser and its verify-release, installs, upgrades and purges
# through its apt repository in fresh Debian 12 and 13 roots, and with
# dnf and zypper through its RPM repository in others, has
# reprotest prove that a second build makes the same bytes, and builds
# and tests the emulated workflows again on a busy machine. Any warning of
# the compilers, the linkers or CMake fails it, in every build, and so
# does an optional part that a build leaves out for want of its tool.
#
# Steps that do not wait for each other run at once (scripts/lib/steps.sh):
# CHECK_JOBS=1 runs them one at a time. Each writes its log in
# build/check/; a line says how each ended.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib/steps.sh

scripts/install-deps.sh

step "platform table" "" python3 scripts/checks/platform-table.py
step format "" sh -c "git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror"
# Every file's copyright and licence, machine-readable (.reuse/dep5, the
# one form that the reuse of Debian 12 and of Debian 13 both read; the
# latter notes that it prefers REUSE.toml).
step licensing "" sh -c 'reuse lint >/dev/null || reuse lint'
for preset in $(scripts/list-presets.sh workflow); do
  step "$preset" "" scripts/checks/workflow.sh "$preset"
done

# The release presets are the package presets; their builds' release
# files are checked once all are made.
mapfile -t release_presets < <(scripts/list-presets.sh package)
release_builds=("${release_presets[@]/#/build/}")
step archives "${release_presets[*]}" scripts/checks/archives.sh "${release_builds[@]}"
step SBOMs "${release_presets[*]}" scripts/checks/sboms.sh "${release_builds[@]}"
step "Debian packages" "${release_presets[*]}" scripts/checks/packages.sh "${release_builds[@]}"
step RPMs "${release_presets[*]}" scripts/checks/rpms.sh "${release_builds[@]}"
step "build records" "${release_presets[*]}" scripts/checks/build-records.sh "${release_builds[@]}"

# Each of these makes its own releases, from clones of the last commit.
step "signed release" "" scripts/checks/release.sh
step "Authenticode and the Windows manifests" "" scripts/checks/authenticode.sh
step "download page and verify-release" "" scripts/checks/release-page.sh
step "apt repository" "" scripts/checks/apt-repository.sh bookworm trixie
step "RPM repository" "" scripts/checks/rpm-repository.sh bookworm trixie

# It keeps every CPU busy, and so runs with no other step.
step "emulated builds under load" alone scripts/checks/under-load.sh
step reproducibility "" scripts/checks/reproducible.sh "${release_presets[@]}"

run_steps build/check || exit 1
# The tests that could not set themselves up here, and why.
skipped=$(cat build/check/*.log | grep '^skipped: ' | sort -u || true)
if [[ -n $skipped ]]; then
  echo "check: skipped, for want of time to set them up:"
  echo "$skipped" | sed 's/^skipped: /  /'
fi
echo "check: everything passed, in ${SECONDS} s"
