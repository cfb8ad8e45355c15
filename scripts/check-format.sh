#!/usr/bin/env bash
# Fails when a C++ file of the tree is not as clang-format (the repository's
# .clang-format) would write it, and shows the difference.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
command -v clang-format >/dev/null || bash scripts/install-deps.sh
status=0
while IFS= read -r file; do
  if ! diff -u "$file" <(clang-format --style=file "$file") >/dev/null; then
    echo "not clang-format clean: $file"
    diff -u "$file" <(clang-format --style=file "$file") | head -n 20 || true
    status=1
  fi
done < <(git ls-files '*.cpp' '*.h')
exit $status
