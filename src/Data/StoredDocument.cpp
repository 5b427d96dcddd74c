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
    if (!store.contains(key))
        return std::nullopt;

    const QString base = sideKeyBase(key, Iso8601::format(clock.now()));
    QString sideKey = base;
    for (int n = 2; store.contains(sideKey); ++n)
        sideKey = base + u'-' + QString::number(n);

    // The value keeps its type: a document stored as something other than data is unreadable too.
    qsizetype size = 0;
    QString type;
    KeyValueStore::WriteStatus copied = KeyValueStore::WriteStatus::Ok;
    if (const auto bytes = store.data(key)) {
        copied = store.setData(sideKey, *bytes);
        size = bytes->size();
        type = QStringLiteral("data");
    } else if (const auto text = store.string(key)) {
        copied = store.setString(sideKey, *text);
        size = text->toUtf8().size();
        type = QStringLiteral("string");
    } else if (const auto list = store.stringList(key)) {
        copied = store.setStringList(sideKey, *list);
        size = list->size();
        type = QStringLiteral("stringList");
    } else if (const auto number = store.doubleValue(key)) {
        copied = store.setDouble(sideKey, *number);
        type = QStringLiteral("double");
    } else {
        return std::nullopt;
    }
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
               {QStringLiteral("type"), type},
               {QStringLiteral("size"), QString::number(size)}});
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

} // namespace pictokey::StoredDocument
