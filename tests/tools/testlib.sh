# Helpers of the script tests: source it, after setting WORK to a scratch
# directory. Each test is begin NAME, checks, end; the caller prints the totals.

passed=0
failed=0
test_name=""
problems=()

begin() { test_name=$1; problems=(); }

# check MESSAGE COMMAND...: records MESSAGE as a problem when COMMAND fails.
check() {
  local message=$1
  shift
  if ! "$@"; then problems+=("$message"); fi
}

end() {
  if [ ${#problems[@]} -eq 0 ]; then
    passed=$((passed + 1))
    echo "ok   $test_name"
  else
    failed=$((failed + 1))
    echo "FAIL $test_name"
    printf '       %s\n' "${problems[@]}"
    if [ -s "$WORK/stderr" ]; then sed 's/^/       | /' "$WORK/stderr" | head -n 15; fi
  fi
}

# run COMMAND...: runs it with stdout and stderr in $WORK/stdout and $WORK/stderr,
# sets $status.
run() {
  "$@" >"$WORK/stdout" 2>"$WORK/stderr"
  status=$?
}

status_is() { [ "$status" -eq "$1" ]; }
contains() { grep -qF -- "$2" "$1"; }           # contains FILE TEXT
lacks() { ! grep -qF -- "$2" "$1"; }
is_png() { [ -s "$1" ] && [ "$(head -c 4 "$1" | tail -c 3)" = PNG ]; }
is_svg() { [ -s "$1" ] && grep -q '</svg>' "$1"; }
absent() { [ ! -e "$1" ]; }
differ() { ! cmp -s "$1" "$2"; }                # differ FILE FILE
