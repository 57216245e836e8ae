#!/usr/bin/env bash
# Packs a release archive again, the same files in a fixed form: members in
# name order, whatever order the filesystem listed them in, an entry for the
# top folder, directories and programs 755 and other files 644, owned by
# root, and every date SOURCE_DATE_EPOCH (in UTC, for the zip).
#
# usage: SOURCE_DATE_EPOCH=SECONDS sorted-archive.sh TGZ|ZIP ARCHIVE
#
# TGZ or ZIP is the archive's format, as cpack's generator names it.
set -euo pipefail
if (($# != 2)) || [[ $1 != TGZ && $1 != ZIP ]]; then
  echo "usage: SOURCE_DATE_EPOCH=SECONDS sorted-archive.sh TGZ|ZIP ARCHIVE" >&2
  exit 2
fi
: "${SOURCE_DATE_EPOCH:?SOURCE_DATE_EPOCH must be set}"
format=$1
archive=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case $format in
TGZ) tar -xzf "$archive" -C "$work" ;;
ZIP) unzip -q "$archive" -d "$work" ;;
esac
cd "$work"
folders=(*)
if ((${#folders[@]} != 1)) || [[ ! -d ${folders[0]} ]]; then
  echo "sorted-archive.sh: $archive does not hold one top folder" >&2
  exit 1
fi
chmod -R u=rwX,go=rX -- "${folders[0]}"
find "${folders[0]}" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

case $format in
TGZ)
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --format=gnu \
    -cf - "${folders[0]}" | gzip -9n >"$archive.sorted"
  ;;
ZIP)
  # Named one by one, so that each folder is an entry of its own; -X keeps
  # no owner or extra time stamps.
  find "${folders[0]}" | LC_ALL=C sort | TZ=UTC0 zip -q -X -@ "$archive.sorted"
  ;;
esac
mv -f "$archive.sorted" "$archive"
