#include "Foundation/KeyValueStore.h"

#include "Foundation/Bundle.h"
#include "Foundation/Files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

namespace pictokey {

namespace {

std::shared_ptr<KeyValueStore>& sharedStore()
{
    static std::shared_ptr<KeyValueStore> store;
    return store;
}

std::mutex& sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

KeyValueStore& KeyValueStore::shared()
{
    std::lock_guard lock(sharedMutex());
    auto& store = sharedStore();
    if (!store) {
        const QString id = Bundle::main().bundleIdentifier();
        store = std::make_shared<SettingsKeyValueStore>(Files::configFolder() + u'/' + id
                                                        + QStringLiteral("/defaults.ini"));
    }
    return *store;
}

void KeyValueStore::setShared(std::shared_ptr<KeyValueStore> store)
{
    std::lock_guard lock(sharedMutex());
    sharedStore() = std::move(store);
}

QString toString(KeyValueStore::WriteStatus status)
{
    switch (status) {
    case KeyValueStore::WriteStatus::Ok: return QStringLiteral("ok");
    case KeyValueStore::WriteStatus::AccessError: return QStringLiteral("accessError");
    }
    return QStringLiteral("accessError");
}

// MARK: memory

template <typename T>
static std::optional<T> typedValue(const std::map<QString, std::variant<QByteArray, QStringList, double, QString>>& map,
                                   const QString& key)
{
    const auto it = map.find(key);
    if (it == map.end() || !std::holds_alternative<T>(it->second))
        return std::nullopt;
    return std::get<T>(it->second);
}

std::optional<QByteArray> MemoryKeyValueStore::data(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return typedValue<QByteArray>(values_, key);
}

KeyValueStore::WriteStatus MemoryKeyValueStore::setData(const QString& key, const QByteArray& value)
{
    return store(key, value);
}

std::optional<QStringList> MemoryKeyValueStore::stringList(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return typedValue<QStringList>(values_, key);
}

KeyValueStore::WriteStatus MemoryKeyValueStore::setStringList(const QString& key, const QStringList& value)
{
    return store(key, value);
}

std::optional<double> MemoryKeyValueStore::doubleValue(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return typedValue<double>(values_, key);
}

KeyValueStore::WriteStatus MemoryKeyValueStore::setDouble(const QString& key, double value)
{
    return store(key, value);
}

std::optional<QString> MemoryKeyValueStore::string(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return typedValue<QString>(values_, key);
}

KeyValueStore::WriteStatus MemoryKeyValueStore::setString(const QString& key, const QString& value)
{
    return store(key, value);
}

KeyValueStore::WriteStatus MemoryKeyValueStore::remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    if (refusesWrites_)
        return WriteStatus::AccessError;
    if (values_.erase(key) > 0)
        ++writes_;
    return WriteStatus::Ok;
}

KeyValueStore::WriteStatus MemoryKeyValueStore::store(const QString& key, Value value)
{
    std::lock_guard lock(mutex_);
    if (refusesWrites_)
        return WriteStatus::AccessError;
    values_[key] = std::move(value);
    ++writes_;
    return WriteStatus::Ok;
}

void MemoryKeyValueStore::setRefusesWrites(bool refuses)
{
    std::lock_guard lock(mutex_);
    refusesWrites_ = refuses;
}

bool MemoryKeyValueStore::contains(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return values_.count(key) > 0;
}

QStringList MemoryKeyValueStore::keys() const
{
    std::lock_guard lock(mutex_);
    QStringList out;
    for (const auto& [key, value] : values_)
        out << key;
    return out;
}

int MemoryKeyValueStore::writeCount() const
{
    std::lock_guard lock(mutex_);
    return writes_;
}

// MARK: settings file
// Every value is stored as text with a type tag, so a value written as one type
// reads as absent through another, as in memory.

namespace {
const QString dataTag = QStringLiteral("data:");
const QString listTag = QStringLiteral("list:");
const QString doubleTag = QStringLiteral("double:");
const QString stringTag = QStringLiteral("string:");

std::optional<QString> tagged(const QSettings& settings, const QString& key, const QString& tag)
{
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return std::nullopt;
    const QString text = value.toString();
    if (!text.startsWith(tag))
        return std::nullopt;
    return text.mid(tag.size());
}
} // namespace

SettingsKeyValueStore::SettingsKeyValueStore(const QString& filePath)
    : filePath_(filePath), settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{ }

KeyValueStore::WriteStatus SettingsKeyValueStore::write(const QString& key, const std::optional<QString>& text)
{
    if (settings_->status() != QSettings::NoError) {
        // A settings object keeps its first error for good, so after a failed write the status
        // would tell nothing about the next one. A fresh object on the same file takes over
        // everything the old one holds, the writes not yet stored included.
        auto fresh = std::make_unique<QSettings>(filePath_, QSettings::IniFormat);
        const QStringList kept = settings_->allKeys();
        for (const QString& stale : fresh->allKeys()) {
            if (!kept.contains(stale))
                fresh->remove(stale);
        }
        for (const QString& name : kept)
            fresh->setValue(name, settings_->value(name));
        settings_ = std::move(fresh);
    }
    if (text)
        settings_->setValue(key, *text);
    else
        settings_->remove(key);
    settings_->sync();
    // A file that could not be parsed is still written over; only a file that could not be
    // written is a failed write.
    return settings_->status() == QSettings::AccessError ? WriteStatus::AccessError : WriteStatus::Ok;
}

SettingsKeyValueStore::~SettingsKeyValueStore() = default;

std::optional<QByteArray> SettingsKeyValueStore::data(const QString& key) const
{
    std::lock_guard lock(mutex_);
    const auto text = tagged(*settings_, key, dataTag);
    if (!text)
        return std::nullopt;
    return QByteArray::fromBase64(text->toLatin1());
}

KeyValueStore::WriteStatus SettingsKeyValueStore::setData(const QString& key, const QByteArray& value)
{
    std::lock_guard lock(mutex_);
    return write(key, dataTag + QString::fromLatin1(value.toBase64()));
}

std::optional<QStringList> SettingsKeyValueStore::stringList(const QString& key) const
{
    std::lock_guard lock(mutex_);
    const auto text = tagged(*settings_, key, listTag);
    if (!text)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    if (!document.isArray())
        return std::nullopt;
    QStringList out;
    for (const auto& item : document.array()) {
        if (!item.isString())
            return std::nullopt;
        out << item.toString();
    }
    return out;
}

KeyValueStore::WriteStatus SettingsKeyValueStore::setStringList(const QString& key, const QStringList& value)
{
    std::lock_guard lock(mutex_);
    const QByteArray json = QJsonDocument(QJsonArray::fromStringList(value)).toJson(QJsonDocument::Compact);
    return write(key, listTag + QString::fromUtf8(json));
}

std::optional<double> SettingsKeyValueStore::doubleValue(const QString& key) const
{
    std::lock_guard lock(mutex_);
    const auto text = tagged(*settings_, key, doubleTag);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const double value = text->toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

KeyValueStore::WriteStatus SettingsKeyValueStore::setDouble(const QString& key, double value)
{
    std::lock_guard lock(mutex_);
    return write(key, doubleTag + QString::number(value, 'g', 17));
}

std::optional<QString> SettingsKeyValueStore::string(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return tagged(*settings_, key, stringTag);
}

KeyValueStore::WriteStatus SettingsKeyValueStore::setString(const QString& key, const QString& value)
{
    std::lock_guard lock(mutex_);
    return write(key, stringTag + value);
}

KeyValueStore::WriteStatus SettingsKeyValueStore::remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    return write(key, std::nullopt);
}

bool SettingsKeyValueStore::contains(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return settings_->contains(key);
}

QStringList SettingsKeyValueStore::keys() const
{
    std::lock_guard lock(mutex_);
    return settings_->allKeys();
}

} // namespace pictokey
