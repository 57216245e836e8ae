# Sourced by the scripts that read a build's manifest, build-manifest.json,
# which they name in $manifest.
#
# manifest MEMBER...: the value at MEMBER... of the manifest, as
# release_kit.py, its one reader, gives it: a list a line an item.
manifest() {
  python3 "$(dirname "${BASH_SOURCE[0]}")/../release_kit.py" manifest "$manifest" "$@"
}
