#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

class QFileSystemWatcher;
class QLockFile;

namespace pictokey {

class Clock;

// The user defaults. Every value is kept as the text of an INI value with a type tag
// ("data:", "list:", "double:", "string:"), so a value stored as one type reads as absent
// through another, and a value of any other form is kept exactly as it was found.
class KeyValueStore {
public:
    // Whether a write reached the storage: a read-only file or folder, or a full disk, refuses
    // it (accessError); a file the store leaves alone (refusal()) is never written (refused).
    // A refused write still shows in later reads of this store; the next write that succeeds
    // stores it too.
    enum class WriteStatus { Ok, AccessError, Refused };

    // Why a store leaves its file alone: it reads nothing from it and writes nothing to it.
    struct Refusal {
        enum class Reason { NotRegularFile, LinkToNonRegularFile, DanglingLink, TooLarge, Unreadable };
        Reason reason = Reason::NotRegularFile;
        QString path; // the file as the store was given it
        bool operator==(const Refusal&) const = default;
    };

    virtual ~KeyValueStore() = default;

    std::optional<QByteArray> data(const QString& key) const;
    WriteStatus setData(const QString& key, const QByteArray& value);
    std::optional<QStringList> stringList(const QString& key) const;
    WriteStatus setStringList(const QString& key, const QStringList& value);
    std::optional<double> doubleValue(const QString& key) const;
    WriteStatus setDouble(const QString& key, double value);
    std::optional<QString> string(const QString& key) const;
    WriteStatus setString(const QString& key, const QString& value);

    // The value exactly as stored, whatever its form; none when the key is absent. Copying it
    // with setRawValue keeps a value this version cannot read unchanged.
    virtual std::optional<QByteArray> rawValue(const QString& key) const = 0;
    virtual WriteStatus setRawValue(const QString& key, const QByteArray& raw) = 0;
    virtual WriteStatus remove(const QString& key) = 0;
    virtual bool contains(const QString& key) const = 0;
    virtual QStringList keys() const = 0;

    // The file the values live in; empty for a store in memory.
    virtual QString location() const { return {}; }
    // Set while the store leaves its file alone.
    virtual std::optional<Refusal> refusal() const { return std::nullopt; }
    // The copy kept of a file with lines that are not INI before it was first rewritten; none when
    // no copy was needed.
    virtual std::optional<QString> formatErrorCopy() const { return std::nullopt; }
    // Reads the file again when it changed since this store last read or wrote it, and tells
    // the change observers when a value differs; true when one does.
    virtual bool refresh() { return false; }

    // Holds the store for one read-change-write: other processes that honour the file's lock
    // wait, the values are read again first when the file changed, and the change observers
    // hear of that once the outermost transaction ends. Nests; one thread.
    class Transaction {
    public:
        explicit Transaction(KeyValueStore& store);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

    private:
        KeyValueStore& store_;
    };

    // Runs `observer` whenever the store found values another process stored; returns the id
    // that removes it. Observers run on the thread that reads the file (the main thread).
    int addChangeObserver(std::function<void()> observer);
    void removeChangeObserver(int id);

    // The program's store (the INI file under the bundle identifier) unless replaced.
    static KeyValueStore& shared();
    static void setShared(std::shared_ptr<KeyValueStore> store);

protected:
    virtual void beginTransaction() { }
    virtual void endTransaction() { }
    void notifyChangeObservers();

private:
    std::mutex observersMutex_;
    std::map<int, std::function<void()>> observers_;
    int nextObserver_ = 1;
};

QString toString(KeyValueStore::WriteStatus status);
QString toString(KeyValueStore::Refusal::Reason reason);

class MemoryKeyValueStore final : public KeyValueStore {
public:
    std::optional<QByteArray> rawValue(const QString& key) const override;
    WriteStatus setRawValue(const QString& key, const QByteArray& raw) override;
    WriteStatus remove(const QString& key) override;
    bool contains(const QString& key) const override;
    QStringList keys() const override;
    int writeCount() const; // how many writes happened (tests check "writes nothing")
    // While set, every write is refused with accessError and changes nothing, as on a
    // read-only disk (tests).
    void setRefusesWrites(bool refuses);

private:
    mutable std::mutex mutex_;
    std::map<QString, QByteArray> values_;
    int writes_ = 0;
    bool refusesWrites_ = false;
};

// Backed by an INI file that Qt's settings classes read alike. The file is looked at before it is
// read: a link is followed only to a regular file (which is then written through, the link left
// as it is), and a file that is not regular or larger than the limit is left alone (refusal()).
// Every write stores the whole file through a temporary file and a rename, after reading it
// again when another process changed it since, so the other process's keys are kept; a file
// with lines that are not INI is first copied beside itself ("<file>.bad-<date>").
class SettingsKeyValueStore final : public KeyValueStore {
public:
    static constexpr qint64 defaultMaxFileBytes = qint64(8) * 1024 * 1024;

    struct Options {
        qint64 maxFileBytes = defaultMaxFileBytes;
        const Clock* clock = nullptr; // dates the copy of a file with format errors; the system clock when empty
        // Writes bytes to an open file: the count written, or -1 with errno set (tests fill the disk).
        std::function<qint64(int fd, const char* data, qint64 size)> writeBytes;
    };

    explicit SettingsKeyValueStore(const QString& filePath);
    SettingsKeyValueStore(const QString& filePath, Options options);
    ~SettingsKeyValueStore() override;

    std::optional<QByteArray> rawValue(const QString& key) const override;
    WriteStatus setRawValue(const QString& key, const QByteArray& raw) override;
    WriteStatus remove(const QString& key) override;
    bool contains(const QString& key) const override;
    QStringList keys() const override;
    QString location() const override { return filePath_; }
    std::optional<Refusal> refusal() const override;
    bool refresh() override;

    std::optional<QString> formatErrorCopy() const override;
    // Reads the file again whenever it or its folder changes (a rename replaces the file).
    // Call on the thread with the event loop that should run the observers.
    void watch();

protected:
    void beginTransaction() override;
    void endTransaction() override;

private:
    struct FileIdentity;
    struct Inspection;
    Inspection inspect() const;
    // Reads the file again when it changed; true when a value differs. The lock is held.
    bool reload();
    // Sets (or, without a value, removes) one key and writes the file; the lock is held.
    WriteStatus write(const QString& key, const std::optional<QByteArray>& raw);
    WriteStatus writeFile();
    bool keepFormatErrorCopy(const QString& target);
    void rewatch();

    mutable std::recursive_mutex mutex_;
    QString filePath_;
    Options options_;
    std::map<QString, QByteArray> values_;
    // Keys whose value here the file lacks (a removal when the key is absent here): a refused
    // write, kept over what a later read of the file finds.
    std::set<QString> unwritten_;
    std::unique_ptr<FileIdentity> readIdentity_; // the file as last read or written; none when absent
    std::optional<Refusal> refusal_;
    QByteArray formatErrorBytes_; // the file as read, while it has lines that are not INI
    int unreadableLines_ = 0;
    std::optional<QString> formatErrorCopy_;
    int transactionDepth_ = 0;
    bool changedInTransaction_ = false;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QFileSystemWatcher> watcher_;
};

} // namespace pictokey
