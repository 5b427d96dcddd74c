#!/usr/bin/env bash
# Runs a command inside a private headless X11 desktop (Xvfb, D-Bus session, AT-SPI bus, evilwm or,
# with PICTOKEY_DESKTOP_WM=xfwm4, xfwm4 preventing focus stealing)
# and tears down exactly the processes it started.
set -euo pipefail

RUNDIR=$(mktemp -d /tmp/pictokey-desktop.XXXXXX)
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$RUNDIR"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR="$RUNDIR/xdg"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

# The server picks a free display itself and writes its number to the file
# (-displayfd): two desktops started at the same instant never share one.
# -noreset: without it the server resets when its last client leaves, which
# wipes the accessibility bus address from the root window (Qt 5 then never
# registers on the bus).
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$RUNDIR/display" >"$RUNDIR/xvfb.log" 2>&1 &
PIDS+=($!)
display=
for _ in $(seq 400); do
    if ! kill -0 "${PIDS[0]}" 2>/dev/null; then
        echo "headless-desktop: Xvfb exited at start:" >&2
        cat "$RUNDIR/xvfb.log" >&2
        exit 1
    fi
    display=$(tr -dc '0-9' <"$RUNDIR/display")
    if [ -n "$display" ] && grep -q $'\n' "$RUNDIR/display"; then break; fi
    display=
    sleep 0.05
done
if [ -z "$display" ]; then
    echo "headless-desktop: Xvfb named no display within 20 s" >&2
    exit 1
fi
export DISPLAY=":${display}"
for _ in $(seq 200); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

read -r DBUS_SESSION_BUS_ADDRESS DBUS_PID < <(dbus-daemon --session --fork --nopidfile \
    --print-address=1 --print-pid=1 --address="unix:path=$RUNDIR/session_bus" | paste -sd' ')
export DBUS_SESSION_BUS_ADDRESS
PIDS+=("$DBUS_PID")

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$RUNDIR/atspi.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 200); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
    sleep 0.05
done
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null

# The window manager: evilwm (no focus-stealing prevention), or with PICTOKEY_DESKTOP_WM=xfwm4
# xfwm4 with focus-stealing prevention on, its settings kept in this desktop's own folder.
PICTOKEY_DESKTOP_WM=${PICTOKEY_DESKTOP_WM:-evilwm}
export PICTOKEY_DESKTOP_WM
case "$PICTOKEY_DESKTOP_WM" in
evilwm)
    # Xvfb has only its built-in fonts: name one, or evilwm exits at once.
    evilwm -fn fixed >"$RUNDIR/wm.log" 2>&1 &
    PIDS+=($!)
    ;;
xfwm4)
    channels="$RUNDIR/config/xfce4/xfconf/xfce-perchannel-xml"
    mkdir -p "$channels"
    cat >"$channels/xfwm4.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfwm4" version="1.0">
  <property name="general" type="empty">
    <property name="prevent_focus_stealing" type="bool" value="true"/>
    <property name="use_compositing" type="bool" value="false"/>
  </property>
</channel>
XML
    xfconfd=
    for candidate in /usr/lib/*/xfce4/xfconf/xfconfd /usr/lib/xfce4/xfconf/xfconfd; do
        if [ -x "$candidate" ]; then xfconfd=$candidate; break; fi
    done
    if [ -z "$xfconfd" ]; then
        echo "headless-desktop: no xfconfd (install xfconf)" >&2
        exit 1
    fi
    # Started here, not by the bus: so it reads and writes this desktop's settings only.
    XDG_CONFIG_HOME="$RUNDIR/config" "$xfconfd" >"$RUNDIR/xfconf.log" 2>&1 &
    PIDS+=($!)
    for _ in $(seq 200); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.GetNameOwner string:org.xfce.Xfconf >/dev/null 2>&1 && break
        sleep 0.05
    done
    XDG_CONFIG_HOME="$RUNDIR/config" xfwm4 --compositor=off --sm-client-disable >"$RUNDIR/wm.log" 2>&1 &
    PIDS+=($!)
    ;;
*)
    echo "headless-desktop: unknown window manager $PICTOKEY_DESKTOP_WM (evilwm or xfwm4)" >&2
    exit 1
    ;;
esac
for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
done

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=0
export PICTOKEY_REQUIRE_DESKTOP=1
# No input method runs on this desktop; a test that types with one starts Fcitx 5 with
# the test profile through this script, and stops it again.
PICTOKEY_DESKTOP_FCITX="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/desktop-fcitx.sh"
export PICTOKEY_DESKTOP_FCITX
# The command runs as a child we can name, so that an interrupted run (a CI
# time-out, Ctrl-C) still stops it and tears the desktop down.
CMD_PID=
trap 'if [ -n "$CMD_PID" ]; then kill "$CMD_PID" 2>/dev/null || true; fi; exit 143' TERM INT HUP
set +e
"$@" &
CMD_PID=$!
wait "$CMD_PID"
status=$?
set -e
exit $status
