#!/usr/bin/env bash
# Fails when a C++ file of the project differs from the project's clang-format style.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
cd "$ROOT"
mapfile -t files < <(git ls-files -- '*.h' '*.cpp')
clang-format --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files checked"
