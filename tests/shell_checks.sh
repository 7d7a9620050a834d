# Sourced by the shell tests: check WHAT COMMAND... runs the command quietly and counts it as passed or failed;
# checks_passed ends the test with the counts, failing when any check did.
passed=0
failed=0
check() {
    local what=$1
    shift
    if "$@" >/dev/null 2>&1; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $what"
    fi
}
checks_passed() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
