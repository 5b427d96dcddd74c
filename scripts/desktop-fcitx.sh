#!/usr/bin/env bash
# Fcitx 5 for the desktop tests that ask for an input method: a test profile
# (US keyboard and Chewing) in the given private folder, on the desktop's own
# session bus and display. It runs in the foreground; the caller stops it by
# its process id. The default desktop (scripts/headless-desktop.sh) runs no
# input method: only the tests that call this get one.
set -euo pipefail

folder=${1:?usage: desktop-fcitx.sh <private folder>}
mkdir -p "$folder/config/fcitx5/conf" "$folder/data" "$folder/cache"
cat >"$folder/config/fcitx5/profile" <<'PROFILE'
[Groups/0]
Name=Default
Default Layout=us
DefaultIM=chewing

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=chewing
Layout=

[GroupOrder]
0=Default
PROFILE

export XDG_CONFIG_HOME="$folder/config" XDG_DATA_HOME="$folder/data" XDG_CACHE_HOME="$folder/cache"
# Only what the tests need: no tray, notifications, clipboard, Wayland or other frontends.
exec fcitx5 --disable=wayland,waylandim,kimpanel,notificationitem,notifications,fcitx4frontend,ibusfrontend,xim,clipboard
