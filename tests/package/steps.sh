# Sourced by the package checks (check.sh, author.sh): the report of each
# step under the check's name ($check_name), the count of failed steps, the
# end of the check, and the removal of the user zevlc that a check made.
failures=0
say() { echo "$check_name: $*"; }
pass() { say "$1: ok"; }
skip() { say "$1: skipped: $2"; }
fail() {
  say "$1: FAILED: $2"
  failures=$((failures + 1))
}
have() { command -v "$1" >/dev/null 2>&1; }
# Exit 1 when a step failed, else 0, with the line that says which.
finish() {
  if [ "$failures" != 0 ]; then
    say "$failures step(s) failed"
    exit 1
  fi
  say "all steps passed or were skipped by name"
  exit 0
}
# The user zevlc and its group, as the package's postinst made them.
remove_zevlc_user() {
  deluser --system zevlc >/dev/null 2>&1 || userdel zevlc >/dev/null 2>&1
  getent group zevlc >/dev/null && { delgroup --system zevlc >/dev/null 2>&1 || groupdel zevlc >/dev/null 2>&1; }
}
