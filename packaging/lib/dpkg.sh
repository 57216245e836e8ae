# Sourced by the scripts that ask dpkg which package installed a file.
#
# dpkg_owners PATH...: for each real, absolute PATH that a Debian package
# installed, a line "package<tab>path" for each package that owns it, in
# dpkg's order, the path as dpkg lists it. dpkg is asked once for all of
# them. On a merged /usr a package may have installed a file under /bin or
# /lib, so each is asked for as it is and without /usr. Packages of this
# machine's own architecture are named without it.
dpkg_owners() {
  local path paths=() native line owners package
  (($#)) || return 0
  native=$(dpkg --print-architecture)
  for path; do
    paths+=("$path" "${path#/usr}")
  done
  # "diversion by ..." lines name no owner.
  dpkg-query -S "${paths[@]}" 2>/dev/null | grep -v '^diversion ' | while IFS= read -r line; do
    IFS=, read -ra owners <<<"${line%%: *}"
    for package in "${owners[@]}"; do
      package=${package# }
      printf '%s\t%s\n' "${package%":$native"}" "${line#*: }"
    done
  done || true
}
