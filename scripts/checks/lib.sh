# What the checks of the release files share; sourced by them. It defines
# functions, and sets only what they share: $python, $servers and
# $refusal_words.

# Debian's python3, with the modules that install-deps.sh installs
# (PyYAML, jsonschema): a python3 first on PATH, pyenv's say, may lack them.
python=/usr/bin/python3

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# scratch_folder NAME: makes the calling check's scratch folder, $work, on
# disk, with an empty GNUPGHOME in it for the check's throwaway keys. When
# the check ends, each server whose process id it added to $servers is
# ended, and gpg's agent, and the folder is removed once no tool works in
# it (tools_done). Ended by a signal, the check first lets the command it
# runs end, and those it started in the background (the signal reaches
# them too), so that none is still tidying its own files in the folder as
# it goes.
servers=()
scratch_folder() {
  work=$(mktemp -d "/var/tmp/random-report-$1.XXXXXX")
  export GNUPGHOME=$work/gnupg
  mkdir -m 700 "$GNUPGHOME"
  trap end_scratch EXIT
  trap 'wait; exit 143' TERM
  trap 'wait; exit 130' INT
  trap 'wait; exit 129' HUP
}
# tools_done FOLDER: waits, for a minute at most, until no process but the
# check's own shell works in FOLDER or has a file in it open. A tool that a
# subshell started is not the check's own child, and outlives the subshell
# that a signal ended: npm, for one, goes on writing its cache as it ends.
tools_done() {
  local tries
  for ((tries = 0; tries < 300; tries++)); do
    # find itself works in /, not where the check does.
    [[ -n $(cd / && find /proc/[0-9]*/cwd /proc/[0-9]*/fd -maxdepth 1 ! -path "/proc/$$/*" \
      \( -lname "$1" -o -lname "$1/*" \) -print -quit 2>/dev/null) ]] || return 0
    sleep 0.2
  done
}
# refuses TOOL WHAT EXPECTED LOG COMMAND...: COMMAND, TOOL at work, must
# fail to take WHAT, and say why: the check fails where COMMAND succeeds,
# and where its output, kept in LOG and shown then, does not match
# EXPECTED, an extended regular expression. Sets $refusal to the first
# part that matches. A check whose tool says more than its reason names in
# $refusal_words a function that reads LOG into the tool's own words, to
# be matched alone.
refusal_words=cat
refuses() {
  local tool=$1 what=$2 expected=$3 log=$4
  shift 4
  if "$@" >"$log" 2>&1; then
    cat "$log" >&2
    fail "$tool took $what"
  fi
  refusal=$("$refusal_words" "$log" | grep -Eo -- "$expected" | head -n 1) || true
  [[ -n $refusal ]] || {
    cat "$log" >&2
    fail "$tool refused $what for another reason than the one expected ('$expected')"
  }
}
# readme_prerequisites CHECKOUT: the Debian packages that CHECKOUT's
# README gives as its prerequisites, the one list of them.
readme_prerequisites() {
  local packages
  packages=$(sed -n '/^## Prerequisites/,/^## /p' "$1/README.md" | tr '\n' ' ' |
    sed -n 's/.*On Debian 12 or 13[^`]*`\([^`]*\)`.*/\1/p')
  [[ $packages == *g++* ]] || fail "$1/README.md's prerequisites name no Debian packages that this can read"
  echo "$packages"
}
# build_check NAME ARGUMENTS...: begins a check of the release files in the
# build directories it is run with, in its scratch folder NAME, reading the
# messages of dpkg and rpm in their one untranslated form.
build_check() {
  local name=$1
  shift
  (($#)) || usage "BUILD_DIR..."
  export LC_ALL=C
  scratch_folder "$name"
}
# clear_scratch: empties $work for the next file a check unpacks, all but
# its GNUPGHOME.
clear_scratch() {
  find "$work" -mindepth 1 -maxdepth 1 ! -path "$GNUPGHOME" -exec rm -rf {} +
}
end_scratch() {
  local server
  for server in "${servers[@]}"; do
    kill "$server" 2>/dev/null || true
  done
  gpgconf --kill all >/dev/null 2>&1 || true
  tools_done "$work"
  # A normal user's scratch roots hold files of the roots' own users.
  "$(dirname "${BASH_SOURCE[0]}")/../debian-root.sh" remove "$work"
}

# loopback_server NAME COMMAND...: starts COMMAND, a server that the check
# ends with the others in $servers, listening on the loopback address and
# naming its port in its first line of output, as `python3 -u -m
# http.server --bind 127.0.0.1 ... 0` does ("Serving HTTP on 127.0.0.1
# port N ...") or as the bare number; sets $port to it. What it says on
# standard error goes to $work/NAME.log.
loopback_server() {
  local name=$1 line output
  shift
  exec {output}< <(exec "$@" 2>"$work/$name.log")
  servers+=("$!")
  read -r -t 60 line <&"$output" || fail "the $name did not start: $(cat "$work/$name.log")"
  [[ $line =~ ^([0-9]+)$|\ port\ ([0-9]+) ]] || fail "the $name says '$line', and names no port"
  port=${BASH_REMATCH[1]}${BASH_REMATCH[2]}
}

# skipped_tests BUILD: names each test of BUILD's last ctest run that
# skipped itself, with the reason it gave, a line each: "skipped: BUILD:
# TEST: REASON". The check's summary gathers these lines.
skipped_tests() {
  local log=$1/Testing/Temporary/LastTest.log
  [[ -f $log ]] || return 0
  awk -v build="${1##*/}" '/^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); test = $0 }
    /^SKIP: / { sub(/^SKIP: /, ""); print "skipped: " build ": " test ": " $0 }' "$log"
}

# release_files BUILD [KIND...]: each archive, Debian package, RPM and
# Windows installer that BUILD's manifest lists and its package step made,
# in the manifest's order, with its build record, the link map of the
# program it ships and its format (TGZ, ZIP, deb, rpm, msi), a line each:
# "FILE<tab>RECORD<tab>MAP<tab>FORMAT". KIND (archive, debian-package,
# rpm-package, windows-installer) lists those alone.
# The caller checks that there is one.
release_files() {
  local build=$1 kinds=${*:2} manifest=$1/build-manifest.json name kind describes format map records
  local program_map debian_map
  [[ -n $kinds ]] || kinds="archive debian-package rpm-package windows-installer"
  [[ -f $manifest ]] || return 0
  records=$(manifest_files "$manifest" build-record)
  program_map=$(manifest_value "$manifest" .program.map)
  debian_map=$(manifest_value "$manifest" .debian_program.map)
  while IFS=$'\t' read -r name kind describes format; do
    [[ -f $build/$name && " $kinds " == *" $kind "* ]] || continue
    map=$program_map
    if [[ $kind == debian-package ]]; then
      map=$debian_map
      format=deb
    fi
    [[ $kind != rpm-package ]] || format=rpm
    [[ $kind != windows-installer ]] || format=msi
    printf '%s\t%s\t%s\t%s\n' "$build/$name" "$build/$(awk -F'\t' -v file="$name" '$3 == file { print $1 }' <<<"$records")" \
      "$map" "$format"
  done < <(manifest_files "$manifest")
}

# manifest_files MANIFEST [KIND...]: each file a build's manifest lists, or
# each of those kinds, in its order, a line each: "NAME<tab>KIND<tab>
# DESCRIBES<tab>FORMAT", where DESCRIBES is the file it describes or is
# made from. A member it lacks is "-". The checks read the manifest with
# jq, apart from the Python that writes the release files from it.
manifest_files() {
  jq -r --arg kinds "${*:2}" '($kinds | split(" ")) as $kinds | .files[]
    | select(.kind as $kind | ($kinds | length) == 0 or any($kinds[]; . == $kind))
    | [.name, .kind, (.describes // .made_from // "-"), (.format // "-")] | @tsv' "$1"
}

# manifest_value MANIFEST FILTER: the scalar at jq's FILTER in a build's
# manifest, e.g. .platform.rpm_arch; nothing where it has none or "".
manifest_value() {
  jq -r "$2 | values | select(. != \"\")" "$1"
}

# release_files_of RELEASE KIND [FORMAT]: the path of each file of that
# kind that the release's model, RELEASE/release.json, lists (an
# archive's of that FORMAT alone: TGZ or ZIP), a line each. Read with jq,
# as the manifest is.
release_files_of() {
  jq -r --arg kind "$2" --arg format "${3-}" \
    '.files[] | select(.kind == $kind and ($format == "" or .format == $format)) | .path' "$1/release.json"
}

# describing RELEASE FILE KIND: the path of each file of that kind that
# the release's model says describes FILE.
describing() {
  jq -r --arg file "$2" --arg kind "$3" '.files[] | select(.describes == $file and .kind == $kind) | .path' \
    "$1/release.json"
}

# html_text TEXT: TEXT as a page writes it, escaped as Python's
# html.escape escapes it.
html_text() {
  # Quoted, each replacement is taken as it stands: bash 5.2 reads an
  # unquoted & in one as the text it replaces.
  local text=${1//&/'&amp;'}
  text=${text//</'&lt;'}
  text=${text//>/'&gt;'}
  text=${text//\"/'&quot;'}
  echo "${text//\'/'&#x27;'}"
}

# usage ARGUMENTS: says how the calling check is run, and exits 2.
usage() {
  echo "usage: scripts/checks/${0##*/} $*" >&2
  exit 2
}

# cache_value BUILD NAME: a variable of the build's CMake cache.
cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# compiler BUILD: the build's C++ compiler.
compiler() {
  sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$1"/CMakeFiles/*/CMakeCXXCompiler.cmake
}

# owners FILE...: each FILE's Debian package, as "PATH<tab>name (= version)";
# linked_in MAP: each package that owns what MAP shows linked in, as
# "name (= version)<tab>FILES<tab>SOURCES". Both fail, naming it, on a
# file that no package owns (linked_in.py).
owners() {
  "$python" "$(dirname "${BASH_SOURCE[0]}")/linked_in.py" owners "$@"
}
linked_in() {
  "$python" "$(dirname "${BASH_SOURCE[0]}")/linked_in.py" map "$1"
}

# expect_report PROGRAM [LAUNCHER...]: the program writes a whole, correct
# report, as the end-to-end test checks it.
expect_report() {
  local program=$1 e2e
  shift
  e2e=$(dirname "${BASH_SOURCE[0]}")/../../test/e2e.sh
  bash "$e2e" report "$program" /nonexistent "$@" >/dev/null || fail "$program did not write a correct report"
}

# sbom_validators: installs the SBOM validators (sbom-validators/) from the
# npm registry, at their pinned versions, in the check's scratch folder,
# with an npm cache of its own there; validate FILE... then checks each
# SBOM with them.
sbom_validators() {
  local validators
  validators=$(dirname "${BASH_SOURCE[0]}")/sbom-validators
  mkdir "$work/sbom-validators"
  cp "$validators/package.json" "$validators/package-lock.json" "$validators/validate.mjs" "$work/sbom-validators/"
  (cd "$work/sbom-validators" && npm_config_cache=$work/npm-cache npm ci --omit=optional --ignore-scripts --no-audit \
    --no-fund --loglevel=error >/dev/null) || fail "npm could not install the SBOM validators"
}
validate() {
  node "$work/sbom-validators/validate.mjs" "$@"
}

# report_run BUILD PROGRAM ARCH: PROGRAM, of the Debian architecture ARCH,
# built by BUILD, writes a whole, correct report: run here, or under the
# qemu-user that the build's toolchain file found for its tests, with the
# build's C library for a program that needs one; prints how it was run.
report_run() {
  local build=$1 program=$2 qemu
  if [[ $3 == "$(dpkg --print-architecture)" ]]; then
    expect_report "$program"
    echo "its program run"
    return
  fi
  qemu=$(cache_value "$build" QEMU_USER_EXECUTABLE)
  [[ -x $qemu ]] || fail "no qemu-user found for ${program##*/} in $build"
  expect_report "$program" "$qemu" -L "/usr/$("$(compiler "$build")" -dumpmachine)"
  echo "its program run under ${qemu##*/}"
}

# without_build_date RECORD: the build record less its Build-Date, the one
# line that no rebuild repeats: the wall clock's when it was written.
without_build_date() {
  grep -v '^Build-Date: ' "$1"
}

# flip FILE: changes the byte in the middle of FILE.
flip() {
  local offset=$(($(stat -c %s "$1") / 2)) byte
  byte=$(od -An -tu1 -j "$offset" -N 1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$1" bs=1 seek="$offset" conv=notrunc status=none
}

# key_id_of FINGERPRINT: the key's id as rpm names a signature's key.
key_id_of() {
  local id=${1: -16}
  echo "${id,,}"
}

# throwaway_key NAME EXPIRY [GPG_OPTION...]: makes a signing key without a
# passphrase in GNUPGHOME, which the calling check makes in its scratch
# folder, and prints its fingerprint.
throwaway_key() {
  local name=$1 expiry=$2 log
  shift 2
  log=$(gpg --batch --passphrase '' "$@" --quick-generate-key "$name <check@invalid>" ed25519 sign "$expiry" 2>&1) || {
    echo "$log" >&2
    fail "gpg could not make the key $name"
  }
  gpg --batch --with-colons --list-secret-keys "$name <check@invalid>" 2>/dev/null |
    awk -F: '$1 == "fpr" { print $10; exit }'
}

# codesign_authority DIR NAME FROM: makes a certificate authority for the
# checks' code signing, DIR/NAME.pem and its key DIR/NAME.key, valid from
# the time FROM (seconds since the epoch) for ten years.
codesign_authority() {
  local dir=$1 name=$2 from=$3
  faketime "@$from" \
    openssl req -x509 -newkey rsa:3072 -nodes -keyout "$dir/$name.key" -out "$dir/$name.pem" -days 3650 \
    -subj "/CN=random-report check $name" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null || fail "openssl could not make the authority $name"
}

# codesign_certificate DIR NAME AUTHORITY FROM DAYS [USAGE]: a certificate
# DIR/NAME.pem for a new key DIR/NAME.key, issued by DIR/AUTHORITY, valid
# from the time FROM (seconds since the epoch) for DAYS days, with the
# extended key usage USAGE (codeSigning unless given).
codesign_certificate() {
  local dir=$1 name=$2 authority=$3 from=$4 days=$5 usage=${6:-codeSigning}
  openssl req -newkey rsa:3072 -nodes -keyout "$dir/$name.key" -out "$dir/$name.csr" \
    -subj "/CN=random-report check $name" 2>/dev/null || fail "openssl could not make the key $name"
  printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature "extendedKeyUsage=critical,$usage" \
    >"$dir/$name.ext"
  faketime "@$from" openssl x509 -req -in "$dir/$name.csr" -CA "$dir/$authority.pem" -CAkey "$dir/$authority.key" \
    -CAcreateserial -days "$days" -extfile "$dir/$name.ext" -out "$dir/$name.pem" 2>/dev/null ||
    fail "openssl could not issue the certificate $name"
}

# codesign_signer DIR CHECKOUT: the authority DIR/ca and the code-signing
# certificate DIR/signer that the checks sign the exe with, valid from a
# day before CHECKOUT's last commit, whose time the signature carries, to
# 600 days from now: past the furthest that reprotest moves the clock (540
# days), as a build attaching the signature checks it.
codesign_signer() {
  local from
  from=$(($(git -C "$2" log -1 --format=%ct HEAD) - 86400))
  codesign_authority "$1" ca $((from - 86400))
  codesign_certificate "$1" signer ca "$from" $((($(date +%s) - from) / 86400 + 600))
}

# codesign_token PKI NAME...: a SoftHSM2 token in the check's folder that
# holds the keys PKI/NAME.key, as a maintainer's token holds the signing
# key; its PIN, made for the check, is read from a file. Sets $module to
# SoftHSM2's PKCS#11 module; token_key NAME names a key in it by its URI.
codesign_token() {
  local pki=$1 pin name
  shift
  export SOFTHSM2_CONF=$work/softhsm2.conf
  mkdir "$work/tokens"
  printf '%s\n' "directories.tokendir = $work/tokens" "objectstore.backend = file" "log.level = ERROR" >"$SOFTHSM2_CONF"
  # find ends 1 on any folder it may not read, found or not.
  module=$(find /usr/lib -name libsofthsm2.so -path '*softhsm*' -print -quit 2>/dev/null || true)
  [[ -n $module ]] || fail "SoftHSM2's PKCS#11 module is not installed"
  pin=$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')
  printf '%s' "$pin" >"$work/pin"
  softhsm2-util --init-token --free --label random-report --so-pin "$pin$pin" --pin "$pin" >/dev/null ||
    fail "softhsm2-util could not make the token"
  for name; do
    openssl pkcs8 -topk8 -nocrypt -in "$pki/$name.key" -out "$pki/$name.p8"
    softhsm2-util --import "$pki/$name.p8" --token random-report --label "$name" --id "$(printf '%02x' ${#name})" \
      --pin "$pin" >/dev/null || fail "softhsm2-util could not import the key $name"
  done
}
token_key() {
  echo "pkcs11:token=random-report;object=$1;type=private?pin-source=file:$work/pin"
}

# raised FROM CLONE: CLONE, a clone of FROM with a scratch commit on top that
# raises the patch version by one and says so in the changelog; prints the
# new version. The caller sources scripts/lib/clone.sh.
raised() {
  local from=$1 clone=$2 old new
  clone_commit "$from" HEAD "$clone"
  old=$(sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' "$clone/CMakeLists.txt")
  new=${old%.*}.$((${old##*.} + 1))
  sed -i "s/^  VERSION $old\$/  VERSION $new/" "$clone/CMakeLists.txt"
  grep -qx "  VERSION $new" "$clone/CMakeLists.txt" || fail "could not raise the version in CMakeLists.txt"
  awk -v v="$new" -v d="$(date -u +%F)" '!done && /^## \[/ {
      print "## [" v "] - " d "\n\n### Changed\n\n- A trial release, made by a check of the repositories.\n"; done = 1 }
    { print }' "$clone/CHANGELOG.md" >"$clone/CHANGELOG.new" && mv "$clone/CHANGELOG.new" "$clone/CHANGELOG.md"
  git -C "$clone" -c user.name=check -c user.email=check@invalid commit -qam "Trial release $new"
  echo "$new"
}

# repository_check NAME MODE... -- ARGUMENT...: reads the arguments of the
# repository check NAME (apt, rpm), "prepare DIR" or "MODE SUITE DIR" for
# one of the MODEs, into $mode, $suite and $dir, and what DIR/trial.env
# names (trial-releases.sh); the check's bad repositories are in $bad,
# DIR/NAME-bad. Says how the check is run otherwise.
repository_check() {
  local name=$1 usage="prepare DIR" modes=()
  shift
  while [[ $1 != -- ]]; do
    modes+=("$1")
    usage+=" | $1 SUITE DIR"
    shift
  done
  shift
  case ${1-}:$# in
  prepare:2) mode=prepare dir=$2 ;;
  *:3) mode=$1 suite=$2 dir=$3 ;;
  *) usage "$usage" ;;
  esac
  [[ $mode == prepare || " ${modes[*]} " == *" $mode "* ]] || usage "$usage"
  source "$dir/trial.env"
  bad=$dir/$name-bad
}
