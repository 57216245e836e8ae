#!/usr/bin/env bash
# Checks the whole trial release's container image in DIR (trial-releases.sh)
# as a container user meets it: made again, the same bytes; copied into a
# registry that the check starts on the loopback address (Debian's
# docker-registry, ended by its process id), pulled by tag and by the
# index's digest, and one byte off that digest refused; each platform's
# image holding the tar.gz's program byte for byte, and its report right
# under qemu-user on the platform's oldest CPUs; and the amd64 image run by
# podman, where this machine can run a container. What it proves is in
# doc/building.md.
#
# usage: scripts/checks/container-image.sh DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
(($# == 1)) || usage DIR
source "$1/trial.env"
export LC_ALL=C
scratch_folder container-image
# What skopeo, umoci and podman keep of their own (caches, network
# settings) stays in the scratch folder, but for what root's skopeo keeps
# in /var/lib/containers whatever it is told: that goes at the end, unless
# it was there before.
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
system_cache=
if ((EUID == 0)) && [[ ! -e /var/lib/containers ]]; then system_cache=/var/lib/containers; fi
trap '[[ -z $system_cache ]] || rm -rf "$system_cache"; end_scratch' EXIT
release=$later version=$later_version
archive=$release/$(release_files_of "$release" oci-image)
[[ -f $archive ]] || fail "the release has no container image"
digest=$(jq -r .oci_index "$release/release.json")

# podman, as a user runs it, at the end. What this machine allows a
# container is found first, said up front, and worked within: its cgroups
# through cgroupfs, which every cgroup layout allows, and no limits of
# podman's own (the machine may forbid raising them).
export XDG_RUNTIME_DIR=$work/runtime CONTAINERS_CONF=$work/containers.conf
mkdir -m 700 "$XDG_RUNTIME_DIR"
printf '%s\n' "[containers]" "default_ulimits = []" "[engine]" 'cgroup_manager = "cgroupfs"' 'events_logger = "file"' \
  "$(command -v runc >/dev/null && echo 'runtime = "runc"')" >"$CONTAINERS_CONF"
# Its own words at error alone, which would otherwise mix with the report:
# podman 5 warns of cgroups v1 at every run.
podman=(podman --log-level=error --root "$work/storage" --runroot "$work/run" --tmpdir "$work/tmp" --storage-driver vfs
  --network-config-dir "$work/networks")
cannot=
if ((EUID)) && ! unshare --user --map-root-user true 2>/dev/null; then
  cannot="it refuses this user a user namespace"
elif ! "${podman[@]}" info >"$work/podman-info.log" 2>&1; then
  cannot="podman cannot start here: $(tail -n 1 "$work/podman-info.log")"
fi
# A user's podman keeps a process that holds its user namespace: it ends
# with the check.
for pause in "$work/tmp/pause.pid" "$XDG_RUNTIME_DIR/libpod/tmp/pause.pid"; do
  [[ ! -f $pause ]] || servers+=("$(cat "$pause")")
done
[[ -z $cannot ]] || echo "container image: this machine cannot run a container ($cannot): the image's contents alone are checked"

# Made again from the release's own files and sources, the same bytes.
[[ $("$python" "$later_sources/packaging/oci.py" "$release" "$work/again.tar") == "$digest" ]] ||
  fail "the image made again has another index than the model's $digest"
cmp "$archive" "$work/again.tar" || fail "${archive##*/}, made again from the release, differs"
echo "container image OK: ${archive##*/}, made again from the release, is the same bytes, its index $digest"

# Each Linux platform of the model, a line each: "OCI PLATFORM<tab>PRESET<tab>
# TRIPLET<tab>OLDEST CPUS", the OCI platform as the platform table names it.
mapfile -t platforms < <(jq -r '.platforms[] | select(.system == "Linux")
  | [.oci_platform, .preset, .triplet, (.oldest_cpus | join(" "))] | @tsv' "$release/release.json")
expected=
declare -A tarball_of triplet_of cpus_of
for line in "${platforms[@]}"; do
  IFS=$'\t' read -r platform preset triplet cpus <<<"$line"
  [[ -n $platform ]] || fail "the model names no OCI platform for $preset"
  platform=linux/$platform
  tarball_of[$platform]=$release/$(jq -r --arg preset "$preset" \
    '.files[] | select(.kind == "archive" and .format == "TGZ" and .platform == $preset) | .path' "$release/release.json")
  triplet_of[$platform]=$triplet cpus_of[$platform]=$cpus
  expected+="$platform"$'\n'
done
listed=$(skopeo inspect --raw "oci-archive:$archive" |
  jq -r '.manifests[] | .platform | [.os, .architecture, .variant // empty] | join("/")')
[[ $listed == "${expected%$'\n'}" ]] ||
  fail "the image's index lists"$'\n'"$listed"$'\n'"and the release's Linux platforms are"$'\n'"${expected%$'\n'}"

mkdir "$work/images"
# The registry, on the loopback address, its storage the check's own.
port=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '%s\n' "version: 0.1" "log:" "  level: error" "storage:" "  filesystem:" "    rootdirectory: $work/registry" \
  "http:" "  addr: 127.0.0.1:$port" >"$work/registry.yml"
docker-registry serve "$work/registry.yml" >"$work/registry.log" 2>&1 &
servers+=("$!")
for _ in $(seq 100); do
  curl -fsS "http://127.0.0.1:$port/v2/" >/dev/null 2>&1 && break
  kill -0 "${servers[-1]}" 2>/dev/null || fail "the registry did not start: $(cat "$work/registry.log")"
  sleep 0.1
done
repository=127.0.0.1:$port/random-report
skopeo copy --quiet --all --dest-tls-verify=false "oci-archive:$archive" "docker://$repository:$version" ||
  fail "skopeo could not copy ${archive##*/} into the registry"
[[ $(skopeo inspect --raw --tls-verify=false "docker://$repository:$version" | sha256sum | cut -d' ' -f1) == "${digest#sha256:}" ]] ||
  fail "the registry's $version is not the index $digest"
skopeo inspect --raw --tls-verify=false "docker://$repository@$digest" >/dev/null ||
  fail "the registry does not give the image by its digest $digest"
last=${digest: -1}
off=${digest%?}$([[ $last == 0 ]] && echo 1 || echo 0)
refuses skopeo "a digest one byte off, $off" "manifest unknown" "$work/off.log" \
  skopeo inspect --raw --tls-verify=false "docker://$repository@$off"
echo "container image OK: the registry keeps its index, $digest, pulled by tag and by digest; one byte off, refused"

# Each platform's image, pulled by the index's digest as a user of that
# platform pulls it, and unpacked as a runtime would.
while IFS= read -r platform; do
  IFS=/ read -r os architecture variant <<<"$platform"
  image=$work/images/${platform//\//-}
  skopeo copy --quiet --src-tls-verify=false --override-os "$os" --override-arch "$architecture" \
    ${variant:+--override-variant "$variant"} "docker://$repository@$digest" "oci:$image:$version" ||
    fail "skopeo could not pull the $platform image"
  umoci unpack --rootless --image "$image:$version" "$image.bundle" >"$work/umoci.log" 2>&1 || {
    cat "$work/umoci.log" >&2
    fail "umoci could not unpack the $platform image"
  }
  rootfs=$image.bundle/rootfs
  rm -rf "$work/tarball"
  mkdir "$work/tarball"
  tar -xzf "${tarball_of[$platform]}" -C "$work/tarball"
  shipped=$(echo "$work"/tarball/random-report-*)
  cmp "$shipped/bin/random-report" "$rootfs/usr/bin/random-report" ||
    fail "the $platform image's program is not ${tarball_of[$platform]##*/}'s"
  for notice in LICENSE THIRD-PARTY-NOTICES; do
    cmp "$shipped/share/doc/random-report/$notice" "$rootfs/usr/share/doc/random-report/$notice" ||
      fail "the $platform image's $notice is not ${tarball_of[$platform]##*/}'s"
  done
  held=$(cd "$rootfs" && find . ! -type d | LC_ALL=C sort)
  [[ $held == $'./usr/bin/random-report\n./usr/share/doc/random-report/LICENSE\n./usr/share/doc/random-report/THIRD-PARTY-NOTICES' ]] ||
    fail "the $platform image holds"$'\n'"$held"
  [[ $(jq -c '[.process.user.uid, .process.user.gid, .process.args]' "$image.bundle/config.json") == '[65534,65534,["/usr/bin/random-report"]]' ]] ||
    fail "the $platform image does not run the program as 65534: $(jq -c .process "$image.bundle/config.json")"
  # The qemu-user that the platform's toolchain file names, as its tests
  # run it, on each of its oldest CPUs.
  qemu=qemu-x86_64
  if [[ -f $later_sources/cmake/toolchains/${triplet_of[$platform]}.cmake ]]; then
    qemu=$(sed -n 's/^set(qemu_names \([^ )]*\).*/\1/p' "$later_sources/cmake/toolchains/${triplet_of[$platform]}.cmake")
  fi
  command -v "$qemu" >/dev/null || fail "no $qemu here, to run the $platform image's program"
  for cpu in ${cpus_of[$platform]}; do
    expect_report "$rootfs/usr/bin/random-report" "$qemu" -cpu "$cpu"
  done
  printf '%s\t%s\t%s\n' "$platform" "${tarball_of[$platform]##*/}" \
    "$(sha256sum <"$rootfs/usr/bin/random-report" | cut -d' ' -f1)" >>"$work/programs"
  echo "container image OK: $platform holds ${tarball_of[$platform]##*/}'s program and notices, run as 65534, and its report is right on ${cpus_of[$platform]// /, }"
done <<<"${expected%$'\n'}"

# The image's SBOMs, with the validators that the others pass, and
# against its programs and their tar.gz files' SBOMs.
sbom_validators
validate "$archive.cdx.json" "$archive.spdx.json" || fail "an SBOM of ${archive##*/} fails its validator"
"$python" "$here/image_sbom.py" "$release" "$work/programs" || fail "the SBOMs of ${archive##*/} are wrong"

if [[ -n $cannot ]]; then
  echo "container image: no container was run, as this machine cannot run one ($cannot)"
  exit 0
fi
"${podman[@]}" pull --quiet --tls-verify=false "$repository@$digest" >/dev/null 2>"$work/pull.log" || {
  cat "$work/pull.log" >&2
  fail "podman could not pull $repository@$digest"
}
printf '#!/bin/sh\nexec %s run --rm --network=none %s\n' "$(printf '%q ' "${podman[@]}")" "$repository@$digest" >"$work/in-container"
chmod +x "$work/in-container"
expect_report "$work/in-container"
echo "container image OK: podman runs the $(uname -m) image from the registry, by its digest, and its report is right"
