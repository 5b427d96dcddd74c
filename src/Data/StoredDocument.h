#pragma once
#include "Foundation/KeyValueStore.h"

#include <QString>
#include <QStringList>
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
// when nothing was stored under `key` or the copy could not be stored (the value then stays).
std::optional<QString> setAside(KeyValueStore& store, const QString& key, const Clock& clock, const Log& log);

// The side key used for `key` at `date`, before any "-n" suffix.
QString sideKeyBase(const QString& key, const QString& isoDate);

// How the writes of one owner's documents went: the keys whose latest write was refused.
// Logs one line when a key starts failing (the key and the status, never the contents), not
// again while it keeps failing.
class WriteHealth {
public:
    explicit WriteHealth(const Log& log) : log_(log) { }
    // Notes the outcome of a write of `key`; true when the failing keys changed.
    bool record(const QString& key, KeyValueStore::WriteStatus status);
    const QStringList& failingKeys() const { return failing_; }

private:
    const Log& log_;
    QStringList failing_;
};

} // namespace StoredDocument
} // namespace pictokey
