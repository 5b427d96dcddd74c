#include "Data/StoredDocument.h"

#include "Foundation/Clock.h"
#include "Foundation/Iso8601.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/Log.h"

namespace pictokey::StoredDocument {

QString sideKeyBase(const QString& key, const QString& isoDate)
{
    return key + QStringLiteral(".unreadable-") + isoDate;
}

std::optional<QString> setAside(KeyValueStore& store, const QString& key, const Clock& clock, const Log& log)
{
    // As stored, not as a typed read understands it: a value of a form this version does not know
    // is kept too.
    const std::optional<QByteArray> raw = store.rawValue(key);
    if (!raw)
        return std::nullopt;

    const QString base = sideKeyBase(key, Iso8601::format(clock.now()));
    QString sideKey = base;
    for (int n = 2; store.contains(sideKey); ++n)
        sideKey = base + u'-' + QString::number(n);

    const KeyValueStore::WriteStatus copied = store.setRawValue(sideKey, *raw);
    if (copied != KeyValueStore::WriteStatus::Ok) {
        // Without a stored copy the original is the only one: it stays where it is.
        log.write(QStringLiteral("documentNotSetAside"),
                  {{QStringLiteral("key"), key}, {QStringLiteral("status"), toString(copied)}});
        return std::nullopt;
    }
    store.remove(key);

    log.write(QStringLiteral("documentSetAside"),
              {{QStringLiteral("key"), key},
               {QStringLiteral("sideKey"), sideKey},
               {QStringLiteral("size"), QString::number(raw->size())}});
    return sideKey;
}

bool WriteHealth::record(const QString& key, KeyValueStore::WriteStatus status)
{
    const bool wasFailing = failing_.contains(key);
    if (status == KeyValueStore::WriteStatus::Ok) {
        failing_.removeAll(key);
        return wasFailing;
    }
    if (wasFailing)
        return false;
    failing_.append(key);
    log_.write(QStringLiteral("documentNotStored"),
               {{QStringLiteral("key"), key}, {QStringLiteral("status"), toString(status)}});
    return true;
}

void Keeper::noteUnreadable(const QString& key)
{
    if (!unreadable_.contains(key))
        unreadable_.append(key);
}

void Keeper::noteReadable(const QString& key)
{
    unreadable_.removeAll(key);
}

bool Keeper::writeData(const QString& key, const QByteArray& bytes, const Clock& clock)
{
    if (unreadable_.contains(key)) {
        if (const auto sideKey = setAside(store_, key, clock, log_)) {
            sideKeys_.append(*sideKey);
        } else if (store_.contains(key)) {
            // Never over a value that exists nowhere else.
            const auto refusal = store_.refusal();
            return health_.record(
                key, refusal ? KeyValueStore::WriteStatus::Refused : KeyValueStore::WriteStatus::AccessError);
        }
        unreadable_.removeAll(key);
    }
    return health_.record(key, store_.setData(key, bytes));
}

} // namespace pictokey::StoredDocument
