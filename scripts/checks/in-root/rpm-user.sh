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
# with its lines joined, gives REASON, an extended regular expression;
# prints the line that does. Run in a command substitution, its caller must
# exit where it fails.
refused_for() {
  local said
  said=$(tr -s ' \n' ' ' <"$1")
  grep -Eoq -- "$2" <<<"$said" || {
    cat "$1" >&2
    fail "$3 was refused for another reason than the one expected ($2)"
  }
  grep -Eo -- "$2" <<<"$said" | head -n 1
}
# key_id FINGERPRINT: the key's id as rpm names its gpg-pubkey package.
key_id() {
  local id=${1: -8}
  echo "${id,,}"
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
# dnf_take RELEASE: the user's repository file is RELEASE's, as a key
# change's announcement asks.
dnf_take() {
  cp "/release/$1/random-report.repo" "$dnf_root/etc/yum.repos.d/random-report.repo"
}
# dnf_use NAME: the repository's URL serves NAME now, and the user's dnf
# forgets what it fetched from it before.
dnf_use() {
  sed -i "s|^baseurl=.*|baseurl=$repositories/$1/|" "$dnf_root/etc/yum.repos.d/random-report.repo"
  dnf_ -q clean metadata >/dev/null
}
dnf_installed() {
  rpm --root "$dnf_root" -q --qf '%{VERSION}' random-report 2>/dev/null || true
}
# dnf_upgraded VERSION LOG: dnf upgrades to VERSION without a warning, and
# it runs.
dnf_upgraded() {
  dnf_ upgrade >"$2" 2>&1 || {
    cat "$2" >&2
    fail "dnf upgrade failed"
  }
  # rpm 4.20 (Debian 13's) warns that it cannot make private mounts in an
  # install root, as every install into one has it.
  ! grep -v "^warning: private mounts in chroot not implemented$" "$2" | grep -Eiq "warning|error" || {
    cat "$2" >&2
    fail "dnf upgrade warned"
  }
  [[ $(dnf_installed) == "$1" ]] || fail "dnf did not upgrade to $1"
  "$dnf_root/usr/bin/random-report" >/dev/null || fail "random-report $1 did not run"
}

# What dnf says of repository metadata whose signature is by no key it
# holds, or that is not what was signed: librepo tells the two apart in
# neither.
dnf_bad_signature="repomd\.xml GPG signature verification error: Bad GPG signature"
# dnf_steps: a dnf user's life with the repository.
dnf_steps() {
  dnf_user /srv/dnf first
  dnf_ install random-report >/tmp/dnf.log 2>&1 || {
    cat /tmp/dnf.log >&2
    fail "dnf install failed"
}
# The user is shown the key's fingerprint, to compare with the release's.
grep -q "Fingerprint: $(sed 's/.\{4\}/& /g; s/ $//' <<<"$first_key")" /tmp/dnf.log ||
  fail "dnf did not show the first key's fingerprint as it imported it"
[[ $(dnf_installed) == "$version" ]] || fail "random-report $version is not installed with dnf"
"/srv/dnf/usr/bin/random-report" >/tmp/report && grep -q . /tmp/report || fail "random-report did not run"
[[ -f /srv/dnf/usr/share/man/man1/random-report.1.gz ]] || fail "dnf did not install the manual"
say "dnf installed random-report $version from the repository, showing the key's fingerprint; it runs"
dnf_use later
dnf_upgraded "$later_version" /tmp/dnf-later.log
say "dnf upgraded to $later_version, whose repository both keys sign, with no warning"
dnf_take later
dnf_use third
dnf_upgraded "$third_version" /tmp/dnf-third.log
say "dnf upgraded to $third_version, which the next key alone signs, with the second release's .repo file"
# The change done: the user takes the third's .repo file and drops the
# first key, which dnf then no longer takes.
dnf_take third
rpm --root /srv/dnf -e "$(rpm --root /srv/dnf -q gpg-pubkey --qf '%{NAME}-%{VERSION}-%{RELEASE} %{VERSION}\n' |
  awk -v id="$(key_id "$first_key")" '$2 == id { print $1 }')"
dnf_ -q clean all >/dev/null
dnf_use first-key-alone
if dnf_ makecache >/tmp/dnf-leaked.log 2>&1; then
  cat /tmp/dnf-leaked.log >&2
  find /srv/dnf/var/cache/dnf -maxdepth 3 >&2
  rpm --root /srv/dnf -q gpg-pubkey >&2 || true
  fail "dnf took the repository that the dropped key alone signs"
fi
reason=$(refused_for /tmp/dnf-leaked.log "$dnf_bad_signature" "dnf: the repository that the dropped key alone signs") ||
  exit 1
say "dnf refuses a repository that the dropped key alone signs: $reason"
dnf_use third
files=$(rpm --root /srv/dnf -ql random-report)
dnf_ -q remove random-report >/dev/null
left=$(while read -r file; do [[ -e /srv/dnf$file ]] && echo "$file"; done <<<"$files" || true)
[[ -z $left ]] || fail "dnf remove left $left"
say "dnf remove leaves none of the package's files"

# A user who skipped the second release.
dnf_user /srv/dnf-skipped first
dnf_ -q install random-report >/dev/null 2>&1 || fail "dnf install failed"
dnf_use third
! dnf_ upgrade >/tmp/dnf-skipped.log 2>&1 || fail "dnf upgraded to the next key's release with the first key alone"
reason=$(refused_for /tmp/dnf-skipped.log "$dnf_bad_signature" "dnf: the next key's release to the first key alone") ||
  exit 1
say "dnf with the first release's .repo file alone is refused the next key's: $reason"
dnf_take third
dnf_use third
dnf_upgraded "$third_version" /tmp/dnf-third.log
say "taking the third release's .repo file mends it: random-report $third_version"

# A package's own signature is checked as it is installed; its digests,
# which a changed byte breaks, as it is opened.
declare -A dnf_reasons=([changed-metadata]=$dnf_bad_signature [other-key]=$dnf_bad_signature
  [changed-package]="Problem opening package random-report-$later_version-1\.x86_64\.rpm"
  [unsigned-package]="Package random-report-$later_version-1\.x86_64\.rpm is not signed"
  [other-key-package]="Public key for random-report-$later_version-1\.x86_64\.rpm is not installed")
for bad in changed-metadata changed-package unsigned-package other-key-package other-key; do
  dnf_user "/srv/dnf-$bad" later
  dnf_use "$bad"
  ! dnf_ install random-report >"/tmp/dnf-$bad.log" 2>&1 || fail "dnf installed random-report from the repository that is $bad"
  reason=$(refused_for "/tmp/dnf-$bad.log" "${dnf_reasons[$bad]}" "dnf: the repository that is $bad") || exit 1
  say "dnf refuses the repository that is $bad: $reason"
done

}

# zypper: the user trusts the key first, having compared its fingerprint,
# as doc/releasing.md says: zypper takes the keys that rpm holds.
zypper_root=
zyp() {
  zypper --root "$zypper_root" --non-interactive "$@"
}
# zypper_trust RELEASE: imports the keys that RELEASE's .repo file names.
zypper_trust() {
  local url
  for url in $(sed -n 's/^gpgkey=//p; s/^ \{7\}//p' "/release/$1/random-report.repo" | grep '^http'); do
    curl -fsS "$url" >/tmp/key.asc
    rpm --root "$zypper_root" --import /tmp/key.asc
  done
}
zypper_user() {
  zypper_root=$1
  mkdir -p "$zypper_root"
  zypper_trust "$2"
  zyp -q addrepo "/release/$2/random-report.repo" >/dev/null
}
zypper_use() {
  sed -i "s|^baseurl=.*|baseurl=$repositories/$1/|" "$zypper_root"/etc/zypp/repos.d/random-report.repo
}
zypper_installed() {
  rpm --root "$zypper_root" -q --qf '%{VERSION}' random-report 2>/dev/null || true
}
zypper_updated() {
  zyp refresh >"$2" 2>&1 && zyp update >>"$2" 2>&1 || {
    cat "$2" >&2
    fail "zypper refresh or update failed"
  }
  [[ $(zypper_installed) == "$1" ]] || fail "zypper did not update to $1"
  "$zypper_root/usr/bin/random-report" >/dev/null || fail "random-report $1 did not run"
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
  zypper_user /srv/zypper first
  zyp install random-report >/tmp/zypper.log 2>&1 || {
    cat /tmp/zypper.log >&2
    fail "zypper install failed"
}
[[ $(zypper_installed) == "$version" ]] || fail "random-report $version is not installed with zypper"
"/srv/zypper/usr/bin/random-report" >/tmp/report && grep -q . /tmp/report || fail "random-report did not run"
say "zypper installed random-report $version from the repository; it runs"
zypper_use later
zypper_updated "$later_version" /tmp/zypper-later.log
say "zypper updated to $later_version, whose repository both keys sign"
zypper_trust later
zypper_use third
zypper_updated "$third_version" /tmp/zypper-third.log
say "zypper updated to $third_version, which the next key alone signs, once the next key is trusted"
rpm --root /srv/zypper -e "$(rpm --root /srv/zypper -q gpg-pubkey --qf '%{NAME}-%{VERSION}-%{RELEASE} %{VERSION}\n' |
  awk -v id="$(key_id "$first_key")" '$2 == id { print $1 }')"
zypper_use first-key-alone
# Forced: its repomd.xml is the third's, which zypper checked before, and
# would not fetch again.
if zyp refresh --force >/tmp/zypper-leaked.log 2>&1; then
  cat /tmp/zypper-leaked.log >&2
  fail "zypper took the repository that the dropped key alone signs"
fi
reason=$(refused_for /tmp/zypper-leaked.log "File 'repomd\.xml' from repository '[^']*' is signed with an unknown key '${first_key: -16}'" \
  "zypper: the repository that the dropped key alone signs") || exit 1
say "zypper refuses a repository that the dropped key alone signs: $reason"
zypper_use third
files=$(rpm --root /srv/zypper -ql random-report)
# Debian's libsolv cannot then cache an rpm database that holds no package
# but keys, and zypper says so and exits 8 once the package is removed: a
# fault of this Debian root's tools, which an RPM distribution's system,
# never without packages, does not meet.
if ! zyp remove random-report >/tmp/zypper-remove.log 2>&1; then
  grep -q "Failed to cache rpm database" /tmp/zypper-remove.log || {
    cat /tmp/zypper-remove.log >&2
    fail "zypper remove failed"
  }
fi
! rpm --root /srv/zypper -q random-report >/dev/null || fail "zypper remove left random-report installed"
left=$(while read -r file; do [[ -e /srv/zypper$file ]] && echo "$file"; done <<<"$files" || true)
[[ -z $left ]] || fail "zypper remove left $left"
say "zypper remove leaves none of the package's files"

zypper_user /srv/zypper-skipped first
zyp -q install random-report >/dev/null 2>&1 || fail "zypper install failed"
zypper_use third
! zyp refresh >/tmp/zypper-skipped.log 2>&1 || fail "zypper took the next key's release with the first key alone"
reason=$(refused_for /tmp/zypper-skipped.log "$(zypper_new_key "$next_key")" \
  "zypper: the next key's release to the first key alone") || exit 1
say "zypper with the first key alone is refused the next key's release: $reason"
zypper_trust third
zypper_updated "$third_version" /tmp/zypper-third.log
say "trusting the next key mends it: random-report $third_version"

declare -A zypper_reasons=([changed-metadata]="Signature verification failed for file 'repomd\.xml'"
  [changed-package]="Signature verification failed \[2-Signature does not verify\]"
  [unsigned-package]="Signature verification failed \[6-File is unsigned\]"
  [other-key-package]="Signature verification failed \[4-Signatures public key is not available\]"
  [other-key]=$(zypper_new_key "$other_key"))
for bad in changed-metadata changed-package unsigned-package other-key-package other-key; do
  zypper_user "/srv/zypper-$bad" later
  zypper_use "$bad"
  if zyp refresh >"/tmp/zypper-$bad.log" 2>&1 && zyp install random-report >>"/tmp/zypper-$bad.log" 2>&1; then
    cat "/tmp/zypper-$bad.log" "$zypper_root"/etc/zypp/repos.d/random-report.repo >&2
    fail "zypper installed random-report from the repository that is $bad"
  fi
  reason=$(refused_for "/tmp/zypper-$bad.log" "${zypper_reasons[$bad]}" "zypper: the repository that is $bad") || exit 1
  say "zypper refuses the repository that is $bad: $reason"
done
}

"${tool}_steps"
