#pragma once
#include "Foundation/KeyValueStore.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace pictokey {

// What the windows and the terminal say while the user's changes cannot be stored.
namespace StorageNotice {

enum class Subject { Library, Settings };

// The lasting line of a window, in the interface language: why its changes live in memory only,
// none while everything is stored. A file the store leaves alone is named with its reason; a
// refused write (a read-only file or folder, a full disk) with what the window keeps.
std::optional<QString> unsavedLine(const KeyValueStore& store, Subject subject, bool anythingUnsaved);

// The library window's line after it kept an unreadable library aside before writing over it:
// under which key (the latest) and in which file; none when nothing was set aside.
std::optional<QString> setAsideLine(const QStringList& sideKeys, const QString& location);

// The terminal's line for a file the store leaves alone (English, like every terminal line).
QString terminalLine(const KeyValueStore::Refusal& refusal);

} // namespace StorageNotice
} // namespace pictokey
