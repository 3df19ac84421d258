#!/bin/sh
# tests/typing/run.sh: check kavo's type stubs with mypy --strict. From the checkout root, inside
# the environment:
#   tools/env tests/typing/run.sh            the stubs in src/kavo
#   tools/env tests/typing/run.sh PYTHON     the package installed for PYTHON (a venv's python),
#                                            which mypy reads only if it carries py.typed
#
# example.py, which uses every public function as users do, must pass; misuse.py must fail with
# exactly the errors its lines marked "# error: CODE" name, so that the check is seen to bite.
# With PYTHON, example.py also runs, and its assertions must hold.
# The exit status is 0 only if all of that holds.
set -eu
here=tests/typing
if [ $# -gt 0 ]; then
  python=$1
  set -- --python-executable "$python"
else
  python=""
  export MYPYPATH=src
fi
# A cache of its own in a temporary folder: nothing written into the checkout, nothing stale.
cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
check() { mypy --strict --no-error-summary --cache-dir "$cache" "$@"; }

echo "mypy --strict $here/example.py"
check "$@" "$here/example.py"

echo "mypy --strict $here/misuse.py (must fail on the marked lines)"
status=0
check "$@" "$here/misuse.py" >"$cache/misuse.out" 2>&1 || status=$?
if [ "$status" != 1 ]; then
  grep -v ": note: " "$cache/misuse.out" || true
  echo "run.sh: mypy exited with $status on misuse.py, where 1 (errors found) was expected" >&2
  exit 1
fi
awk '/# error: [a-z-]+$/ { print FNR, $NF }' "$here/misuse.py" >"$cache/expected"
sed -n 's/^[^:]*misuse\.py:\([0-9]*\): error: .*\[\([a-z-]*\)\]$/\1 \2/p' "$cache/misuse.out" \
  | sort -u -n >"$cache/found"
if ! cmp -s "$cache/expected" "$cache/found"; then
  grep -v ": note: " "$cache/misuse.out" || true
  echo "run.sh: misuse.py: the errors found (+) differ from the marked ones (-), as 'line code':" >&2
  diff "$cache/expected" "$cache/found" | sed -n 's/^</-/p; s/^>/+/p' >&2
  exit 1
fi
echo "  $(wc -l <"$cache/expected") misuses rejected, as marked"

if [ -n "$python" ]; then
  echo "$python $here/example.py"
  "$python" "$here/example.py"
fi
