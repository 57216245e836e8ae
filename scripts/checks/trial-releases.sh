#!/usr/bin/env bash
# The trial releases that every check that reads a release shares, made
# once, through a change of key, with throwaway keys that go with its
# scratch folder: DIR keeps nothing secret. What they are, and what
# DIR/trial.env names of them, is in doc/building.md.
#
#   trial-releases.sh make DIR   makes them in DIR, and leaves a loopback
#                                HTTP server running that serves them
#   trial-releases.sh end DIR    ends that server, by its process id, and
#                                removes DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
source "$here/../lib/clone.sh"
root=$(cd "$here/../.." && pwd)
(($# == 2)) && [[ $1 == make || $1 == end ]] || usage "make|end DIR"
dir=$2

# end_server: ends the server that make left running, and removes DIR.
end_server() {
  local pid home
  if [[ -f $dir/server.pid ]]; then
    pid=$(cat "$dir/server.pid")
    # Only the server: a process id that was reused names another program.
    if [[ $(cat "/proc/$pid/cmdline" 2>/dev/null | tr '\0' ' ') == *http.server*"$dir/www"* ]]; then
      kill "$pid" 2>/dev/null || true
    fi
  fi
  # The shared sources are kept read-only.
  [[ ! -d $dir/sources ]] || chmod -R u+w "$dir/sources"
  # The rebuilders' keyring, which make names, and which is kept outside DIR.
  if [[ -f $dir/rebuilders.home ]]; then
    home=$(cat "$dir/rebuilders.home")
    if [[ $home == /var/tmp/random-report-rebuilders.* ]]; then
      gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true
      rm -rf "$home"
    fi
  fi
  rm -rf "$dir"
}
if [[ $1 == end ]]; then
  end_server
  echo "trial releases: the server ended, and $dir removed"
  exit 0
fi

end_server
mkdir -p "$dir/www/apt" "$dir/www/rpm"
dir=$(cd "$dir" && pwd)
scratch_folder trial-releases
# Should make fail, nothing of it stays: not its server, nor DIR.
trap 'status=$?; end_scratch; ((status == 0)) || end_server' EXIT

# Unbuffered, so that its first line, which names the port, is there at
# once; in a file, so that the server outlives this script, whose output
# CTest reads to its end.
python3 -u -m http.server --bind 127.0.0.1 --directory "$dir/www" 0 >"$dir/server.out" 2>"$dir/server.log" </dev/null &
echo $! >"$dir/server.pid"
for _ in $(seq 600); do
  [[ ! -s $dir/server.out ]] || break
  kill -0 "$(cat "$dir/server.pid")" 2>/dev/null || fail "the HTTP server did not start: $(cat "$dir/server.log")"
  sleep 0.1
done
[[ $(head -n 1 "$dir/server.out") =~ \ port\ ([0-9]+) ]] || fail "the HTTP server names no port: $(cat "$dir/server.out")"
repositories=http://127.0.0.1:${BASH_REMATCH[1]}

key=$(throwaway_key "random-report repository check" 1y)
# The key that replaces it: a release signed by both, then one by it alone.
next_key=$(throwaway_key "random-report repository check, the next key" 1y)
[[ -n $key && -n $next_key ]] || fail "gpg made no throwaway keys"
# Two rebuilders' keys, which the first release's layout names, for the
# rebuild step to sign with: in a keyring of their own outside DIR, which
# keeps nothing secret, removed with DIR.
rebuilders_home=$(mktemp -d /var/tmp/random-report-rebuilders.XXXXXX)
echo "$rebuilders_home" >"$dir/rebuilders.home"
rebuilder_one=$(GNUPGHOME=$rebuilders_home throwaway_key "random-report rebuilder one" 1y)
rebuilder_two=$(GNUPGHOME=$rebuilders_home throwaway_key "random-report rebuilder two" 1y)
[[ -n $rebuilder_one && -n $rebuilder_two ]] || fail "gpg made no throwaway rebuilders' keys"
GNUPGHOME=$rebuilders_home gpg --batch --armor --export "$rebuilder_one" "$rebuilder_two" >"$dir/rebuilders.asc"

# The whole release's signers beside the keys: its exe's certificate,
# from a scratch authority, its key in a token; the minisign key, its
# password in a file, as a maintainer keeps it, and the next one.
pki=$work/pki
mkdir "$pki"
codesign_signer "$pki" "$root"
cp "$pki/ca.pem" "$dir/ca.pem"
codesign_token "$pki" signer
echo "trial releases" >"$work/minisign-password"
printf 'trial releases\ntrial releases\n' | minisign -G -p "$work/minisign.pub" -s "$work/minisign.key" >/dev/null 2>&1 ||
  fail "minisign could not make a key"
minisign -G -W -p "$work/next-minisign.pub" -s "$work/next-minisign.key" </dev/null >/dev/null 2>&1 ||
  fail "minisign could not make the next key"
maintainer="random-report release check <release-check@random-report.invalid>"

# trial CLONE NAME KEY [NEXT_KEY]: a release of CLONE's HEAD in DIR/NAME,
# signed by KEY, and by NEXT_KEY too where it is given; prints its folder.
# The whole release is the one signed by both; the others are of $presets,
# the x86_64 preset alone where that is unset.
trial() {
  local release whole=()
  if [[ -n ${4-} ]]; then
    whole=(RANDOM_REPORT_RELEASE_PRESETS= "RANDOM_REPORT_RELEASE_URL=$repositories" "RANDOM_REPORT_MAINTAINER=$maintainer"
      "RANDOM_REPORT_IMAGE=${repositories#http://}/random-report"
      "RANDOM_REPORT_CODESIGN_CERT=$pki/signer.pem" "RANDOM_REPORT_CODESIGN_KEY=$(token_key signer)"
      "RANDOM_REPORT_CODESIGN_PKCS11_MODULE=$module" "RANDOM_REPORT_MINISIGN_KEY=$work/minisign.key"
      "RANDOM_REPORT_MINISIGN_PASSWORD_FILE=$work/minisign-password" "RANDOM_REPORT_NEXT_MINISIGN_KEY=$work/next-minisign.key")
  fi
  env RANDOM_REPORT_DIST="$dir/$2" RANDOM_REPORT_RELEASE_PRESETS="${presets:-release}" RANDOM_REPORT_MISSING_SOURCES=allow \
    ${rebuilders:+RANDOM_REPORT_REBUILDERS="$rebuilders"} \
    RANDOM_REPORT_SIGNING_KEY="$3" RANDOM_REPORT_NEXT_SIGNING_KEY="${4-}" \
    RANDOM_REPORT_APT_URL="$repositories/apt/$2/" RANDOM_REPORT_RPM_URL="$repositories/rpm/$2/" "${whole[@]}" \
    "$1/scripts/release.py" HEAD >"$dir/$2.log" 2>&1 || {
    cat "$dir/$2.log" >&2
    fail "release.py could not make a trial release of $1"
  }
  release=$(echo "$dir/$2"/random-report-*/)
  release=${release%/}
  ln -s "$release/apt" "$dir/www/apt/$2"
  ln -s "$release/rpm" "$dir/www/rpm/$2"
  [[ -z ${4-} ]] || ln -s "$release" "$dir/www/${release##*/}"
  echo "$release"
}
later_version=$(raised "$root" "$work/later")
third_version=$(raised "$work/later" "$work/third")
# All three at once: each builds in a clone of its own. The first is the
# one that the rebuilders rebuild.
rebuilders=$dir/rebuilders.asc trial "$root" first "$key" >"$work/first.folder" &
firsts=$!
trial "$work/later" later "$key" "$next_key" >"$work/later.folder" &
laters=$!
# The third has the Windows installer too, which installs over the whole
# release's.
presets="release windows-x86" trial "$work/third" third "$next_key" >"$work/third.folder" &
thirds=$!
for made in "$firsts" "$laters" "$thirds"; do
  wait "$made" || fail "a trial release failed"
done
first=$(cat "$work/first.folder") later=$(cat "$work/later.folder") third=$(cat "$work/third.folder")
# As its model gives it, not its folder's name.
version=$(jq -r .version "$first/release.json")
# The sources of the first and the whole release, unpacked once from their
# source tarballs, for the checks that make a file again from the sources
# it is of. The checks read them at once, and so none may change them.
mkdir "$dir/sources"
for release in "$first" "$later"; do
  tar -xzf "$release/$(release_files_of "$release" source-tarball)" -C "$dir/sources"
done
chmod -R a-w "$dir/sources"
for sources in "$dir/sources/random-report-$version" "$dir/sources/random-report-$later_version"; do
  [[ -f $sources/CMakeLists.txt ]] || fail "a source tarball does not unpack into ${sources##*/}/"
done

printf '%s=%q\n' repositories "$repositories" first "$first" later "$later" third "$third" \
  version "$version" later_version "$later_version" third_version "$third_version" \
  first_sources "$dir/sources/random-report-$version" later_sources "$dir/sources/random-report-$later_version" \
  key "$key" next_key "$next_key" minisign_key "$(sed -n 2p "$work/minisign.pub")" \
  next_minisign_key "$(sed -n 2p "$work/next-minisign.pub")" ca "$dir/ca.pem" maintainer "$maintainer" \
  rebuilders_home "$rebuilders_home" rebuilder_one "$rebuilder_one" rebuilder_two "$rebuilder_two" >"$dir/trial.env"
"$here/apt-repository.sh" prepare "$dir"
"$here/rpm-repository.sh" prepare "$dir"
echo "trial releases: $version, $later_version and $third_version, served at $repositories/"
