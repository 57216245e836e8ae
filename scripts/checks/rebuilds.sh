#!/usr/bin/env bash
# Rebuilds the first trial release in DIR (trial-releases.sh) as its two
# rebuilders would, with the throwaway keys that its layout names, and
# checks it as its users would against their links:
#
#   scripts/rebuild.py refuses what is no release, a source tarball that
#   SHA256SUMS does not list and a key gpg cannot use, in one line, writing
#   nothing; rebuilds the release alike as the check's own user and as
#   root, each signing its link; and fails, naming it, on a copy of the
#   release with one changed .deb;
#   in-toto-verify, Debian 12's, in a fresh root of its own, passes the
#   release with both rebuilds, and refuses it with one of the two it
#   requires, with a rebuild whose link names other bytes, and with two
#   that agree on other bytes, or on lacking the .deb; verify-release runs
#   it;
#   apt, in that Debian 12 root with apt-transport-in-toto, installs
#   random-report through intoto:// from the release's repository, with
#   two loopback rebuilders beside the release's own link, and refuses it
#   once one of them serves a link for other bytes. Its method runs as
#   Debian ships it, with a shorter switch between Python's threads
#   (in-root/intoto-method.py says why).
#
# usage: scripts/checks/rebuilds.sh DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
(($# == 1)) || usage DIR
source "$1/trial.env"
cd "$here/../.."
release=$first
scratch_folder rebuilds
export LC_ALL=C
layout=$(release_files_of "$release" in-toto-layout)
deb=$(release_files_of "$release" debian-package)
[[ -n $layout && -n $deb ]] || fail "the first trial release has no in-toto layout or no Debian package"

# rebuild NAME KEY [RUNNER...]: scripts/rebuild.py of FOLDER, the release
# unless $from names another, signed with the rebuilder's KEY, into
# $work/NAME, through RUNNER where it is given; its output in $work/NAME.log.
rebuild() {
  local name=$1 signer=$2
  shift 2
  "$@" env GNUPGHOME="$rebuilders_home" RANDOM_REPORT_REBUILDER_KEY="$signer" \
    scripts/rebuild.py "${from:-$release}" "$work/$name" >"$work/$name.log" 2>&1
}

# What it refuses before it builds: one line, and nothing written.
mkdir "$work/no-release"
unlisted=$work/unlisted/${release##*/}
mkdir -p "${unlisted%/*}"
cp -r "$release" "$unlisted"
sed -i "/  random-report-$version\.tar\.gz\$/d" "$unlisted/SHA256SUMS"
while IFS='|' read -r what folder signer expected; do
  refuses rebuild.py "$what" "$expected" "$work/refused.log" \
    env GNUPGHOME="$rebuilders_home" RANDOM_REPORT_REBUILDER_KEY="$signer" scripts/rebuild.py "$folder" "$work/refused"
  (($(wc -l <"$work/refused.log") == 1)) || {
    cat "$work/refused.log" >&2
    fail "rebuild.py refused $what in more than one line"
  }
  [[ ! -e $work/refused ]] || fail "rebuild.py refused $what, and wrote $work/refused"
  echo "rebuilds OK: rebuild.py refuses $what: $refusal"
done <<EOF
a folder that is no release|$work/no-release|$rebuilder_one|is no release: it has no release.json and SHA256SUMS
a source tarball that SHA256SUMS does not list|$unlisted|$rebuilder_one|SHA256SUMS does not list the source tarball random-report-$version\.tar\.gz
a key that gpg cannot use|$release|0123ABCD|RANDOM_REPORT_REBUILDER_KEY is '0123ABCD', which names no secret key
EOF

# The three rebuilds at once: as this user; as root (of a user namespace,
# where this user is not root); and of a copy with one changed .deb.
changed=$work/changed-release/${release##*/}
mkdir -p "${changed%/*}"
cp -r "$release" "$changed"
flip "$changed/$deb"
rebuild one "$rebuilder_one" &
ones=$!
rebuild two "$rebuilder_two" scripts/debian-root.sh as-root &
twos=$!
from=$changed rebuild changed "$rebuilder_one" &
changeds=$!
wait "$ones" || {
  cat "$work/one.log" >&2
  fail "rebuild.py could not rebuild the release as $(id -un)"
}
wait "$twos" || {
  cat "$work/two.log" >&2
  fail "rebuild.py could not rebuild the release as root"
}
for name in one two; do
  echo "rebuilds OK: $(tail -n 1 "$work/$name.log")"
done
one_link=$(cd "$work/one" && echo rebuild.*.link) two_link=$(cd "$work/two" && echo rebuild.*.link)
[[ -f $work/one/$one_link && -f $work/two/$two_link && $one_link != "$two_link" ]] ||
  fail "the rebuilds did not write a link each, named by their keys: $one_link, $two_link"
! wait "$changeds" || fail "rebuild.py passed a release whose .deb was changed"
grep -qx "DIFFERS: $deb: the rebuild's bytes are not the release's" "$work/changed.log" || {
  cat "$work/changed.log" >&2
  fail "rebuild.py did not name the changed .deb"
}
(($(grep -c '^DIFFERS: ' "$work/changed.log") == 1)) || fail "rebuild.py names other files than the changed .deb"
[[ ! -e $work/changed ]] || fail "rebuild.py wrote a link of a rebuild that differs"
echo "rebuilds OK: rebuild.py fails on a release with a changed .deb, and names it: $(grep '^DIFFERS: ' "$work/changed.log")"

# Rebuilds that got other bytes of the .deb, or did not make it: each
# rebuilder's link so changed, signed by its key, as such a rebuilder
# would sign it.
for name in one two; do
  link=$work/$name/$(cd "$work/$name" && echo rebuild.*.link)
  signer=rebuilder_$name
  for change in other-bytes lacking; do
    mkdir -p "$work/$change-$name"
    GNUPGHOME=$rebuilders_home /usr/bin/python3 - "$PWD/packaging" "$link" "$work/$change-$name/${link##*/}" "$deb" \
      "${!signer}" "$change" <<'EOF'
import json, sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
import provenance
made, changed, deb, key, change = sys.argv[2:]
with open(made) as link:
    link = json.load(link)["signed"]
if change == "lacking":
    del link["products"][deb]
else:
    link["products"][deb] = {"sha256": "0" * 64}
provenance.dump(provenance.signed(link, [key]), changed)
EOF
  done
done

# The users' Debian 12 root: apt-transport-in-toto, and with it Debian
# 12's in-toto, whose in-toto-verify checks as a user who downloaded the
# release would, whatever this machine has.
scripts/debian-root.sh make bookworm "$work/root"
scripts/debian-root.sh enter --share-cache "$work/root" bash -euc '
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends apt-transport-in-toto gpg' >"$work/method.log" 2>&1 || {
  cat "$work/method.log" >&2
  fail "apt could not install apt-transport-in-toto in a Debian 12 root"
}
build_link=$release/$(release_files_of "$release" in-toto-link)
# verify LINK...: in-toto-verify in the root, in a copy of the release's
# files, with each LINK, by its role, in a folder of their own and the
# release key in a keyring of its own; its output in $work/verify.log.
verify() {
  local name check=$work/root/check
  declare -A links=([build]=$build_link [one]=$work/one/$one_link [two]=$work/two/$two_link
    [other-bytes-one]=$work/other-bytes-one/$one_link [other-bytes-two]=$work/other-bytes-two/$two_link
    [lacking-one]=$work/lacking-one/$one_link [lacking-two]=$work/lacking-two/$two_link)
  rm -rf "$check"
  mkdir -p "$check/links"
  cp -r "$release" "$check/held"
  for name; do
    cp "${links[$name]}" "$check/links/"
  done
  scripts/debian-root.sh enter "$work/root" bash -euc '
    mkdir -m 700 /check/release-key
    gpg --homedir /check/release-key --batch --quiet --import /check/held/random-report-archive-keyring.gpg
    cd /check/held
    in-toto-verify --layout "$1" --gpg "$2" --gpg-home /check/release-key --link-dir /check/links' \
    verify "$layout" "$key" >"$work/verify.log" 2>&1
}
verify build one two || {
  cat "$work/verify.log" >&2
  fail "in-toto-verify refuses the release with both rebuilds"
}
echo "rebuilds OK: in-toto-verify passes the release with both rebuilds"
while IFS='|' read -r what expected names; do
  # shellcheck disable=SC2086 # the names are words
  refuses in-toto-verify "the release with $what" "$expected" "$work/verify.log" verify $names
  echo "rebuilds OK: in-toto-verify refuses the release with $what: $refusal"
done <<EOF
one of the two rebuilds it requires|Step 'rebuild' requires '2' link metadata file\(s\), found '1'|build one
a rebuild whose link names other bytes|Links .* have different artifacts|build one other-bytes-two
two rebuilds that agree on other bytes|'DISALLOW \*' matched the following artifacts: \['$deb'\]|build other-bytes-one other-bytes-two
two rebuilds that agree and lack the .deb|'REQUIRE $deb' did not find $deb|build lacking-one lacking-two
EOF
# verify-release, in the folder of a user's downloads with both rebuilders'
# links beside them.
rm -rf "$work/root/check"
mkdir "$work/root/check"
cp -r "$release" "$work/root/check/held"
cp "$work/one/$one_link" "$work/two/$two_link" "$work/root/check/held/"
scripts/debian-root.sh enter "$work/root" bash -c 'cd /check/held && sh ./verify-release "$1"' verify-release "$key" \
  >"$work/verify.log" 2>&1 || {
  cat "$work/verify.log" >&2
  fail "verify-release fails on the release with both rebuilds"
}
grep -q "^ok: the build's provenance: in-toto-verify passes $layout, .* 2 rebuilders' links here\$" "$work/verify.log" ||
  fail "verify-release does not say that in-toto-verify passed the release"
echo "rebuilds OK: verify-release runs in-toto-verify: $(grep "^ok: the build's provenance" "$work/verify.log")"

# apt, through apt-transport-in-toto: the release's own link and each
# rebuilder's served from loopback, where the method looks for them.
mkdir "$work/served"
rebuilders=()
for name in release one two; do
  folder=$release
  [[ $name == release ]] || folder=$work/served/$name
  [[ -d $folder ]] || cp -r "$work/$name" "$folder"
  loopback_server "$name-server" python3 -u -m http.server --bind 127.0.0.1 --directory "$folder" 0
  rebuilders+=("http://127.0.0.1:$port")
done
# As a system's administrator has them, whatever this user's umask: apt
# reads the keyring as _apt.
umask 022
mkdir -p "$work/root/etc/intoto" "$work/root/etc/apt/keyrings"
install -m 755 "$here/in-root/intoto-method.py" "$work/root/usr/local/lib/intoto-method"
install -m 644 "$release/$layout" "$work/root/etc/intoto/random-report.layout"
install -m 644 "$release/random-report-archive-keyring.gpg" "$work/root/etc/apt/keyrings/random-report.gpg"
{
  echo "APT::Intoto {"
  echo '  LogLevel {"20"};'
  echo "  Rebuilders {"
  printf '    "%s";\n' "${rebuilders[@]}"
  echo "  };"
  echo '  Layout {"/etc/intoto/random-report.layout"};'
  echo "  Keyids {\"$key\"};"
  echo '  GPGHomedir {"/etc/intoto/random-report-gnupg"};'
  echo "};"
  echo 'Dir::Bin::Methods::intoto "/usr/local/lib/intoto-method";'
} >"$work/root/etc/apt/apt.conf.d/intoto"
# The release's repository alone, so that apt fetches nothing else.
rm -f "$work/root/etc/apt/sources.list" "$work/root/etc/apt/sources.list.d/"*
echo "deb [signed-by=/etc/apt/keyrings/random-report.gpg] ${repositories/http:/intoto:}/apt/first/ stable main" \
  >"$work/root/etc/apt/sources.list.d/random-report.list"
# install: apt installs random-report through intoto://, the method's
# words in $work/apt.log.
install() {
  scripts/debian-root.sh enter "$work/root" bash -euc '
    export DEBIAN_FRONTEND=noninteractive
    mkdir -p -m 700 /etc/intoto/random-report-gnupg
    gpg --homedir /etc/intoto/random-report-gnupg --batch --quiet --import /etc/apt/keyrings/random-report.gpg
    apt-get clean
    apt-get update -q
    apt-get install -y -q random-report
    random-report >/dev/null' >"$work/apt.log" 2>&1
}
install || {
  cat "$work/apt.log" >&2
  fail "apt did not install random-report through apt-transport-in-toto"
}
grep -q "In-toto verification for '.*$deb' passed" "$work/apt.log" || {
  cat "$work/apt.log" >&2
  fail "apt installed random-report, and apt-transport-in-toto did not say that it verified it"
}
echo "rebuilds OK: apt installs random-report through intoto://, with the release's link and two rebuilders': $(grep -o "In-toto verification for '.*' passed" "$work/apt.log")"
scripts/debian-root.sh enter "$work/root" apt-get purge -y -q random-report >/dev/null 2>&1
for metadata in "$work/served/two/sources"/*/*/metadata; do
  cp "$work/other-bytes-two/$two_link" "$metadata"
done
refuses apt "random-report, when one rebuilder's link names other bytes" "Links .* have different artifacts" "$work/apt.log" install
! scripts/debian-root.sh enter "$work/root" dpkg -s random-report >/dev/null 2>&1 || fail "apt refused random-report, and installed it"
echo "rebuilds OK: apt refuses random-report when one rebuilder's link names other bytes: $refusal"
