#!/usr/bin/env bash
# Makes the release files of one build from the archives that cpack packed:
# packs each again in a fixed form, members sorted by name whatever order
# the filesystem lists them in (sorted-archive.sh); makes the Debian
# package of a Linux build from its tar.gz (debian-package.sh); writes the
# SBOMs of each archive and package beside it (sbom.py); and writes the
# build record beside each (build-record.sh). A part whose tools the build
# lacks is left out, as its configure step's summary said.
#
# usage: SOURCE_DATE_EPOCH=SECONDS release-files.sh FACTS STAGING OUTPUT_DIR ARCHIVE...
#
# FACTS are the build's (release-facts.txt); STAGING is the folder cpack
# staged the archives' files in, the program stripped as they ship it;
# OUTPUT_DIR is where the package and the records go, beside the archives
# once cpack has copied them there.
set -euo pipefail
if (($# < 4)); then
  echo "usage: SOURCE_DATE_EPOCH=SECONDS release-files.sh FACTS STAGING OUTPUT_DIR ARCHIVE..." >&2
  exit 2
fi
facts=$1 staging=$2 output_dir=$3
shift 3
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib/facts.sh"

release_files=()
for archive; do
  bash "$here/sorted-archive.sh" "$archive"
  release_files+=("$archive")
  if [[ $archive == *.tar.gz && -n $(fact "$facts" debian_arch) && -n $(fact "$facts" dpkg_deb) &&
    -n $(fact "$facts" dpkg_gencontrol) && -n $(fact "$facts" debian_components) ]]; then
    package=$(bash "$here/debian-package.sh" "$facts" "$archive" "$output_dir")
    release_files+=("$package")
    echo "release-files: Debian package $package"
  fi
done

if [[ -n $(fact "$facts" components) ]]; then
  for file in "${release_files[@]}"; do
    "$(fact "$facts" python3)" "$here/sbom.py" "$facts" "$file" "$output_dir"
    echo "release-files: SBOMs $output_dir/${file##*/}.cdx.json $output_dir/${file##*/}.spdx.json"
  done
fi

[[ -n $(fact "$facts" dpkg_genbuildinfo) ]] || exit 0
program=$(find "$staging" -type f \( -name random-report -o -name random-report.exe \) | head -n 1)
for file in "${release_files[@]}"; do
  name=${file##*/}
  name=${name%.tar.gz} name=${name%.zip} name=${name%.deb}
  bash "$here/build-record.sh" "$facts" "$file" "$program" "$output_dir/$name.buildinfo"
  echo "release-files: build record $output_dir/$name.buildinfo"
done
