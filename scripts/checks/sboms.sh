#!/usr/bin/env bash
# Checks the SBOMs beside each archive and package of each build directory
# with the formats' own validators (sbom-validators/, installed from the
# npm registry at the versions package-lock.json pins, into a scratch
# folder) and against the release file and its link map (sbom.py); then
# that each of those checks fails an SBOM broken as it guards against.
#
# usage: scripts/checks/sboms.sh BUILD_DIR...
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
(($#)) || usage "BUILD_DIR..."
scratch_folder sboms

sbom_validators

sboms=()
for build in "$@"; do
  mapfile -t entries < <(release_files "$build")
  ((${#entries[@]})) || fail "no release file in $build"
  for entry in "${entries[@]}"; do
    IFS=$'\t' read -r file _ map _ <<<"$entry"
    for sbom in "$file.cdx.json" "$file.spdx.json"; do
      [[ -s $sbom ]] || fail "${file##*/} has no ${sbom##*/}"
    done
    "$python" "$here/sbom.py" "$map" "$file" "$file.cdx.json" "$file.spdx.json" || fail "the SBOMs of ${file##*/} are wrong"
    sboms+=("$file.cdx.json" "$file.spdx.json")
  done
done
validate "${sboms[@]}" || fail "an SBOM fails its validator"
echo "SBOMs OK: ${#sboms[@]}, each valid and naming what its link map shows"

# The checks fail on SBOMs that lack what they promise: made from the SBOMs
# of the last build's last release file, each changed in one way.
IFS=$'\t' read -r file _ map _ <<<"${entries[-1]}"
tampered=$work/tampered
mkdir "$tampered"
python3 - "$file.cdx.json" "$file.spdx.json" "$tampered" <<'EOF'
import json, sys
cdx, spdx, out = json.load(open(sys.argv[1])), json.load(open(sys.argv[2])), sys.argv[3]
library = next(c for c in cdx["components"] if c["type"] == "library" and "purl" in c)
dropped = dict(cdx, components=[c for c in cdx["components"] if c is not library])
json.dump(dropped, open(f"{out}/dropped.cdx.json", "w"))
for package in spdx["packages"]:
    if package.get("primaryPackagePurpose") == "SOURCE":
        package["versionInfo"] += "1"
        break
json.dump(spdx, open(f"{out}/version.spdx.json", "w"))
library["hashes"] = [{"alg": "SHA-257", "content": "00"}]
json.dump(cdx, open(f"{out}/schema.cdx.json", "w"))
spdx["packages"][-1]["licenseDeclared"] = "LGPL-2.1-or-latter"
json.dump(spdx, open(f"{out}/licence.spdx.json", "w"))
spdx = json.load(open(sys.argv[2]))
spdx["packages"][0]["licence"] = "MIT"
spdx["relationships"][0]["relationshipType"] = "LINKS_TO"
json.dump(spdx, open(f"{out}/schema.spdx.json", "w"))
without = json.dumps(json.load(open(sys.argv[1]))).replace("&distro=", "&release=")
open(f"{out}/distro.cdx.json", "w").write(without)
EOF
! "$python" "$here/sbom.py" "$map" "$file" "$tampered/dropped.cdx.json" "$file.spdx.json" 2>/dev/null ||
  fail "sbom.py passes a CycloneDX SBOM with a library dropped"
! "$python" "$here/sbom.py" "$map" "$file" "$file.cdx.json" "$tampered/version.spdx.json" 2>/dev/null ||
  fail "sbom.py passes an SPDX SBOM with a source's version changed"
! "$python" "$here/sbom.py" "$map" "$file" "$tampered/distro.cdx.json" "$file.spdx.json" 2>/dev/null ||
  fail "sbom.py passes a CycloneDX SBOM whose package URLs name no distribution"
! "$python" "$here/sbom.py" "$map" "$file" "$file.cdx.json" "$tampered/schema.spdx.json" 2>"$tampered/schema.log" &&
  grep -qF "'licence' was unexpected" "$tampered/schema.log" && grep -qF "'LINKS_TO' is not one of" "$tampered/schema.log" ||
  fail "sbom.py passes an SPDX SBOM with a member and a relationship that SPDX 2.3's schema does not know"
! validate "$tampered/schema.cdx.json" 2>/dev/null || fail "the CycloneDX validator passes a hash of no known algorithm"
! validate "$tampered/licence.spdx.json" 2>/dev/null || fail "the SPDX check passes a licence that SPDX does not list"
echo "SBOMs OK: a library dropped, a version changed, no distribution, each schema broken and an unknown licence each fail"
