# Sourced by the scripts that build or check one commit apart from the
# checkout they belong to.
#
# clone_commit CHECKOUT COMMIT DIR: a fresh clone of CHECKOUT in DIR, which
# must not exist, at COMMIT, detached; its files are its own, not hard
# links into CHECKOUT, and git gives no advice on it.
clone_commit() {
  owners_git -c init.defaultBranch=main clone --quiet --no-hardlinks "$1" "$3"
  git -C "$3" checkout --quiet --detach "$2"
}

# owners_git ARG...: git ARG... on a checkout that may be another user's:
# the check's steps that need root run as root, through sudo, on a normal
# user's checkout, which git does not trust by default, and whose
# upload-pack reads safe.directory from no -c option. This one command
# trusts it, with a global configuration of its own.
owners_git() {
  local trust status=0
  trust=$(mktemp)
  printf '[safe]\n\tdirectory = *\n' >"$trust"
  GIT_CONFIG_GLOBAL=$trust git "$@" || status=$?
  rm -f "$trust"
  return "$status"
}

# last_commit CHECKOUT NAME: the commit CHECKOUT is at; where its tree has
# uncommitted changes, NAME (the caller) says that it checks the commit
# without them.
last_commit() {
  local commit
  commit=$(owners_git -C "$1" rev-parse HEAD)
  if [[ -n $(owners_git --no-optional-locks -C "$1" status --porcelain --untracked-files=no) ]]; then
    echo "$2: the tree has uncommitted changes; checking the last commit, ${commit:0:12}" >&2
  fi
  echo "$commit"
}
