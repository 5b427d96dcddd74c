#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The real-desktop tests run
# inside a private headless X11 desktop that this script brings up and tears down.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
configure_and_build
cd "$BUILD_DIR"
status=0
ctest --output-on-failure -j"$(nproc)" -LE desktop || status=$?
if ctest -N -L desktop 2>/dev/null | grep -q 'Total Tests: [1-9]'; then
    "$ROOT/scripts/headless-desktop.sh" ctest --output-on-failure -L desktop || status=$?
fi
exit $status
