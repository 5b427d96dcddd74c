#!/usr/bin/env bash
# Installs what is missing, builds, and runs Pictokey. The build speaks only when it fails.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
mkdir -p "$BUILD_DIR"
build_log="$BUILD_DIR/build.log"
echo "Building Pictokey (the build's output goes to $build_log)"
if ! configure_and_build >"$build_log" 2>&1; then
    tail -n 40 "$build_log" >&2
    echo "run.sh: the build failed; its whole output is in $build_log" >&2
    exit 1
fi
exec "$BUILD_DIR/src/pictokey" "$@"
