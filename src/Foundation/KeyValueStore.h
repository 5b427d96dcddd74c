#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

class QSettings;

namespace pictokey {

// The user defaults. A value stored as one type reads as absent through another.
class KeyValueStore {
public:
    // Whether a write reached the storage: a read-only folder or a full disk refuses it. A
    // refused write still shows in later reads of this store; the next write that succeeds
    // stores it too.
    enum class WriteStatus { Ok, AccessError };

    virtual ~KeyValueStore() = default;
    virtual std::optional<QByteArray> data(const QString& key) const = 0;
    virtual WriteStatus setData(const QString& key, const QByteArray& value) = 0;
    virtual std::optional<QStringList> stringList(const QString& key) const = 0;
    virtual WriteStatus setStringList(const QString& key, const QStringList& value) = 0;
    virtual std::optional<double> doubleValue(const QString& key) const = 0;
    virtual WriteStatus setDouble(const QString& key, double value) = 0;
    virtual std::optional<QString> string(const QString& key) const = 0;
    virtual WriteStatus setString(const QString& key, const QString& value) = 0;
    virtual WriteStatus remove(const QString& key) = 0;
    virtual bool contains(const QString& key) const = 0;
    virtual QStringList keys() const = 0;

    // The program's store (QSettings under the bundle identifier) unless replaced.
    static KeyValueStore& shared();
    static void setShared(std::shared_ptr<KeyValueStore> store);
};

QString toString(KeyValueStore::WriteStatus status);

class MemoryKeyValueStore final : public KeyValueStore {
public:
    std::optional<QByteArray> data(const QString& key) const override;
    WriteStatus setData(const QString& key, const QByteArray& value) override;
    std::optional<QStringList> stringList(const QString& key) const override;
    WriteStatus setStringList(const QString& key, const QStringList& value) override;
    std::optional<double> doubleValue(const QString& key) const override;
    WriteStatus setDouble(const QString& key, double value) override;
    std::optional<QString> string(const QString& key) const override;
    WriteStatus setString(const QString& key, const QString& value) override;
    WriteStatus remove(const QString& key) override;
    bool contains(const QString& key) const override;
    QStringList keys() const override;
    int writeCount() const; // how many writes happened (tests check "writes nothing")
    // While set, every write is refused with accessError and changes nothing, as on a
    // read-only disk (tests).
    void setRefusesWrites(bool refuses);

private:
    using Value = std::variant<QByteArray, QStringList, double, QString>;
    WriteStatus store(const QString& key, Value value);

    mutable std::mutex mutex_;
    std::map<QString, Value> values_;
    int writes_ = 0;
    bool refusesWrites_ = false;
};

// Backed by an INI file; each value keeps its type through a prefix tag.
class SettingsKeyValueStore final : public KeyValueStore {
public:
    explicit SettingsKeyValueStore(const QString& filePath);
    ~SettingsKeyValueStore() override;
    std::optional<QByteArray> data(const QString& key) const override;
    WriteStatus setData(const QString& key, const QByteArray& value) override;
    std::optional<QStringList> stringList(const QString& key) const override;
    WriteStatus setStringList(const QString& key, const QStringList& value) override;
    std::optional<double> doubleValue(const QString& key) const override;
    WriteStatus setDouble(const QString& key, double value) override;
    std::optional<QString> string(const QString& key) const override;
    WriteStatus setString(const QString& key, const QString& value) override;
    WriteStatus remove(const QString& key) override;
    bool contains(const QString& key) const override;
    QStringList keys() const override;

private:
    // Sets (or, without a value, removes) one key and writes the file; the lock is held.
    WriteStatus write(const QString& key, const std::optional<QString>& text);

    mutable std::mutex mutex_;
    QString filePath_;
    std::unique_ptr<QSettings> settings_;
};

} // namespace pictokey
