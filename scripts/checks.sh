# Counted checks for the test scripts (sourced): `check DESCRIPTION COMMAND...`
# runs the command, reports it and counts it in $passed or $failed.
passed=0
failed=0
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}
