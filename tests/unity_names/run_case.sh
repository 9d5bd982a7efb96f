#!/usr/bin/env bash
# Runs the unity name check on one case folder: a.cpp then b.cpp as one unit
# (or the folder's generated-style unit.cpp), and compares with the folder's
# `expect`: "clean", or the finding the check must report.
# Usage: run_case.sh <perl> <check-unity-names> <case folder>
set -uo pipefail
perl=$1 check=$2 dir=$3
if [ -f "$dir/unit.cpp" ]; then
  args=("$dir/unit.cpp")
else
  args=(--sources "$dir/a.cpp" "$dir/b.cpp")
fi
out=$("$perl" "$check" --root "$dir" "${args[@]}" 2>&1)
status=$?
expect=$(cat "$dir/expect")
if [ "$expect" = clean ]; then
  [ "$status" -eq 0 ] && exit 0
  printf 'expected no finding, got (exit %s):\n%s\n' "$status" "$out"
  exit 1
fi
if [ "$status" -eq 1 ] && grep -qF "$expect" <<<"$out"; then exit 0; fi
printf 'expected exit 1 and: %s\ngot (exit %s):\n%s\n' "$expect" "$status" "$out"
exit 1
