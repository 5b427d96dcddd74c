#pragma once
#include <QString>
#include <optional>

namespace pictokey {

class Clock;
class KeyValueStore;
class Log;

// Helpers for the JSON documents kept in the user defaults.
namespace StoredDocument {

// Moves the value stored under `key` (whatever its type) to "<key>.unreadable-<UTC date>", so that
// a document this version cannot read survives the defaults written over it. An earlier side key
// is never overwritten: a second one the same second gets "-2", "-3", ... appended. Writes one log
// line with the key, the side key and the size, never the contents. Returns the side key, or none
// when nothing was stored under `key`.
std::optional<QString> setAside(KeyValueStore& store, const QString& key, const Clock& clock, const Log& log);

// The side key used for `key` at `date`, before any "-n" suffix.
QString sideKeyBase(const QString& key, const QString& isoDate);

} // namespace StoredDocument
} // namespace pictokey
