#!/usr/bin/env bash
# Installs what is missing, builds, and runs Pictokey.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
configure_and_build
exec "$BUILD_DIR/src/pictokey" "$@"
