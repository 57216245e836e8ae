# Sourced by the scripts that make a package of a Linux release from its
# tar.gz, so that the package ships the tar.gz's files.
#
# package_start NAME ARGUMENTS...: reads the script's arguments, MANIFEST
# TARBALL PACKAGE, into $manifest, $tarball and $package, or says how the
# script NAME is run and exits 2; sets the untranslated locale, unpacks the
# tar.gz in a scratch folder, $work, removed on exit, and names the
# release's top folder in it $release.
package_start() {
  local name=$1
  shift
  if (($# != 3)); then
    echo "usage: SOURCE_DATE_EPOCH=SECONDS $name MANIFEST TARBALL PACKAGE" >&2
    exit 2
  fi
  manifest=$1 tarball=$2 package=$3
  : "${SOURCE_DATE_EPOCH:?SOURCE_DATE_EPOCH must be set}"
  export LC_ALL=C
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  tar -xzf "$tarball" -C "$work"
  release=$(echo "$work"/random-report-*/)
}
