#!/usr/bin/env bash
# Installs the Debian packages that building and testing random-report
# need and this machine lacks: compilers for every target, Wine and
# qemu-user to run the cross-built programs, and the linters and release
# tools. Installs nothing when all are present. The names are those that
# Debian 12 and Debian 13 share, none tied to one release's version.
# Only what is named: apt follows no Recommends, which would bring R,
# ffmpeg and Java for diffoscope alone; a recommended package that a step
# needs is named below, with the step.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-dev libgtest-dev googletest git
  clang-format clang-tidy cppcheck
  g++-mingw-w64-i686 wine wine32:i386 python3-pefile
  qemu-user procps
  mandoc bsdextrautils zip unzip dpkg-dev python3 nodejs jq
  reprotest disorderfs faketime diffoscope-minimal lintian man-db mmdebstrap gnupg stress-ng reuse
  apt-utils piuparts python3-debian openssh-client uidmap
  osslsigncode openssl softhsm2 libengine-pkcs11-openssl python3-yaml python3-jinja2 python3-jsonschema chromium gpgv minisign curl
  rpm rpm2cpio cpio createrepo-c rpmlint
  wixl msitools python3-olefile
  podman runc skopeo umoci docker-registry
  strace
  python3-securesystemslib
  # Recommended, and needed: piuparts runs adequate where it is installed;
  # jsonschema checks the manifests' "uri" formats only with rfc3987;
  # reprotest's locale variation is a locale only where it is installed;
  # udev's rules let every user open /dev/fuse, which the kernel makes for
  # root alone, and reprotest's disorderfs needs it;
  # securesystemslib signs with gpg only where python3-cryptography is.
  adequate python3-rfc3987 locales-all udev python3-cryptography
)

# Debian's GNU cross compiler of each Linux toolchain file, named by its
# triplet.
for toolchain in "$(dirname "${BASH_SOURCE[0]}")"/../cmake/toolchains/*.cmake; do
  if grep -q 'linux-cross\.cmake' "$toolchain"; then
    packages+=("g++-$(basename "$toolchain" .cmake)")
  fi
done

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
# The SBOM check installs its validators with npm, which a Node.js from
# outside Debian may carry itself.
command -v npm >/dev/null || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
((${#missing[@]})) || exit 0

echo "install-deps: installing ${missing[*]}"
# As root, or through sudo where it lets this user install without asking.
as_root=()
if ((EUID != 0)); then
  sudo -n true 2>/dev/null || {
    echo "install-deps: run as root or with sudo (\`sudo -v\` first, where it asks for a password)," \
      "or install these yourself: ${missing[*]}" >&2
    exit 1
  }
  as_root=(sudo -n)
fi
# Wine runs 32-bit Windows programs with its i386 part.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update
# Named, rather than lost in apt's one error about the lot.
unknown=()
for package in "${missing[@]}"; do
  [[ -n $(apt-cache policy "$package" 2>/dev/null | sed -n 's/^ *Candidate: //p' | grep -vx '(none)') ]] ||
    unknown+=("$package")
done
if ((${#unknown[@]})); then
  echo "install-deps: no package of these names can be installed here: ${unknown[*]}" >&2
  exit 1
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
