#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The real-desktop tests run
# inside a private headless X11 desktop that this script brings up and tears down.
#   --ci   warnings are errors, and the unit tests run a second time under
#          AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), and the
#          tests of the code that hands work between threads under
#          ThreadSanitizer (build-tsan/)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ci=0
for arg in "$@"; do
    case "$arg" in
    --ci) ci=1 ;;
    *) echo "usage: scripts/test.sh [--ci]" >&2; exit 2 ;;
    esac
done

install_packages
if [ $ci -eq 1 ]; then
    configure_and_build -DPICTOKEY_WERROR=ON
else
    configure_and_build
fi
status=0
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" -LE desktop) || status=$?
if (cd "$BUILD_DIR" && ctest -N -L desktop 2>/dev/null | grep -q 'Total Tests: [1-9]'); then
    # The desktop tests share one X server, its key grabs and the accessibility bus with the editors they drive; a
    # test that fails is run once more and both attempts stay in the log, so a flaky one is seen, not hidden.
    (cd "$BUILD_DIR" && "$ROOT/scripts/headless-desktop.sh" ctest --output-on-failure --repeat until-pass:2 -L desktop) \
        || status=$?
fi

# Builds and runs one sanitizer preset; its verdict is printed under the label.
sanitizer_run() {
    local preset=$1 label=$2 result=0
    cmake --preset "$preset" -S "$ROOT" >/dev/null
    cmake --build --preset "$preset" -j"$(nproc)"
    (cd "$ROOT" && ctest --preset "$preset" --output-on-failure -j"$(nproc)") || result=$?
    if [ $result -ne 0 ]; then
        echo "$label: FAILED (exit $result)"
        # Set PICTOKEY_SANITIZER_GATE=0 only while a known sanitizer finding is being mended.
        if [ "${PICTOKEY_SANITIZER_GATE:-1}" = 1 ]; then status=$result; fi
    else
        echo "$label: passed"
    fi
}

if [ $ci -eq 1 ]; then
    sanitizer_run asan "sanitizer run"
    sanitizer_run tsan "thread sanitizer run"
fi
exit $status
