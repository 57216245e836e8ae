#!/usr/bin/env bash
# A scratch Debian system in a folder, for checks that must not touch this
# machine's own: a fresh root of a Debian release, and a way to run a
# command as its root. Root is not needed: a normal user makes and enters
# roots in a user namespace mapped from their subordinate ids
# (/etc/subuid, /etc/subgid), as Debian's build daemons do with mmdebstrap
# and sbuild, so that the root's own users (_apt, man) own their files in it.
#
# usage: scripts/debian-root.sh make SUITE DIR
#        scripts/debian-root.sh enter [--share-cache] DIR COMMAND [ARG...]
#        scripts/debian-root.sh as-root COMMAND [ARG...]
#        scripts/debian-root.sh base SUITE
#        scripts/debian-root.sh remove DIR...
#        scripts/debian-root.sh usable
#
# make: unpacks a fresh root of Debian SUITE (bookworm, trixie) into DIR,
#   which must not exist. Its base, a minimal system with apt, mount and
#   man-db, is made once with mmdebstrap and kept in the user's cache, so
#   that later roots need no download: /var/cache/random-report for root,
#   ${XDG_CACHE_HOME:-~/.cache}/random-report for others. A base older than
#   a week is made again, to carry the release's updates. Two checks that
#   need it at once wait for the one that makes it. A base holds no device
#   nodes, which only root may make: a root gets this machine's /dev when
#   it is entered, and piuparts binds its nodes (scripts/checks/piuparts-in-namespace.py).
# enter: runs COMMAND in DIR as the root of a private mount and PID
#   namespace (and user namespace, for a normal user), entered with
#   pivot_root rather than chroot, so that user namespaces work inside it
#   as they do here (a chrooted process may not make them). /dev, /sys and
#   a fresh /proc are mounted in it, and the machine's resolv.conf is
#   copied in, and so are the certificate authorities that its
#   administrator added (/usr/local/share/ca-certificates), which the
#   root's ca-certificates adds to its own when it is installed: behind a
#   proxy that this machine trusts, the root trusts it too. Everything it
#   mounted goes with its namespace. --share-cache lends it the user's
#   cache, bases and all, and keeps the packages apt downloads in there
#   too, so that a second run of the same check downloads nothing again.
#   Roots that share it, in this check or in another of the user's, take
#   turns: apt-get in the root waits for a lock in the cache that every
#   root of the suite shares (apt's own lock cannot be waited for, and
#   does not name a holder in another namespace), but for apt-get update,
#   which fetches into the root's own lists alone. An install or an
#   upgrade takes its turn for the download alone (apt-get
#   --download-only), then installs from what it fetched without apt's
#   locks, which it would find another root's download holding: apt adds a
#   package to the cache whole, by renaming it there. When the process
#   that entered the root ends, for whatever reason, everything in the
#   root ends with it.
# as-root: runs COMMAND, in this machine's files, as the root of a private
#   mount and PID namespace (and user namespace), for tools that make
#   roots of their own (piuparts): what it mounts, and what it starts, end
#   with it.
# base: prints the path of the base tarball of SUITE, made if need be, for
#   tools that make their own roots from one (piuparts).
# remove: removes each DIR, and the roots in it: a normal user's root
#   holds files of the root's own users, which only the user's namespace
#   may remove.
# usable: ends 0 where this user can make roots; says why not, and how to
#   mend it, and ends 1 where they cannot.
set -euo pipefail

usage() {
  echo "usage: scripts/debian-root.sh make SUITE DIR" >&2
  echo "       scripts/debian-root.sh enter [--share-cache] DIR COMMAND [ARG...]" >&2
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
# namespaces too, whose mounts and processes end with it.
in_namespaces() {
  unshare "${namespace[@]}" --mount --propagation private --pid --kill-child -- "$@"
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

make_root() {
  local suite=$1 dir=$2
  [[ ! -e $dir ]] || fail "$dir exists already"
  make_base "$suite" >&2
  mkdir -p "$dir"
  in_namespace tar -xf "$cache/debian-$suite.tar" -C "$dir"
  # The root is thrown away after use: dpkg need not wait for each file it
  # unpacks to reach the disk.
  echo force-unsafe-io >"$dir/etc/dpkg/dpkg.cfg.d/scratch-root"
}

enter_root() {
  local dir share_cache=false suite
  if [[ $1 == --share-cache ]]; then
    share_cache=true
    shift
  fi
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
  # below: when COMMAND ends, whatever it left running ends too.
  in_namespaces bash -euc '
    dir=$1 share_cache=$2 suite=$3
    shift 3
    mount --bind "$dir" "$dir"
    mount --rbind /dev "$dir/dev"
    mount --rbind /sys "$dir/sys"
    mount -t proc proc "$dir/proc"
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
      ${CI:+CI="$CI"} "$@"' debian-root "$dir" "$($share_cache && echo "$cache")" "${suite-}" "$@"
}

case $1 in
make | base | enter | as-root) able ;;
esac
case $1 in
make)
  (($# == 3)) || usage
  make_root "$2" "$3"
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
