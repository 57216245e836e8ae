# Sourced by the scripts that make a repository of a release's packages.
#
# repository_start SCRIPT KEYS ARGUMENTS...: reads the script's arguments,
# REPOSITORY, then "--key KEY" for each key, then PACKAGE..., into
# $repository (its full path), $keys, $signers (gpg's --local-user for
# each key) and $packages; where they are not of that form, says how the
# script SCRIPT is run, KEYS the keys' part of that line, and exits 2. Sets
# the untranslated locale.
repository_start() {
  local usage="usage: SOURCE_DATE_EPOCH=SECONDS $1 REPOSITORY $2 PACKAGE..."
  shift 2
  if (($# < 2)); then
    echo "$usage" >&2
    exit 2
  fi
  repository=$(realpath -m "$1") keys=() signers=()
  shift
  while [[ ${1-} == --key ]]; do
    if (($# < 2)); then
      echo "$usage" >&2
      exit 2
    fi
    keys+=("$2")
    signers+=(--local-user "$2")
    shift 2
  done
  packages=("$@")
  : "${SOURCE_DATE_EPOCH:?SOURCE_DATE_EPOCH must be set}"
  export LC_ALL=C
}

# fail MESSAGE: says what failed, as the script's own message, and exits 1.
fail() {
  echo "${0##*/}: $*" >&2
  exit 1
}
