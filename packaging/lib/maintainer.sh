# Sourced by the scripts that name the packages' maintainer, whom the
# setting RANDOM_REPORT_MAINTAINER names as "Name <address>".
#
# maintainer_valid MAINTAINER: whether MAINTAINER is of that form, one line.
maintainer_valid() {
  [[ $1 =~ ^[^\<\>@\\[:cntrl:]]+\ \<[^\<\>@\\[:space:]]+@[^\<\>@\\[:space:]]+\>$ ]]
}

# maintainer_reserved MAINTAINER: whether its address is at a domain kept
# for examples and tests (RFC 2606, RFC 6761), which no one reads.
maintainer_reserved() {
  local domain=${1##*@}
  domain=${domain%>}
  domain=${domain,,}
  [[ $domain =~ (^|\.)(example|invalid|test|localhost)$ || $domain =~ (^|\.)example\.(com|net|org)$ ]]
}

# debian_control CONTROL: the control file CONTROL, its Maintainer the
# setting's where it is set. A setting of another form fails.
debian_control() {
  local maintainer=${RANDOM_REPORT_MAINTAINER-}
  if [[ -z $maintainer ]]; then
    cat "$1"
  elif maintainer_valid "$maintainer"; then
    awk -v maintainer="$maintainer" '/^Maintainer: / { print "Maintainer: " maintainer; next } { print }' "$1"
  else
    echo "RANDOM_REPORT_MAINTAINER is not one line 'Name <address>': '$maintainer'" >&2
    return 1
  fi
}
