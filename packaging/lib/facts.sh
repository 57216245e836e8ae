# Sourced by the scripts that make release files.
#
# fact FACTS NAME: the value of each "NAME=value" line of FACTS, the facts
# of one build that its configure step wrote (release-facts.txt in the
# build tree), one a line. Most facts have one value; tool and build_flag
# have one a line.
fact() {
  awk -v name="$2" 'index($0, name "=") == 1 { print substr($0, length(name) + 2) }' "$1"
}
