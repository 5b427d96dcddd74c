#!/usr/bin/env bash
# Retakes the README's pictures of the running program on a headless desktop and copies them to docs/images.
# Look at them before committing: the desktop suite then holds later runs to their sizes.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
configure_and_build
cd "$BUILD_DIR"
rm -rf screenshots/readme
PICTOKEY_REFRESH_SCREENSHOTS=1 "$ROOT/scripts/headless-desktop.sh" \
    ctest -L desktop -R '^ReadmeScreenshotsDesktop\.' --output-on-failure
mkdir -p "$ROOT/docs/images"
cp screenshots/readme/*.png "$ROOT/docs/images/"
ls -l "$ROOT/docs/images"
