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

void MemoryKeyValueStore::setData(const QString& key, const QByteArray& value)
{
    std::lock_guard lock(mutex_);
    values_[key] = value;
    ++writes_;
}

std::optional<QStringList> MemoryKeyValueStore::stringList(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return typedValue<QStringList>(values_, key);
}

void MemoryKeyValueStore::setStringList(const QString& key, const QStringList& value)
{
    std::lock_guard lock(mutex_);
    values_[key] = value;
    ++writes_;
}

std::optional<double> MemoryKeyValueStore::doubleValue(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return typedValue<double>(values_, key);
}

void MemoryKeyValueStore::setDouble(const QString& key, double value)
{
    std::lock_guard lock(mutex_);
    values_[key] = value;
    ++writes_;
}

std::optional<QString> MemoryKeyValueStore::string(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return typedValue<QString>(values_, key);
}

void MemoryKeyValueStore::setString(const QString& key, const QString& value)
{
    std::lock_guard lock(mutex_);
    values_[key] = value;
    ++writes_;
}

void MemoryKeyValueStore::remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    if (values_.erase(key) > 0)
        ++writes_;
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
const QString kData = QStringLiteral("data:");
const QString kList = QStringLiteral("list:");
const QString kDouble = QStringLiteral("double:");
const QString kString = QStringLiteral("string:");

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
    : settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{ }

SettingsKeyValueStore::~SettingsKeyValueStore() = default;

std::optional<QByteArray> SettingsKeyValueStore::data(const QString& key) const
{
    std::lock_guard lock(mutex_);
    const auto text = tagged(*settings_, key, kData);
    if (!text)
        return std::nullopt;
    return QByteArray::fromBase64(text->toLatin1());
}

void SettingsKeyValueStore::setData(const QString& key, const QByteArray& value)
{
    std::lock_guard lock(mutex_);
    settings_->setValue(key, kData + QString::fromLatin1(value.toBase64()));
    settings_->sync();
}

std::optional<QStringList> SettingsKeyValueStore::stringList(const QString& key) const
{
    std::lock_guard lock(mutex_);
    const auto text = tagged(*settings_, key, kList);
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

void SettingsKeyValueStore::setStringList(const QString& key, const QStringList& value)
{
    std::lock_guard lock(mutex_);
    const QByteArray json = QJsonDocument(QJsonArray::fromStringList(value)).toJson(QJsonDocument::Compact);
    settings_->setValue(key, kList + QString::fromUtf8(json));
    settings_->sync();
}

std::optional<double> SettingsKeyValueStore::doubleValue(const QString& key) const
{
    std::lock_guard lock(mutex_);
    const auto text = tagged(*settings_, key, kDouble);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const double value = text->toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

void SettingsKeyValueStore::setDouble(const QString& key, double value)
{
    std::lock_guard lock(mutex_);
    settings_->setValue(key, kDouble + QString::number(value, 'g', 17));
    settings_->sync();
}

std::optional<QString> SettingsKeyValueStore::string(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return tagged(*settings_, key, kString);
}

void SettingsKeyValueStore::setString(const QString& key, const QString& value)
{
    std::lock_guard lock(mutex_);
    settings_->setValue(key, kString + value);
    settings_->sync();
}

void SettingsKeyValueStore::remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    settings_->remove(key);
    settings_->sync();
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
