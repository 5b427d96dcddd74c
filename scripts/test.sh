#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The real-desktop tests run
# inside a private headless X11 desktop that this script brings up and tears down.
#   --ci   warnings are errors, and the unit tests run a second time under
#          AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/) and a third
#          time under ThreadSanitizer (build-tsan/): any report fails the run
# The run ends with the desktop tests that passed only on their second attempt.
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
# What the desktop run printed, for the list of tests that passed only on their second attempt.
desktop_logs=$(mktemp -d)
trap 'rm -rf "$desktop_logs"' EXIT

# Runs ctest with the arguments inside a headless desktop, from the folder given first; its output is kept too.
desktop_ctest() {
    local folder=$1 log=$2 result
    shift 2
    set +e
    (cd "$folder" && "$ROOT/scripts/headless-desktop.sh" ctest "$@") 2>&1 | tee "$log"
    result=${PIPESTATUS[0]}
    set -e
    return "$result"
}

(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" -LE desktop) || status=$?
if (cd "$BUILD_DIR" && ctest -N -L desktop 2>/dev/null | grep -q 'Total Tests: [1-9]'); then
    # The desktop tests share one X server, its key grabs and the accessibility bus with the editors they drive; a
    # test that fails is run once more and both attempts stay in the log, so a flaky one is seen, not hidden.
    desktop_ctest "$BUILD_DIR" "$desktop_logs/desktop.log" --output-on-failure --repeat until-pass:2 -L desktop \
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

# A retried test's second attempt is printed indented, without the running count of the first.
flaky=$({ cat "$desktop_logs"/*.log 2>/dev/null || true; } | sed -En 's/^ +Test +#[0-9]+: ([^ ]+) .* Passed .*/\1/p' | sort -u)
if [ -n "$flaky" ]; then
    echo "Desktop tests that passed only on their second attempt:"
    echo "$flaky" | sed 's/^/  /'
else
    echo "Desktop tests that passed only on their second attempt: none"
fi
exit $status
