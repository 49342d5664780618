#!/bin/sh
# The driver fails a scenario whose plain run does not succeed, instead of
# passing over it.
driver="$1"
out=$("$driver" --scenario self_test_plain_run_fails 2>&1)
status=$?
if [ "$status" -ne 1 ]; then
  printf 'expected status 1, got %s\n%s\n' "$status" "$out"
  exit 1
fi
case "$out" in
  *"self_test_plain_run_fails"*"the plain run fails"*) ;;
  *) printf 'the failing plain run is not reported:\n%s\n' "$out"; exit 1 ;;
esac
