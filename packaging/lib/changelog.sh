# Sourced by the scripts that read the project's CHANGELOG.md (Keep a
# Changelog: a "## [VERSION] - DAY" heading a release, newest first).
#
# changelog_newest CHANGELOG: the version of its newest release.
changelog_newest() {
  awk '/^## \[/ { version = $2; gsub(/[][]/, "", version); print version; exit }' "$1"
}

# changelog_section CHANGELOG VERSION: the section of that release, without
# its heading and the blank lines after it; nothing where there is none.
changelog_section() {
  awk -v version="$2" '/^## \[/ { inside = index($0, "## [" version "]") == 1; next } inside' "$1" | sed '/./,$!d'
}
