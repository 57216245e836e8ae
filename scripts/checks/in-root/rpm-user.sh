#!/usr/bin/env bash
# What a user of the RPM repository does with TOOL, dnf or zypper, run by
# scripts/checks/rpm-repository.sh in a fresh Debian root of its own (the
# two tools' Debian packages cannot be installed together: dnf's plugins
# replace a file of zypper's), each user's system an empty root inside it.
# The check serves each of its repositories at once, REPOSITORIES/NAME/: first, later and third, the trial releases of
# VERSION, LATER_VERSION and THIRD_VERSION (the first signed by the first
# key, KEY; the later's metadata by it and the next key, NEXT_KEY, its
# package by the first; the third by the next key alone), and the bad ones:
# changed-metadata, changed-package, unsigned-package, other-key-package,
# other-key (signed by OTHER_KEY, which the user does not hold) and
# first-key-alone (the third signed by the first key alone). /release holds
# each trial release's random-report.repo, in first/, later/ and third/.
#
# Each refusal must be for the reason it is expected for, read from the
# tool's own messages: a refusal for another reason fails.
#
# usage: rpm-user.sh TOOL REPOSITORIES VERSION LATER_VERSION THIRD_VERSION KEY NEXT_KEY OTHER_KEY
set -euo pipefail
tool=$1 repositories=$2 version=$3 later_version=$4 third_version=$5
first_key=$6 next_key=$7 other_key=$8
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
debian=$(cat /etc/debian_version)
say() { echo "RPM OK ($debian): $*"; }
fail() {
  echo "FAIL ($debian): $*" >&2
  exit 1
}
declare -A packages=([dnf]="dnf dnf-plugins-core rpm" [zypper]="zypper rpm curl")
[[ -n ${packages[$tool]-} ]] || fail "no tool $tool"
apt-get update -q >/dev/null
# shellcheck disable=SC2086 # a list of names
apt-get install -y -q --no-install-recommends ${packages[$tool]} >/dev/null

# refused_for LOG REASON WHAT: the tool refused WHAT, and LOG, its output
# with its lines joined, gives REASON, an extended regular expression; sets
# $reason to the first part of it that does.
refused_for() {
  local said
  said=$(tr -s ' \n' ' ' <"$1")
  reason=$(grep -Eo -- "$2" <<<"$said" | head -n 1) || true
  [[ -n $reason ]] || {
    cat "$1" >&2
    fail "$3 was refused for another reason than the one expected ($2)"
  }
}
# refuses WHAT REASON LOG COMMAND...: COMMAND, the tool at work for the
# user, fails to take WHAT, for REASON (as refused_for reads it), and says
# so; LOG is its output.
refuses() {
  local what=$1 expected=$2 log=$3
  shift 3
  if "$@" >"$log" 2>&1; then
    cat "$log" >&2
    fail "$tool took $what"
  fi
  refused_for "$log" "$expected" "$tool: $what"
  say "$tool refuses $what: $reason"
}
# runs LOG COMMAND...: COMMAND, the tool at work for the user, succeeds;
# LOG is its output, shown where it fails.
runs() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || {
    cat "$log" >&2
    fail "$tool failed: $*"
  }
}
# installed_runs ROOT VERSION: random-report VERSION is what is installed
# in ROOT, and it runs.
installed_runs() {
  [[ $(rpm --root "$1" -q --qf '%{VERSION}' random-report 2>/dev/null) == "$2" ]] ||
    fail "random-report $2 is not installed with $tool"
  "$1/usr/bin/random-report" >/tmp/report && grep -q . /tmp/report || fail "random-report $2 did not run"
}
# removed_all ROOT FILES: none of FILES, the package's, is left in ROOT
# once the tool has removed it.
removed_all() {
  local left
  left=$(while read -r file; do [[ -e $1$file ]] && echo "$file"; done <<<"$2" || true)
  [[ -z $left ]] || fail "$tool remove left $left"
  say "$tool remove leaves none of the package's files"
}
# drop_key ROOT FINGERPRINT: the user of ROOT no longer trusts the key,
# which rpm holds as a gpg-pubkey package named by the end of its
# fingerprint.
drop_key() {
  local id=${2: -8}
  rpm --root "$1" -e "$(rpm --root "$1" -q gpg-pubkey --qf '%{NAME}-%{VERSION}-%{RELEASE} %{VERSION}\n' |
    awk -v id="${id,,}" '$2 == id { print $1 }')"
}

# The steps of every user, in the tool's own words: TOOL_user, TOOL_ (the
# tool as the user runs it), TOOL_use, TOOL_take_keys and TOOL_upgraded.
#
# first_install: a new user adds the first release's repository and
# installs random-report from it, which runs.
first_install() {
  "${tool}_user" "/srv/$tool" first
  runs "/tmp/$tool.log" "${tool}_" install random-report
  installed_runs "/srv/$tool" "$version"
}
# key_change: the user upgrades to the later release, whose repository
# both keys sign, takes the keys it names, and upgrades to the third, which
# the next key alone signs.
key_change() {
  "${tool}_use" later
  "${tool}_upgraded" "$later_version" "/tmp/$tool-later.log" "whose repository both keys sign"
  "${tool}_take_keys" later
  "${tool}_use" third
  "${tool}_upgraded" "$third_version" "/tmp/$tool-third.log" \
    "which the next key alone signs, once the user holds the keys that the later release names"
}
# skipped_later REASON COMMAND...: a new user of the first release, who
# skips the later one, is refused the third, which the next key alone
# signs, by COMMAND (the tool at work) for REASON, until they take the keys
# that the third release names.
skipped_later() {
  "${tool}_user" "/srv/$tool-skipped" first
  "${tool}_" -q install random-report >/dev/null 2>&1 || fail "$tool install failed"
  "${tool}_use" third
  refuses "the next key's release with the first key alone" "$1" "/tmp/$tool-skipped.log" "${@:2}"
  "${tool}_take_keys" third
  "${tool}_use" third
  "${tool}_upgraded" "$third_version" "/tmp/$tool-third.log" "once the user takes the keys that the third release names"
}

# dnf: each user's root, its repository files and its cache in it.
dnf_root=
# As Fedora's and RHEL's dnf are set up, where Debian's differs: a
# repository that fails is an error, not skipped; no plugin "local", which
# Debian's dnf-plugins-core turns on and which keeps a repository of its
# own, nor "system_upgrade", which Debian 13's cannot load.
dnf_() {
  dnf -y --installroot="$dnf_root" --releasever=1 --setopt=reposdir="$dnf_root/etc/yum.repos.d" \
    --setopt=skip_if_unavailable=False --disableplugin=local,system_upgrade "$@"
}
# dnf_user ROOT RELEASE: a new dnf user, ROOT their root, who adds the
# repository from RELEASE's random-report.repo as doc/releasing.md says.
dnf_user() {
  dnf_root=$1
  mkdir -p "$dnf_root/etc/yum.repos.d"
  dnf_ -q config-manager --add-repo "file:///release/$2/random-report.repo" >/dev/null
}
# dnf_take_keys RELEASE: the user's repository file is RELEASE's, whose
# gpgkey list names the keys, as a key change's announcement asks.
dnf_take_keys() {
  cp "/release/$1/random-report.repo" "$dnf_root/etc/yum.repos.d/random-report.repo"
}
# dnf_use NAME: the repository's URL serves NAME now, and the user's dnf
# forgets what it fetched from it before.
dnf_use() {
  sed -i "s|^baseurl=.*|baseurl=$repositories/$1/|" "$dnf_root/etc/yum.repos.d/random-report.repo"
  dnf_ -q clean metadata >/dev/null
}
# dnf_upgraded VERSION LOG WHAT: dnf upgrades to VERSION, a release WHAT,
# without a warning, and it runs.
dnf_upgraded() {
  runs "$2" dnf_ upgrade
  # rpm 4.20 (Debian 13's) warns that it cannot make private mounts in an
  # install root, as every install into one has it.
  if grep -v "^warning: private mounts in chroot not implemented$" "$2" | grep -Ei "warning|error" >/dev/null; then
    cat "$2" >&2
    fail "dnf upgrade warned"
  fi
  installed_runs "$dnf_root" "$1"
  say "dnf upgraded to $1, $3"
}

# What dnf says of repository metadata whose signature is by no key it
# holds, or that is not what was signed: librepo tells the two apart in
# neither.
dnf_bad_signature="repomd\.xml GPG signature verification error: Bad GPG signature"
# dnf_steps: a dnf user's life with the repository.
dnf_steps() {
  first_install
  # The user is shown the key's fingerprint, to compare with the release's.
  grep -q "Fingerprint: $(sed 's/.\{4\}/& /g; s/ $//' <<<"$first_key")" /tmp/dnf.log ||
    fail "dnf did not show the first key's fingerprint as it imported it"
  [[ -f /srv/dnf/usr/share/man/man1/random-report.1.gz ]] || fail "dnf did not install the manual"
  say "dnf installed random-report $version from the repository, showing the key's fingerprint; it runs"
  key_change
  # The change done: the user takes the third's .repo file and drops the
  # first key, which dnf then no longer takes.
  dnf_take_keys third
  drop_key /srv/dnf "$first_key"
  dnf_ -q clean all >/dev/null
  dnf_use first-key-alone
  refuses "the repository that the dropped key alone signs" "$dnf_bad_signature" /tmp/dnf-leaked.log dnf_ makecache
  dnf_use third
  files=$(rpm --root /srv/dnf -ql random-report)
  dnf_ -q remove random-report >/dev/null
  removed_all /srv/dnf "$files"

  skipped_later "$dnf_bad_signature" dnf_ upgrade

  # A package's own signature is checked as it is installed; its digests,
  # which a changed byte breaks, as it is opened.
  declare -A reasons=([changed-metadata]=$dnf_bad_signature [other-key]=$dnf_bad_signature
    [changed-package]="Problem opening package random-report-$later_version-1\.x86_64\.rpm"
    [unsigned-package]="Package random-report-$later_version-1\.x86_64\.rpm is not signed"
    [other-key-package]="Public key for random-report-$later_version-1\.x86_64\.rpm is not installed")
  for bad in changed-metadata changed-package unsigned-package other-key-package other-key; do
    dnf_user "/srv/dnf-$bad" later
    dnf_use "$bad"
    refuses "the repository that is $bad" "${reasons[$bad]}" "/tmp/dnf-$bad.log" dnf_ install random-report
  done
}

# zypper: the user trusts the key first, having compared its fingerprint,
# as doc/releasing.md says: zypper takes the keys that rpm holds.
zypper_root=
zypper_() {
  zypper --root "$zypper_root" --non-interactive "$@"
}
# zypper_take_keys RELEASE: imports the keys that RELEASE's .repo file names.
zypper_take_keys() {
  local url
  for url in $(sed -n 's/^gpgkey=//p; s/^ \{7\}//p' "/release/$1/random-report.repo" | grep '^http'); do
    curl -fsS "$url" >/tmp/key.asc
    rpm --root "$zypper_root" --import /tmp/key.asc
  done
}
zypper_user() {
  zypper_root=$1
  mkdir -p "$zypper_root"
  zypper_take_keys "$2"
  zypper_ -q addrepo "/release/$2/random-report.repo" >/dev/null
}
zypper_use() {
  sed -i "s|^baseurl=.*|baseurl=$repositories/$1/|" "$zypper_root"/etc/zypp/repos.d/random-report.repo
}
# zypper_refreshed COMMAND...: zypper refreshes the repository, then does
# COMMAND.
zypper_refreshed() {
  zypper_ refresh && zypper_ "$@"
}
# zypper_upgraded VERSION LOG WHAT: zypper updates to VERSION, a release
# WHAT, and it runs.
zypper_upgraded() {
  runs "$2" zypper_refreshed update
  installed_runs "$zypper_root" "$1"
  say "zypper updated to $1, $3"
}

# zypper_new_key FINGERPRINT: what zypper says of the metadata's signing
# key, one it does not hold, which the repository offers: run with no one
# to answer, it rejects it.
zypper_new_key() {
  # zypper 1.14.42 (Debian 12's) writes it in groups of eight digits,
  # 1.14.89 (Debian 13's) of four.
  echo "New repository or package signing key received: .* Key Fingerprint: $(sed 's/.\{4\}/& ?/g; s/ ?$//' <<<"$1")"
}
# zypper_steps: a zypper user's.
zypper_steps() {
  first_install
  say "zypper installed random-report $version from the repository; it runs"
  key_change
  drop_key /srv/zypper "$first_key"
  zypper_use first-key-alone
  # Forced: its repomd.xml is the third's, which zypper checked before, and
  # would not fetch again.
  refuses "the repository that the dropped key alone signs" \
    "File 'repomd\.xml' from repository '[^']*' is signed with an unknown key '${first_key: -16}'" \
    /tmp/zypper-leaked.log zypper_ refresh --force
  zypper_use third
  files=$(rpm --root /srv/zypper -ql random-report)
  # Debian's libsolv cannot then cache an rpm database that holds no package
  # but keys, and zypper says so and exits 8 once the package is removed: a
  # fault of this Debian root's tools, which an RPM distribution's system,
  # never without packages, does not meet.
  if ! zypper_ remove random-report >/tmp/zypper-remove.log 2>&1; then
    grep -q "Failed to cache rpm database" /tmp/zypper-remove.log || {
      cat /tmp/zypper-remove.log >&2
      fail "zypper remove failed"
    }
  fi
  ! rpm --root /srv/zypper -q random-report >/dev/null || fail "zypper remove left random-report installed"
  removed_all /srv/zypper "$files"

  skipped_later "$(zypper_new_key "$next_key")" zypper_ refresh

  declare -A reasons=([changed-metadata]="Signature verification failed for file 'repomd\.xml'"
    [changed-package]="Signature verification failed \[2-Signature does not verify\]"
    [unsigned-package]="Signature verification failed \[6-File is unsigned\]"
    [other-key-package]="Signature verification failed \[4-Signatures public key is not available\]"
    [other-key]=$(zypper_new_key "$other_key"))
  for bad in changed-metadata changed-package unsigned-package other-key-package other-key; do
    zypper_user "/srv/zypper-$bad" later
    zypper_use "$bad"
    refuses "the repository that is $bad" "${reasons[$bad]}" "/tmp/zypper-$bad.log" zypper_refreshed install random-report
  done
}

"${tool}_steps"
