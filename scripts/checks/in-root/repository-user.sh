#!/usr/bin/env bash
# What a user of the release's repositories does with MANAGER, apt, dnf or
# zypper, run by scripts/checks/repository-users.sh in a fresh Debian root
# of its own: the one path of a user, walked once, through an adapter for
# each manager. apt's user's system is the root itself; dnf's and zypper's
# are each an empty root inside it (--installroot, --root), one for each
# user (the two tools' Debian packages cannot be installed together:
# dnf's plugins replace a file of zypper's).
#
# The driver serves every repository at REPOSITORIES/NAME/: first, later
# and third, the trial releases of VERSION, LATER_VERSION and
# THIRD_VERSION, and the manager's bad ones (its bad_repositories); and,
# in /release/RELEASE/, what each trial release gives its users (its
# .sources, .repo, keyring package and keyring) and the keyring of apt's
# user whose key expired. Each refusal must be for its reason, read from
# the manager's own words (its said): a refusal for another reason fails.
#
# usage: repository-user.sh MANAGER REPOSITORIES VERSION LATER_VERSION THIRD_VERSION KEY NEXT_KEY OTHER_KEY [EXPIRED_KEY]
set -euo pipefail
manager=$1 repositories=$2
declare -A versions=([first]=$3 [later]=$4 [third]=$5)
first_key=$6 next_key=$7 other_key=$8 expired_key=${9-}
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
# Root's, as a system's administrator has it, not the check's: apt copies
# a local package for _apt to read.
umask 022
debian=$(cat /etc/debian_version)
# The checks' own helpers, which the driver copies in beside this; fail is
# this one's.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
refusal_words=${manager}_said
say() { echo "$manager OK ($debian): $*"; }
fail() {
  echo "FAIL ($debian): $*" >&2
  exit 1
}

# refused WHAT CASE LOG COMMAND...: COMMAND, the manager at work for the
# user, fails to take WHAT, for the reason that the adapter expects for
# CASE, read from the manager's own words (its said) alone (lib.sh's
# refuses); says the part of them that gives it.
refused() {
  local what=$1 expected log=$3
  expected=$("${manager}_reason" "$2")
  shift 3
  refuses "$manager" "$what" "$expected" "$log" "$@"
  say "$manager refuses $what: $refusal"
}
# runs LOG COMMAND...: COMMAND, the manager at work for the user,
# succeeds; LOG is its output, shown where it fails.
runs() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || {
    cat "$log" >&2
    fail "$manager failed: $*"
  }
}
# installed_runs RELEASE: random-report of RELEASE is what the user has
# installed, and it runs.
installed_runs() {
  [[ $("${manager}_installed_version") == "${versions[$1]}" ]] ||
    fail "random-report ${versions[$1]} is not installed with $manager"
  "$("${manager}_program")" >/tmp/report && grep -q . /tmp/report || fail "random-report ${versions[$1]} did not run"
}
# upgraded RELEASE WHAT: the manager upgrades to RELEASE, a release WHAT,
# without a word amiss, and it runs.
upgraded() {
  "${manager}_upgrade" "/tmp/$manager-$1.log" "$1"
  installed_runs "$1"
  say "$manager upgraded to ${versions[$1]}, $2"
}

# An adapter is these functions, each named MANAGER_WHAT:
#   prepare                 installs the manager in this root
#   user NAME RELEASE       a new user NAME, who adds the repository from
#                           RELEASE's files as doc/releasing.md says
#   use NAME                the repository's URL serves NAME now; the
#                           manager forgets what it fetched from it before
#   install, refresh        install random-report; fetch the repository
#   upgrade LOG RELEASE     upgrades, saying nothing amiss, its words in LOG
#   take_keys RELEASE       the user takes the keys that RELEASE names
#   drop_first_key          the user drops the first key
#   files, remove           the package's files; removes it
#   installed_first LOG     what the first install also shows the user
#   installed_version, program, system
#                           what is installed, the program, the user's root
#   said LOG                the manager's words in LOG, a line
#   reason CASE             what those give for CASE: dropped, skipped, or
#                           one of bad_repositories
#   bad_repositories        the bad repositories it must refuse

# apt: the user's system is this root.
keyring=/usr/share/keyrings/random-report-archive-keyring.gpg
sources=/etc/apt/sources.list.d/random-report.sources
apt_prepare() {
  # The packages this root downloads are kept in a cache of its own: apt
  # takes a package already in its cache by its size alone, and every run
  # of this check makes packages of the same names and sizes, with keys of
  # its own.
  mkdir -p /var/cache/apt/check-archives/partial
  echo 'Dir::Cache::Archives "/var/cache/apt/check-archives/";' >/etc/apt/apt.conf.d/99check-archives
  apt-get update -q >/dev/null
}
# A new user starts from a system without the repository; the one whose
# copy of the key has expired has that keyring, and no keyring package:
# readable by apt's unprivileged verifier, as a package installs it,
# whatever the umask.
# dpkg, not apt, clears what an earlier user left: apt refuses to purge a
# package that no list it has names.
apt_user() {
  dpkg --purge random-report random-report-archive-keyring >/dev/null 2>&1
  rm -f "$sources" "$keyring"
  if [[ $1 == expired ]]; then
    install -m 644 /release/expired-keyring.gpg "$keyring"
  else
    apt_take_keys "$2"
  fi
  cp "/release/$2/random-report.sources" "$sources"
  grep -qx "URIs: $repositories/$2/" "$sources" || fail "the $2 release's sources do not name its repository"
  apt_forget_lists
}
# Every repository here is dated as its commit, so that apt could take one
# for another that it has seen: it fetches each file anew.
apt_forget_lists() {
  rm -rf /var/lib/apt/lists/127.0.0.1* /var/lib/apt/lists/partial/127.0.0.1*
}
apt_use() {
  apt_forget_lists
  sed -i "s|^URIs: .*|URIs: $repositories/$1/|" "$sources"
}
# apt-get update passes and says nothing amiss: apt takes a repository
# whose signature it cannot check with no more than a warning.
apt_refresh() {
  local said status=0
  said=$(apt-get update -q 2>&1) || status=$?
  echo "$said"
  ((status == 0)) && ! grep -Eq "^(W|E):" <<<"$said"
}
apt_install() {
  apt_refresh && apt-get install -y -q random-report
}
# The keyring package of RELEASE upgrades with it, and installs its keyring.
apt_upgrade() {
  runs "$1" apt_refresh
  runs "$1" apt-get upgrade -y -q
  [[ $(dpkg-query -W -f='${Version}' random-report-archive-keyring) == "${versions[$2]}" ]] ||
    fail "apt-get upgrade did not install the keyring package ${versions[$2]}"
  cmp "$keyring" "/release/$2/random-report-archive-keyring.gpg" || fail "the keyring is not the $2 release's"
}
# As doc/releasing.md tells a user: the release's keyring package.
apt_take_keys() {
  apt-get install -y -q "/release/$1/random-report-archive-keyring_${versions[$1]}_all.deb" >/dev/null
}
# The third keyring package, which the upgrade installed, has dropped it.
apt_drop_first_key() { :; }
apt_files() {
  dpkg -L random-report random-report-archive-keyring | sort -u | while read -r file; do
    [[ -d $file && ! -L $file ]] || echo "$file"
  done
}
apt_remove() {
  apt-get purge -y -q random-report random-report-archive-keyring >/dev/null
  [[ -z $(dpkg-query -W -f='${Status}\n' random-report random-report-archive-keyring 2>/dev/null | grep -v "not-installed") ]] ||
    fail "dpkg still knows the packages after the purge"
}
apt_installed_first() {
  man -w random-report >/dev/null || fail "man -w does not find the manual"
  say "installed random-report ${versions[first]} from the repository; it runs, and man finds its manual"
}
apt_installed_version() { dpkg-query -W -f='${Version}' random-report; }
apt_program() { echo /usr/bin/random-report; }
apt_system() { :; }
# apt's status lines, each with the lines that go on from it.
apt_said() {
  awk 'function flush() { if (line != "") print line; line = "" }
    /^(W|E): |^Err:[0-9]+ / { flush(); line = $0; next }
    /^ / && line != "" { line = line " " $0; next }
    { flush() } END { flush() }' "$1" | sed 's/  */ /g'
}
# Their words differ between Debian 12's gpgv and Debian 13's sqv: a
# signature by a key that the keyring lacks (gpgv names its key id, sqv
# its fingerprint), by a key that it has as expired.
apt_reason() {
  local missing
  case $1 in
  dropped) missing=$first_key ;;
  skipped) missing=$next_key ;;
  other-key) missing=$other_key ;;
  changed) echo "Hash Sum mismatch" ;;
  expired) echo "EXPKEYSIG ${expired_key: -16} |Signing key on $expired_key is bad: +The primary key is not live +because: Expired on" ;;
  esac
  [[ -z ${missing-} ]] || echo "NO_PUBKEY ${missing: -16}\b|Missing key $missing, which is needed to verify signature"
}
apt_bad_repositories() { echo changed other-key expired; }

# dnf: each user's root, its repository files and its cache in it.
dnf_root=
dnf_prepare() {
  apt-get update -q >/dev/null
  apt-get install -y -q --no-install-recommends dnf dnf-plugins-core rpm >/dev/null
}
# As Fedora's and RHEL's dnf are set up, where Debian's differs: a
# repository that fails is an error, not skipped; no plugin "local", which
# Debian's dnf-plugins-core turns on and which keeps a repository of its
# own, nor "system_upgrade", which Debian 13's cannot load.
dnf_() {
  dnf -y --installroot="$dnf_root" --releasever=1 --setopt=reposdir="$dnf_root/etc/yum.repos.d" \
    --setopt=skip_if_unavailable=False --disableplugin=local,system_upgrade "$@"
}
dnf_user() {
  dnf_root=/srv/dnf-$1
  mkdir -p "$dnf_root/etc/yum.repos.d"
  dnf_ -q config-manager --add-repo "file:///release/$2/random-report.repo" >/dev/null
}
dnf_use() {
  sed -i "s|^baseurl=.*|baseurl=$repositories/$1/|" "$dnf_root/etc/yum.repos.d/random-report.repo"
  dnf_ -q clean metadata >/dev/null
}
dnf_install() { dnf_ install random-report; }
dnf_refresh() { dnf_ makecache; }
dnf_upgrade() {
  runs "$1" dnf_ upgrade
  # rpm 4.20 (Debian 13's) warns that it cannot make private mounts in an
  # install root, as every install into one has it.
  if grep -v "^warning: private mounts in chroot not implemented$" "$1" | grep -Ei "warning|error" >/dev/null; then
    cat "$1" >&2
    fail "dnf upgrade warned"
  fi
}
# The user's repository file is RELEASE's, whose gpgkey list names the
# keys.
dnf_take_keys() {
  cp "/release/$1/random-report.repo" "$dnf_root/etc/yum.repos.d/random-report.repo"
}
# The user takes the third's .repo file, which names the next key alone,
# and drops the first key from rpm's.
dnf_drop_first_key() {
  dnf_take_keys third
  rpm_drop_first_key "$dnf_root"
  dnf_ -q clean all >/dev/null
}
dnf_files() { rpm --root "$dnf_root" -ql random-report; }
dnf_remove() { dnf_ -q remove random-report >/dev/null; }
# The user is shown the key's fingerprint, to compare with the release's.
dnf_installed_first() {
  grep -q "Fingerprint: $(sed 's/.\{4\}/& /g; s/ $//' <<<"$first_key")" "$1" ||
    fail "dnf did not show the first key's fingerprint as it imported it"
  [[ -f $dnf_root/usr/share/man/man1/random-report.1.gz ]] || fail "dnf did not install the manual"
  say "dnf installed random-report ${versions[first]} from the repository, showing the key's fingerprint; it runs"
}
dnf_installed_version() { rpm_installed_version "$dnf_root"; }
dnf_program() { echo "$dnf_root/usr/bin/random-report"; }
dnf_system() { echo "$dnf_root"; }
dnf_said() { tr -s ' \n' ' ' <"$1"; }
# librepo tells metadata signed by no key that dnf holds from metadata
# that is not what was signed in neither. A package's own signature is
# checked as it is installed; its digests, which a changed byte breaks, as
# it is opened.
dnf_reason() {
  local package="random-report-${versions[later]}-1\.x86_64\.rpm"
  case $1 in
  dropped | skipped | changed-metadata | other-key) echo "repomd\.xml GPG signature verification error: Bad GPG signature" ;;
  changed-package) echo "Problem opening package $package" ;;
  unsigned-package) echo "Package $package is not signed" ;;
  other-key-package) echo "Public key for $package is not installed" ;;
  esac
}
dnf_bad_repositories() { echo changed-metadata changed-package unsigned-package other-key-package other-key; }

# zypper: the user trusts the keys first, having compared their
# fingerprints, as doc/releasing.md says: zypper takes the keys that rpm
# holds.
zypper_root=
zypper_prepare() {
  apt-get update -q >/dev/null
  apt-get install -y -q --no-install-recommends zypper rpm curl >/dev/null
}
zypper_() {
  zypper --root "$zypper_root" --non-interactive "$@"
}
zypper_user() {
  zypper_root=/srv/zypper-$1
  mkdir -p "$zypper_root"
  zypper_take_keys "$2"
  zypper_ -q addrepo "/release/$2/random-report.repo" >/dev/null
}
zypper_use() {
  sed -i "s|^baseurl=.*|baseurl=$repositories/$1/|" "$zypper_root"/etc/zypp/repos.d/random-report.repo
}
zypper_install() { zypper_ refresh && zypper_ install random-report; }
# Forced: the repository that the dropped key alone signs has the third's
# repomd.xml, which zypper checked before, and would not fetch again.
zypper_refresh() { zypper_ refresh --force; }
zypper_upgrade() { runs "$1" zypper_update; }
zypper_update() { zypper_ refresh && zypper_ update; }
# The keys that RELEASE's .repo file names.
zypper_take_keys() {
  local url
  for url in $(sed -n 's/^gpgkey=//p; s/^ \{7\}//p' "/release/$1/random-report.repo" | grep '^http'); do
    curl -fsS "$url" >/tmp/key.asc
    rpm --root "$zypper_root" --import /tmp/key.asc
  done
}
zypper_drop_first_key() { rpm_drop_first_key "$zypper_root"; }
zypper_files() { rpm --root "$zypper_root" -ql random-report; }
# Debian's libsolv cannot then cache an rpm database that holds no package
# but keys, and zypper says so and exits 8 once the package is removed: a
# fault of this Debian root's tools, which an RPM distribution's system,
# never without packages, does not meet.
zypper_remove() {
  if ! zypper_ remove random-report >/tmp/zypper-remove.log 2>&1; then
    grep -q "Failed to cache rpm database" /tmp/zypper-remove.log || {
      cat /tmp/zypper-remove.log >&2
      fail "zypper remove failed"
    }
  fi
  ! rpm --root "$zypper_root" -q random-report >/dev/null || fail "zypper remove left random-report installed"
}
zypper_installed_first() { say "zypper installed random-report ${versions[first]} from the repository; it runs"; }
zypper_installed_version() { rpm_installed_version "$zypper_root"; }
zypper_program() { echo "$zypper_root/usr/bin/random-report"; }
zypper_system() { echo "$zypper_root"; }
zypper_said() { tr -s ' \n' ' ' <"$1"; }
# What zypper says of a signing key it does not hold, which the repository
# offers: run with no one to answer, it rejects it. zypper 1.14.42 (Debian
# 12's) writes the fingerprint in groups of eight digits, 1.14.89 (Debian
# 13's) of four.
zypper_reason() {
  local offered
  case $1 in
  dropped) echo "File 'repomd\.xml' from repository '[^']*' is signed with an unknown key '${first_key: -16}'" ;;
  skipped) offered=$next_key ;;
  other-key) offered=$other_key ;;
  changed-metadata) echo "Signature verification failed for file 'repomd\.xml'" ;;
  changed-package) echo "Signature verification failed \[2-Signature does not verify\]" ;;
  unsigned-package) echo "Signature verification failed \[6-File is unsigned\]" ;;
  other-key-package) echo "Signature verification failed \[4-Signatures public key is not available\]" ;;
  esac
  [[ -z ${offered-} ]] ||
    echo "New repository or package signing key received: .* Key Fingerprint: $(sed 's/.\{4\}/& ?/g; s/ ?$//' <<<"$offered")"
}
zypper_bad_repositories() { echo changed-metadata changed-package unsigned-package other-key-package other-key; }

# What dnf and zypper share: rpm's database in the user's root.
rpm_installed_version() {
  rpm --root "$1" -q --qf '%{VERSION}' random-report 2>/dev/null
}
# rpm_drop_first_key ROOT: rpm holds the key as a gpg-pubkey package named
# by the end of its fingerprint.
rpm_drop_first_key() {
  local id=${first_key: -8}
  rpm --root "$1" -e "$(rpm --root "$1" -q gpg-pubkey --qf '%{NAME}-%{VERSION}-%{RELEASE} %{VERSION}\n' |
    awk -v id="${id,,}" '$2 == id { print $1 }')"
}

# walk: the user's path, every manager's.
walk() {
  local system files left bad
  "${manager}_prepare"

  # A new user adds the first release's repository as doc/releasing.md
  # tells them to, and installs random-report from it, which runs.
  "${manager}_user" first first
  runs "/tmp/$manager.log" "${manager}_install"
  installed_runs first
  "${manager}_installed_first" "/tmp/$manager.log"

  # The key change: the later release, which both keys sign; the keys it
  # names, as the change's announcement asks; the third, which the next key
  # alone signs.
  "${manager}_use" later
  upgraded later "whose repository both keys sign"
  "${manager}_take_keys" later
  "${manager}_use" third
  upgraded third "which the next key alone signs, once the user holds the keys that the later release names"

  # The change done, the first key dropped: what it alone signs is refused.
  "${manager}_drop_first_key"
  "${manager}_use" first-key-alone
  refused "the repository that the dropped key alone signs" dropped "/tmp/$manager-dropped.log" "${manager}_refresh"
  "${manager}_use" third

  # Removing it leaves none of its files.
  system=$("${manager}_system")
  files=$("${manager}_files")
  "${manager}_remove"
  left=$(while read -r file; do [[ -e $system$file || -L $system$file ]] && echo "$file"; done <<<"$files" || true)
  [[ -z $left ]] || fail "$manager's remove left $left"
  say "$manager's remove leaves none of the package's files"

  # A new user of the first release, who skips the later: the third, which
  # the next key alone signs, is refused until they take the keys that the
  # third names.
  "${manager}_user" skipped first
  runs "/tmp/$manager-skipped-install.log" "${manager}_install"
  "${manager}_use" third
  refused "the next key's release with the first key alone" skipped "/tmp/$manager-skipped.log" "${manager}_refresh"
  "${manager}_take_keys" third
  "${manager}_use" third
  upgraded third "once the user takes the keys that the third release names"

  # Each bad repository, refused for its reason, to a new user of the later
  # release.
  for bad in $("${manager}_bad_repositories"); do
    "${manager}_user" "$bad" later
    "${manager}_use" "$bad"
    refused "the repository that is $bad" "$bad" "/tmp/$manager-$bad.log" "${manager}_install"
  done
}

walk
