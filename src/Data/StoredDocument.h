#pragma once
#include "Foundation/KeyValueStore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace pictokey {

class Clock;
class KeyValueStore;
class Log;

// Helpers for the JSON documents kept in the user defaults.
namespace StoredDocument {

// Moves the value stored under `key`, exactly as stored whatever its form, to
// "<key>.unreadable-<UTC date>", so that a document this version cannot read survives the
// defaults written over it. An earlier side key is never overwritten: a second one the same
// second gets "-2", "-3", ... appended. Writes one log line with the key, the side key and the
// size, never the contents. Returns the side key, or none when nothing was stored under `key`
// or the copy could not be stored (the value then stays).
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

// Writes one owner's documents: a value found under a key that this version could not read is
// set aside first, and nothing is written over it when that fails (the key then counts as
// unsaved until a later write manages both).
class Keeper {
public:
    Keeper(KeyValueStore& store, const Log& log) : store_(store), log_(log), health_(log) { }

    // What the latest read of `key` found.
    void noteUnreadable(const QString& key);
    void noteReadable(const QString& key);
    bool isUnreadable(const QString& key) const { return unreadable_.contains(key); }

    // Stores the document under `key`; true when the unsaved keys changed.
    bool writeData(const QString& key, const QByteArray& bytes, const Clock& clock);
    // Notes the outcome of another write of the owner's; true when the unsaved keys changed.
    bool record(const QString& key, KeyValueStore::WriteStatus status) { return health_.record(key, status); }

    const QStringList& unsavedKeys() const { return health_.failingKeys(); }
    // The side keys this owner's writes set aside in this run, oldest first.
    const QStringList& sideKeys() const { return sideKeys_; }

private:
    KeyValueStore& store_;
    const Log& log_;
    WriteHealth health_;
    QStringList unreadable_;
    QStringList sideKeys_;
};

} // namespace StoredDocument
} // namespace pictokey
