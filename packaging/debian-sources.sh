#!/usr/bin/env bash
# Fetches Debian source packages, each at exactly its version, into
# OUTPUT_DIR: the .dsc and the files it names. apt fetches them from the
# archives that this machine's apt sources name, read as deb-src, in a
# scratch configuration with its own lists and cache, so that the
# machine's sources, lists and cache stay as they are. apt checks every
# file against the archive's signed Sources index, and each .dsc's
# checksums are then checked as dpkg-source checks them before it unpacks.
#
# usage: debian-sources.sh OUTPUT_DIR NAME=VERSION...
#
# Prints each .dsc it fetched. Names each source it cannot fetch, and then
# fails, having fetched the others.
set -euo pipefail
if (($# < 2)); then
  echo "usage: debian-sources.sh OUTPUT_DIR NAME=VERSION..." >&2
  exit 2
fi
output_dir=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt downloads as its own user, which must reach the scratch folders.
chmod 755 "$work"
mkdir -p "$work/sources" "$work/lists/partial" "$work/cache/archives/partial" "$work/download"
shopt -s nullglob
for file in /etc/apt/sources.list.d/*.sources; do
  sed -E 's/^Types:.*/Types: deb-src/' "$file" >"$work/sources/${file##*/}"
done
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f $file ]] || continue
  name=${file##*/}
  sed -nE 's/^deb([[:space:]])/deb-src\1/p' "$file" >"$work/sources/${name%.list}.list"
done
shopt -u nullglob
if ((EUID == 0)) && id _apt >/dev/null 2>&1; then
  chown -R _apt "$work/lists" "$work/cache" "$work/download"
fi
apt=(apt-get -q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/sources"
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o Debug::NoLocking=1)
"${apt[@]}" update >"$work/update.log" 2>&1 || {
  cat "$work/update.log" >&2
  echo "debian-sources.sh: apt could not read the archives' Sources indexes" >&2
  exit 1
}

missing=()
for source; do
  name=${source%%=*} version=${source#*=}
  if ! (cd "$work/download" && "${apt[@]}" source --download-only "$name=$version") >"$work/source.log" 2>&1; then
    sed 's/^/  /' "$work/source.log" >&2
    missing+=("$name $version")
    continue
  fi
  dsc=$work/download/${name}_${version#*:}.dsc
  # dpkg-source's own check of the files against the .dsc, without the
  # unpacking that follows it in dpkg-source -x.
  (cd "$work/download" && perl -MDpkg::Source::Package -e \
    'Dpkg::Source::Package->new(filename => $ARGV[0])->check_checksums()' "$dsc") ||
    {
      missing+=("$name $version")
      continue
    }
  mkdir -p "$output_dir"
  for file in "$dsc" $(awk '/^Checksums-Sha256:/ { in_list = 1; next } /^[^ ]/ { in_list = 0 }
                             in_list && NF == 3 { print $3 }' "$dsc"); do
    cp "$work/download/${file##*/}" "$output_dir/"
  done
  echo "$output_dir/${dsc##*/}"
done
if ((${#missing[@]})); then
  printf 'debian-sources.sh: cannot fetch the Debian source package %s\n' "${missing[@]}" >&2
  exit 1
fi
