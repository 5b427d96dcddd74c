#pragma once
#include <QString>
#include <optional>

// Where the keyboard monitor keeps its lifecycle log "keyboard-monitor.json": the monitor
// writes it and the feedback reports read it, so both take the place from here.
namespace pictokey::KeyboardDiagnosticsLocation {

// "Pictokey-Team-Test", "Pictokey-QA-Free" or "Pictokey", by the running bundle identifier.
QString folderName(const std::optional<QString>& bundleIdentifier);
// The folder that stands for the user's "Library/Logs": the release identifier's logs folder.
QString logsRoot();
// <logs root>/<folder>/keyboard-monitor.json.
QString fileURL(const QString& logsRoot, const std::optional<QString>& bundleIdentifier);
QString fileURL(const std::optional<QString>& bundleIdentifier);

} // namespace pictokey::KeyboardDiagnosticsLocation
