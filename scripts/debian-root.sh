#!/usr/bin/env bash
# Scratch Debian systems in folders, for the checks that must not touch
# this machine's own: a fresh root of a Debian release, and a way to run a
# command as its root. A normal user needs no root for them: a root is
# entered in a user namespace mapped from their subordinate ids, as
# Debian's build daemons do with mmdebstrap and sbuild, so that the root's
# own users (_apt, man) own their files in it. Each command's contract is
# in doc/building.md, "Scratch roots".
#
# usage: scripts/debian-root.sh make SUITE DIR [PACKAGE...]
#        scripts/debian-root.sh enter [--share-cache] [--machine] DIR COMMAND [ARG...]
#        scripts/debian-root.sh as-root COMMAND [ARG...]
#        scripts/debian-root.sh base SUITE
#        scripts/debian-root.sh remove DIR...
#        scripts/debian-root.sh usable
set -euo pipefail

usage() {
  echo "usage: scripts/debian-root.sh make SUITE DIR [PACKAGE...]" >&2
  echo "       scripts/debian-root.sh enter [--share-cache] [--machine] DIR COMMAND [ARG...]" >&2
  echo "       scripts/debian-root.sh as-root COMMAND [ARG...]" >&2
  echo "       scripts/debian-root.sh base SUITE" >&2
  echo "       scripts/debian-root.sh remove DIR..." >&2
  echo "       scripts/debian-root.sh usable" >&2
  exit 2
}
fail() {
  echo "debian-root: $*" >&2
  exit 1
}
(($# >= 1)) || usage
# What a root's maker calls, and piuparts (pivot_root, chroot), is in the
# system's folders, which a normal user's PATH may lack.
PATH=$PATH:/usr/sbin:/sbin

if ((EUID == 0)); then
  cache=/var/cache/random-report
  # The root of a user's namespace (as-root) keeps the user's cache: the
  # machine's is not its to write.
  [[ -w /var/cache ]] || cache=${XDG_CACHE_HOME:-${HOME:?}/.cache}/random-report
  mode=root
  # Root needs no user namespace; its mount and PID namespaces are enough.
  namespace=()
else
  cache=${XDG_CACHE_HOME:-${HOME:?}/.cache}/random-report
  mode=unshare
  # The user is root in it, and their subordinate ids are its other users.
  namespace=(--map-auto --map-root-user)
fi

# refusal: why this user cannot make roots, and how to mend it; nothing
# where they can.
refusal() {
  local user ids said
  ((EUID != 0)) || return 0
  user=$(id -un)
  command -v newuidmap >/dev/null && command -v newgidmap >/dev/null || {
    echo "newuidmap and newgidmap are missing, which map a user namespace's ids (package uidmap: scripts/install-deps.sh installs it)"
    return 0
  }
  for ids in subuid subgid; do
    awk -F: -v user="$user" -v uid="$EUID" '($1 == user || $1 == uid) && $3 >= 65536 { found = 1 }
      END { exit !found }' "/etc/$ids" 2>/dev/null || {
      echo "$user has no range of 65536 subordinate ids in /etc/$ids (root gives one with \`usermod --add-subuids 100000-165535 --add-subgids 100000-165535 $user\`, as Debian's useradd does for every new user)"
      return 0
    }
  done
  # A namespace with no ids but the user's first: where the kernel refuses
  # one, unshare with --map-auto does not end, the helper that it forks
  # waiting for a namespace to map.
  said=$(unshare --map-root-user --mount --pid --fork true 2>&1) || {
    echo "this machine refuses $user a user namespace: ${said:-unshare failed} (in a chroot, a container without them, or where the sysctl user.max_user_namespaces is 0, or kernel.unprivileged_userns_clone or kernel.apparmor_restrict_unprivileged_userns, where the kernel has them, is 1)"
    return 0
  }
  said=$(unshare "${namespace[@]}" true 2>&1) || echo "newuidmap cannot map $user's subordinate ids: $said"
}
# able: ends the script where this user cannot make roots, saying why.
able() {
  local refused
  refused=$(refusal)
  [[ -z $refused ]] || fail "cannot make roots: $refused"
}

# in_namespace COMMAND...: COMMAND as root of the user's namespace, where
# the root's files have their owners.
in_namespace() {
  unshare "${namespace[@]}" -- "$@"
}
# in_namespaces COMMAND...: COMMAND as root of private mount and PID
# namespaces too, whose mounts and processes end with it, and with a /proc
# of their own, so that a tool that walks every process (piuparts' lsof)
# walks theirs alone: piuparts runs `lsof +D` over its chroot and takes
# whatever lsof says for processes left in it, and Debian 13's lsof
# (4.99.4) has been seen to abort there ("stack smashing detected") on a
# machine's /proc, which shows every process of the machine.
in_namespaces() {
  unshare "${namespace[@]}" --mount --propagation private --pid --kill-child --mount-proc -- "$@"
}
# as_machine COMMAND...: COMMAND in the machine's own PID namespace, in a
# private mount namespace, as a root is entered as a machine would be;
# what COMMAND leaves running, which no PID namespace ends, is ended once
# it has ended, or when this script is: it passes to the process that
# runs COMMAND (PR_SET_CHILD_SUBREAPER), which ends it as a release ends
# what it started (packaging/guard.py).
as_machine() {
  python3 -c '
import ctypes, os, signal, subprocess, sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv.pop(1))
import guard
guard.adopt_orphans()
ctypes.CDLL(None).prctl(1, signal.SIGTERM, 0, 0, 0)  # PR_SET_PDEATHSIG
command = subprocess.Popen(sys.argv[1:])
for number in guard.ENDING_SIGNALS:
    signal.signal(number, lambda number, frame: command.send_signal(number))
# Every process that passes to it is collected as it ends, as init does.
while True:
    pid, status = os.waitpid(-1, 0)
    if pid == command.pid:
        status = os.waitstatus_to_exitcode(status)
        command.returncode = status
        break
guard.end_descendants(grace=10)
sys.exit(status if status >= 0 else 128 - status)
' "$(dirname "${BASH_SOURCE[0]}")/../packaging" unshare "${namespace[@]}" --mount --propagation private -- "$@"
}
# remove DIR...: each DIR, whatever user of a root owns its files. What
# this user may remove goes first, so that the rest is found even where
# the namespace cannot be had.
remove() {
  rm -rf -- "$@" 2>/dev/null || in_namespace rm -rf -- "$@"
}

# make_base SUITE: the base of SUITE, made when there is none or it is old.
make_base() {
  local suite=$1 base=$cache/debian-$1.tar lock
  [[ $suite =~ ^[a-z]+$ ]] || fail "'$suite' is not the code name of a Debian release"
  mkdir -p "$cache"
  exec {lock}>"$cache/debian-$suite.lock"
  flock "$lock"
  if [[ ! -s $base || -n $(find "$base" -mtime +7) ]]; then
    command -v mmdebstrap >/dev/null || fail "mmdebstrap not found (package mmdebstrap)"
    echo "debian-root: making the Debian $suite base with mmdebstrap, once: $base"
    local mirror=http://deb.debian.org scratch
    rm -f "$base.new"
    # In unshare mode, mmdebstrap's root is a subordinate id, which must
    # reach its folder: not the user's own, which a umask may have closed.
    scratch=$(mktemp -d /var/tmp/random-report-base.XXXXXX)
    chmod 755 "$scratch"
    # shellcheck disable=SC2064 # the folder is known now
    trap "remove '$scratch'" EXIT
    # To a file rather than a pipe: mmdebstrap that cannot write its
    # tarball ends its whole process group, the check's steps with it.
    TMPDIR=$scratch mmdebstrap --quiet --variant=apt --include=man-db,mount --mode="$mode" --format=tar "$suite" \
      "$scratch/base.tar" "deb $mirror/debian $suite main" "deb $mirror/debian $suite-updates main" \
      "deb $mirror/debian-security $suite-security main" || fail "mmdebstrap could not make the $suite base"
    # Its device nodes go (Debian 12's mmdebstrap has no --skip=output/mknod,
    # and tar --delete loses members beside those it deletes).
    python3 -c '
import sys, tarfile
with tarfile.open(sys.argv[1]) as made, tarfile.open(sys.argv[2], "w", format=tarfile.PAX_FORMAT) as kept:
    for member in made:
        if not (member.ischr() or member.isblk()):
            kept.addfile(member, made.extractfile(member) if member.isreg() else None)
' "$scratch/base.tar" "$base.new" || fail "could not take the device nodes out of the $suite base"
    mv -f "$base.new" "$base"
    remove "$scratch"
    trap - EXIT
  fi
  exec {lock}>&-
}

# make_base_with SUITE PACKAGE...: the base of SUITE with PACKAGEs
# installed, made as a root would be, when there is none, or it is older
# than the base or than a day; prints its path.
make_base_with() {
  local suite=$1 with lock scratch
  shift
  with=$cache/debian-$suite-with-$(printf '%s\n' "$@" | LC_ALL=C sort -u | sha256sum | cut -c 1-16).tar
  make_base "$suite" >&2
  exec {lock}>"${with%.tar}.lock"
  flock "$lock"
  if [[ ! -s $with || $with -ot $cache/debian-$suite.tar || -n $(find "$with" -mmin +1440) ]]; then
    echo "debian-root: making the Debian $suite base with $# packages, once: $with" >&2
    scratch=$(mktemp -d /var/tmp/random-report-base.XXXXXX)
    chmod 755 "$scratch"
    # shellcheck disable=SC2064 # the folder is known now
    trap "remove '$scratch'" EXIT
    make_root "$suite" "$scratch/root"
    enter_root --share-cache "$scratch/root" bash -euc 'export DEBIAN_FRONTEND=noninteractive
      apt-get update -q >/dev/null
      apt-get install -y -q --no-install-recommends "$@" >/dev/null
      rm -rf /var/lib/apt/lists/* /usr/local/sbin/apt-get' debian-root "$@" >"$scratch/apt.log" 2>&1 || {
      cat "$scratch/apt.log" >&2
      fail "could not install $* in a Debian $suite root"
    }
    in_namespace tar -cf "$with.new" -C "$scratch/root" . || fail "could not pack the Debian $suite base with its packages"
    mv -f "$with.new" "$with"
    # Those of other packages, each of its day, go once they are old.
    find "$cache" -maxdepth 1 -name "debian-$suite-with-*.tar" ! -path "$with" -mmin +1440 -delete
    remove "$scratch"
    trap - EXIT
  fi
  exec {lock}>&-
  echo "$with"
}

# make_root SUITE DIR [PACKAGE...]: a fresh root of SUITE in DIR, with
# PACKAGEs installed where they are given.
make_root() {
  local suite=$1 dir=$2 base
  shift 2
  [[ ! -e $dir ]] || fail "$dir exists already"
  if (($#)); then
    base=$(make_base_with "$suite" "$@")
  else
    make_base "$suite" >&2
    base=$cache/debian-$suite.tar
  fi
  mkdir -p "$dir"
  in_namespace tar -xf "$base" -C "$dir"
  # The root is thrown away after use: dpkg need not wait for each file it
  # unpacks to reach the disk.
  echo force-unsafe-io >"$dir/etc/dpkg/dpkg.cfg.d/scratch-root"
}

enter_root() {
  local dir share_cache=false machine=false suite
  while [[ ${1-} == --* ]]; do
    case $1 in
    --share-cache) share_cache=true ;;
    --machine) machine=true ;;
    *) usage ;;
    esac
    shift
  done
  (($# >= 2)) || usage
  dir=$(realpath -e "$1") || fail "no root at $1"
  shift
  [[ -x $dir/bin/sh ]] || fail "$dir holds no system"
  cp /etc/resolv.conf "$dir/etc/resolv.conf"
  if [[ -d /usr/local/share/ca-certificates ]]; then
    mkdir -p "$dir/usr/local/share/ca-certificates"
    cp -r /usr/local/share/ca-certificates/. "$dir/usr/local/share/ca-certificates/"
  fi
  if $share_cache; then
    suite=$(. "$dir/etc/os-release" && echo "$VERSION_CODENAME")
    mkdir -p "$cache/apt-$suite/partial" "$dir$cache"
    # Found before apt-get on the root's PATH.
    # apt-get update writes this root's own lists, and takes no turn.
    printf '%s\n' '#!/bin/sh' "lock='$cache/apt-$suite.lock'" \
      'for word; do case $word in -*) ;; update) exec /usr/bin/apt-get "$@" ;;' \
      '  install | upgrade | dist-upgrade | full-upgrade)' \
      '    flock "$lock" /usr/bin/apt-get --download-only "$@" || exit' \
      '    exec /usr/bin/apt-get -o Debug::NoLocking=1 "$@" ;;' \
      '  *) break ;; esac; done' \
      'exec flock "$lock" /usr/bin/apt-get "$@"' >"$dir/usr/local/sbin/apt-get"
    chmod 755 "$dir/usr/local/sbin/apt-get"
  fi
  # Mounts made here stay in the new namespace, and its PID 1 is the shell
  # below: when COMMAND ends, whatever it left running ends too. As a
  # machine, the root has the machine's PID namespace and its /proc, and
  # as_machine ends what is left.
  local enter=in_namespaces
  ! $machine || enter=as_machine
  "$enter" bash -euc '
    dir=$1 share_cache=$2 suite=$3 machine=$4
    shift 4
    mount --bind "$dir" "$dir"
    mount --rbind /dev "$dir/dev"
    mount --rbind /sys "$dir/sys"
    if $machine; then
      mount --rbind /proc "$dir/proc"
    else
      mount -t proc proc "$dir/proc"
    fi
    if [[ -n $share_cache ]]; then
      mount --bind "$share_cache" "$dir$share_cache"
      mount --bind "$share_cache/apt-$suite" "$dir/var/cache/apt/archives"
    fi
    cd "$dir"
    mkdir -p .old-root
    pivot_root . .old-root
    umount -l /.old-root
    rmdir /.old-root
    cd /
    exec env -i HOME=/root TERM="${TERM:-dumb}" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      ${CI:+CI="$CI"} "$@"' debian-root "$dir" "$($share_cache && echo "$cache")" "${suite-}" "$machine" "$@"
}

case $1 in
make | base | enter | as-root) able ;;
esac
case $1 in
make)
  (($# >= 3)) || usage
  shift
  make_root "$@"
  ;;
base)
  (($# == 2)) || usage
  make_base "$2" >&2
  echo "$cache/debian-$2.tar"
  ;;
enter)
  shift
  (($# >= 2)) || usage
  enter_root "$@"
  ;;
as-root)
  shift
  (($# >= 1)) || usage
  in_namespaces "$@"
  ;;
remove)
  shift
  (($# >= 1)) || usage
  remove "$@"
  ;;
usable)
  (($# == 1)) || usage
  refused=$(refusal)
  [[ -z $refused ]] || {
    echo "$refused"
    exit 1
  }
  ;;
*) usage ;;
esac
