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
    virtual ~KeyValueStore() = default;
    virtual std::optional<QByteArray> data(const QString& key) const = 0;
    virtual void setData(const QString& key, const QByteArray& value) = 0;
    virtual std::optional<QStringList> stringList(const QString& key) const = 0;
    virtual void setStringList(const QString& key, const QStringList& value) = 0;
    virtual std::optional<double> doubleValue(const QString& key) const = 0;
    virtual void setDouble(const QString& key, double value) = 0;
    virtual std::optional<QString> string(const QString& key) const = 0;
    virtual void setString(const QString& key, const QString& value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual bool contains(const QString& key) const = 0;
    virtual QStringList keys() const = 0;

    // The program's store (QSettings under the bundle identifier) unless replaced.
    static KeyValueStore& shared();
    static void setShared(std::shared_ptr<KeyValueStore> store);
};

class MemoryKeyValueStore final : public KeyValueStore {
public:
    std::optional<QByteArray> data(const QString& key) const override;
    void setData(const QString& key, const QByteArray& value) override;
    std::optional<QStringList> stringList(const QString& key) const override;
    void setStringList(const QString& key, const QStringList& value) override;
    std::optional<double> doubleValue(const QString& key) const override;
    void setDouble(const QString& key, double value) override;
    std::optional<QString> string(const QString& key) const override;
    void setString(const QString& key, const QString& value) override;
    void remove(const QString& key) override;
    bool contains(const QString& key) const override;
    QStringList keys() const override;
    int writeCount() const; // how many writes happened (tests check "writes nothing")

private:
    using Value = std::variant<QByteArray, QStringList, double, QString>;
    mutable std::mutex mutex_;
    std::map<QString, Value> values_;
    int writes_ = 0;
};

// Backed by an INI file; each value keeps its type through a prefix tag.
class SettingsKeyValueStore final : public KeyValueStore {
public:
    explicit SettingsKeyValueStore(const QString& filePath);
    ~SettingsKeyValueStore() override;
    std::optional<QByteArray> data(const QString& key) const override;
    void setData(const QString& key, const QByteArray& value) override;
    std::optional<QStringList> stringList(const QString& key) const override;
    void setStringList(const QString& key, const QStringList& value) override;
    std::optional<double> doubleValue(const QString& key) const override;
    void setDouble(const QString& key, double value) override;
    std::optional<QString> string(const QString& key) const override;
    void setString(const QString& key, const QString& value) override;
    void remove(const QString& key) override;
    bool contains(const QString& key) const override;
    QStringList keys() const override;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
};

} // namespace pictokey
