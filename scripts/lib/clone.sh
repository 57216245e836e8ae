# Sourced by the scripts that build or check one commit apart from the
# checkout they belong to.
#
# clone_commit CHECKOUT COMMIT DIR: a fresh clone of CHECKOUT in DIR, which
# must not exist, at COMMIT, detached; its files are its own, not hard
# links into CHECKOUT, and git gives no advice on it.
clone_commit() {
  git -c init.defaultBranch=main clone --quiet --no-hardlinks "$1" "$3"
  git -C "$3" checkout --quiet --detach "$2"
}

# last_commit CHECKOUT NAME: the commit CHECKOUT is at; where its tree has
# uncommitted changes, NAME (the caller) says that it checks the commit
# without them.
last_commit() {
  local commit
  commit=$(git -C "$1" rev-parse HEAD)
  if [[ -n $(git -C "$1" status --porcelain --untracked-files=no) ]]; then
    echo "$2: the tree has uncommitted changes; checking the last commit, ${commit:0:12}" >&2
  fi
  echo "$commit"
}
