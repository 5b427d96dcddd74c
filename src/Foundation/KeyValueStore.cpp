#include "Foundation/KeyValueStore.h"

#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/Files.h"
#include "Foundation/IniText.h"
#include "Foundation/Log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QThread>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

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

const Log& storeLog()
{
    static const Log log(u"defaults"_s);
    return log;
}

const QString dataTag = QStringLiteral("data:");
const QString listTag = QStringLiteral("list:");
const QString doubleTag = QStringLiteral("double:");
const QString stringTag = QStringLiteral("string:");

QByteArray tagged(const QString& tag, const QString& payload)
{
    return IniText::value(tag + payload);
}

// The text after the tag, when the stored value is a text with that tag.
std::optional<QString> payload(const std::optional<QByteArray>& raw, const QString& tag)
{
    if (!raw)
        return std::nullopt;
    const auto text = IniText::text(*raw);
    if (!text || !text->startsWith(tag))
        return std::nullopt;
    return text->mid(tag.size());
}

} // namespace

// MARK: the store

KeyValueStore& KeyValueStore::shared()
{
    std::lock_guard lock(sharedMutex());
    auto& store = sharedStore();
    if (!store) {
        const QString id = Bundle::main().bundleIdentifier();
        auto settings = std::make_shared<SettingsKeyValueStore>(Files::configFolder() + u'/' + id
                                                                + QStringLiteral("/defaults.ini"));
        // Another copy of the program (a library-only window, a second display) writes the same file.
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            settings->watch();
        store = std::move(settings);
    }
    return *store;
}

void KeyValueStore::setShared(std::shared_ptr<KeyValueStore> store)
{
    std::lock_guard lock(sharedMutex());
    sharedStore() = std::move(store);
}

std::optional<QByteArray> KeyValueStore::data(const QString& key) const
{
    const auto text = payload(rawValue(key), dataTag);
    if (!text)
        return std::nullopt;
    return QByteArray::fromBase64(text->toLatin1());
}

KeyValueStore::WriteStatus KeyValueStore::setData(const QString& key, const QByteArray& value)
{
    return setRawValue(key, tagged(dataTag, QString::fromLatin1(value.toBase64())));
}

std::optional<QStringList> KeyValueStore::stringList(const QString& key) const
{
    const auto text = payload(rawValue(key), listTag);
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

KeyValueStore::WriteStatus KeyValueStore::setStringList(const QString& key, const QStringList& value)
{
    const QByteArray json = QJsonDocument(QJsonArray::fromStringList(value)).toJson(QJsonDocument::Compact);
    return setRawValue(key, tagged(listTag, QString::fromUtf8(json)));
}

std::optional<double> KeyValueStore::doubleValue(const QString& key) const
{
    const auto text = payload(rawValue(key), doubleTag);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const double value = text->toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

KeyValueStore::WriteStatus KeyValueStore::setDouble(const QString& key, double value)
{
    return setRawValue(key, tagged(doubleTag, QString::number(value, 'g', 17)));
}

std::optional<QString> KeyValueStore::string(const QString& key) const
{
    return payload(rawValue(key), stringTag);
}

KeyValueStore::WriteStatus KeyValueStore::setString(const QString& key, const QString& value)
{
    return setRawValue(key, tagged(stringTag, value));
}

KeyValueStore::Transaction::Transaction(KeyValueStore& store) : store_(store)
{
    store_.beginTransaction();
}

KeyValueStore::Transaction::~Transaction()
{
    store_.endTransaction();
}

int KeyValueStore::addChangeObserver(std::function<void()> observer)
{
    std::lock_guard lock(observersMutex_);
    const int id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void KeyValueStore::removeChangeObserver(int id)
{
    std::lock_guard lock(observersMutex_);
    observers_.erase(id);
}

void KeyValueStore::notifyChangeObservers()
{
    std::map<int, std::function<void()>> observers;
    {
        std::lock_guard lock(observersMutex_);
        observers = observers_;
    }
    for (const auto& [id, observer] : observers)
        observer();
}

QString toString(KeyValueStore::WriteStatus status)
{
    switch (status) {
    case KeyValueStore::WriteStatus::Ok: return QStringLiteral("ok");
    case KeyValueStore::WriteStatus::AccessError: return QStringLiteral("accessError");
    case KeyValueStore::WriteStatus::Refused: return QStringLiteral("refused");
    }
    return QStringLiteral("accessError");
}

QString toString(KeyValueStore::Refusal::Reason reason)
{
    using Reason = KeyValueStore::Refusal::Reason;
    switch (reason) {
    case Reason::NotRegularFile: return QStringLiteral("notRegularFile");
    case Reason::LinkToNonRegularFile: return QStringLiteral("linkToNonRegularFile");
    case Reason::DanglingLink: return QStringLiteral("danglingLink");
    case Reason::TooLarge: return QStringLiteral("tooLarge");
    case Reason::Unreadable: return QStringLiteral("unreadable");
    }
    return QStringLiteral("unreadable");
}

// MARK: memory

std::optional<QByteArray> MemoryKeyValueStore::rawValue(const QString& key) const
{
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

KeyValueStore::WriteStatus MemoryKeyValueStore::setRawValue(const QString& key, const QByteArray& raw)
{
    std::lock_guard lock(mutex_);
    if (refusesWrites_)
        return WriteStatus::AccessError;
    values_[key] = raw;
    ++writes_;
    return WriteStatus::Ok;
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

struct SettingsKeyValueStore::FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    mode_t mode = 0;

    explicit FileIdentity(const struct stat& st)
        : device(st.st_dev), inode(st.st_ino), size(st.st_size), modified(st.st_mtim), changed(st.st_ctim),
          mode(st.st_mode)
    { }
    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
            && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

struct SettingsKeyValueStore::Inspection {
    enum class Kind { Missing, Regular, Refused };
    Kind kind = Kind::Missing;
    QString target; // the file to read and write: a link's target for a link
    std::optional<FileIdentity> identity;
    Refusal::Reason reason = Refusal::Reason::Unreadable;
};

namespace {

// Writable as its mode says too: a file or folder without any write permission is read-only for
// root as well, who could otherwise write it.
bool writable(const QString& path, bool folder)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st { };
    if (::stat(native.constData(), &st) != 0 || (st.st_mode & 0222) == 0)
        return false;
    return ::access(native.constData(), folder ? (W_OK | X_OK) : W_OK) == 0;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

qint64 writeAll(const std::function<qint64(int, const char*, qint64)>& writeBytes, int fd, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = writeBytes ? writeBytes(fd, bytes.constData() + done, bytes.size() - done)
                                    : ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return -1;
        }
        done += n;
    }
    return done;
}

} // namespace

SettingsKeyValueStore::SettingsKeyValueStore(const QString& filePath) : SettingsKeyValueStore(filePath, Options{}) { }

SettingsKeyValueStore::SettingsKeyValueStore(const QString& filePath, Options options)
    : filePath_(filePath), options_(std::move(options))
{
    std::lock_guard lock(mutex_);
    reload();
}

SettingsKeyValueStore::~SettingsKeyValueStore() = default;

SettingsKeyValueStore::Inspection SettingsKeyValueStore::inspect() const
{
    Inspection result;
    result.target = filePath_;
    const QByteArray native = QFile::encodeName(filePath_);
    struct stat st { };
    auto refuse = [&](Refusal::Reason reason) {
        result.kind = Inspection::Kind::Refused;
        result.reason = reason;
        return result;
    };
    if (::lstat(native.constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return result;
        return refuse(Refusal::Reason::Unreadable);
    }
    if (S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (!::realpath(native.constData(), resolved))
            return refuse(errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? Refusal::Reason::DanglingLink
                                                                                : Refusal::Reason::Unreadable);
        result.target = QFile::decodeName(resolved);
        if (::lstat(resolved, &st) != 0)
            return refuse(Refusal::Reason::DanglingLink);
        if (!S_ISREG(st.st_mode))
            return refuse(Refusal::Reason::LinkToNonRegularFile);
    } else if (!S_ISREG(st.st_mode)) {
        return refuse(Refusal::Reason::NotRegularFile);
    }
    if (st.st_size > options_.maxFileBytes)
        return refuse(Refusal::Reason::TooLarge);
    result.kind = Inspection::Kind::Regular;
    result.identity.emplace(st);
    return result;
}

bool SettingsKeyValueStore::reload()
{
    const Inspection now = inspect();
    const bool wasRefused = refusal_.has_value();
    auto refuse = [&](Refusal::Reason reason) {
        const Refusal refusal{reason, filePath_};
        if (refusal_ != refusal) {
            refusal_ = refusal;
            storeLog().write(u"refused"_s, {{u"reason"_s, toString(reason)}, {u"path"_s, filePath_}});
        }
        return false;
    };
    // What the file holds, with this store's unwritten changes over it; true when a value differs.
    auto adopt = [&](std::map<QString, QByteArray> fresh) {
        for (const QString& key : unwritten_) {
            const auto mine = values_.find(key);
            if (mine != values_.end())
                fresh[key] = mine->second;
            else
                fresh.erase(key);
        }
        const bool changed = fresh != values_;
        values_ = std::move(fresh);
        return changed;
    };
    auto missing = [&] {
        refusal_.reset();
        formatErrorBytes_.clear();
        unreadableLines_ = 0;
        if (!readIdentity_ && !wasRefused)
            return false;
        readIdentity_.reset();
        return adopt({});
    };

    if (now.kind == Inspection::Kind::Refused)
        return refuse(now.reason);
    if (now.kind == Inspection::Kind::Missing)
        return missing();
    if (!wasRefused && readIdentity_ && *readIdentity_ == *now.identity)
        return false;

    const Files::BoundedRead read = Files::readBounded(now.target, options_.maxFileBytes);
    if (!read.data) {
        switch (read.error) {
        case Files::ReadError::NotFound: return missing();
        case Files::ReadError::TooLarge: return refuse(Refusal::Reason::TooLarge);
        case Files::ReadError::SymbolicLink:
        case Files::ReadError::NotRegularFile: return refuse(Refusal::Reason::NotRegularFile);
        default: return refuse(Refusal::Reason::Unreadable);
        }
    }
    if (wasRefused)
        storeLog().write(u"readable"_s, {{u"path"_s, filePath_}});
    refusal_.reset();
    readIdentity_ = std::make_unique<FileIdentity>(*now.identity);
    const IniText::Parsed parsed = IniText::parse(*read.data);
    unreadableLines_ = parsed.unreadableLines;
    if (parsed.unreadableLines > 0) {
        formatErrorBytes_ = *read.data;
        storeLog().write(u"formatError"_s, {{u"lines"_s, QString::number(parsed.unreadableLines)}});
    } else {
        formatErrorBytes_.clear();
    }
    std::map<QString, QByteArray> fresh;
    for (const IniText::Entry& entry : parsed.entries)
        fresh[entry.key] = entry.rawValue;
    return adopt(std::move(fresh));
}

bool SettingsKeyValueStore::keepFormatErrorCopy(const QString& target)
{
    const Clock& clock = options_.clock ? *options_.clock : Clock::system();
    const QString base = target + u".bad-"_s + clock.now().toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    QString path = base;
    struct stat st { };
    for (int n = 2; ::lstat(QFile::encodeName(path).constData(), &st) == 0; ++n)
        path = base + u'-' + QString::number(n);
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool kept = fd >= 0 && writeAll(options_.writeBytes, fd, formatErrorBytes_) >= 0 && ::fsync(fd) == 0;
    const QString why = kept ? QString() : errnoText();
    if (fd >= 0)
        ::close(fd);
    if (!kept) {
        if (fd >= 0)
            ::unlink(QFile::encodeName(path).constData());
        storeLog().write(u"formatErrorNotCopied"_s, {{u"path"_s, path}, {u"error"_s, why}});
        return false;
    }
    formatErrorCopy_ = path;
    formatErrorBytes_.clear();
    storeLog().write(u"formatErrorCopied"_s, {{u"path"_s, path}, {u"lines"_s, QString::number(unreadableLines_)}});
    return true;
}

KeyValueStore::WriteStatus SettingsKeyValueStore::writeFile()
{
    if (refusal_)
        return WriteStatus::Refused;
    const Inspection now = inspect();
    if (now.kind == Inspection::Kind::Refused) {
        refusal_ = Refusal{now.reason, filePath_};
        storeLog().write(u"refused"_s, {{u"reason"_s, toString(now.reason)}, {u"path"_s, filePath_}});
        return WriteStatus::Refused;
    }
    const QString& target = now.target;
    const QString folder = QFileInfo(target).absolutePath();
    auto fail = [&](const QString& step, const QString& why) {
        storeLog().write(u"notWritten"_s, {{u"step"_s, step}, {u"error"_s, why}});
        return WriteStatus::AccessError;
    };
    if (now.kind == Inspection::Kind::Missing) {
        QString why;
        if (!Files::ensureDirectory(folder, &why))
            return fail(u"folder"_s, why);
    }
    if (!writable(folder, true))
        return fail(u"folder"_s, u"read-only"_s);
    mode_t mode = 0600;
    if (now.kind == Inspection::Kind::Regular) {
        if (!writable(target, false))
            return fail(u"file"_s, u"read-only"_s);
        mode = now.identity->mode & 07777;
    }
    const QByteArray bytes = IniText::write(values_);
    if (bytes.size() > options_.maxFileBytes) {
        storeLog().write(u"notWritten"_s, {{u"step"_s, u"size"_s}, {u"bytes"_s, QString::number(bytes.size())}});
        return WriteStatus::Refused;
    }
    if (!formatErrorBytes_.isEmpty() && !keepFormatErrorCopy(target))
        return WriteStatus::AccessError;

    QByteArray temporary = QFile::encodeName(folder + u"/."_s + QFileInfo(target).fileName() + u".XXXXXX"_s);
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(u"create"_s, errnoText());
    const bool written = ::fchmod(fd, mode) == 0 && writeAll(options_.writeBytes, fd, bytes) >= 0 && ::fsync(fd) == 0;
    const QString why = written ? QString() : errnoText();
    ::close(fd);
    if (!written || ::rename(temporary.constData(), QFile::encodeName(target).constData()) != 0) {
        const QString error = written ? errnoText() : why;
        ::unlink(temporary.constData());
        return fail(written ? u"rename"_s : u"write"_s, error);
    }
    struct stat st { };
    if (::stat(QFile::encodeName(target).constData(), &st) == 0)
        readIdentity_ = std::make_unique<FileIdentity>(st);
    unwritten_.clear();
    return WriteStatus::Ok;
}

KeyValueStore::WriteStatus SettingsKeyValueStore::write(const QString& key, const std::optional<QByteArray>& raw)
{
    if (raw)
        values_[key] = *raw;
    else
        values_.erase(key);
    unwritten_.insert(key);
    return writeFile();
}

void SettingsKeyValueStore::beginTransaction()
{
    mutex_.lock();
    if (transactionDepth_++ > 0)
        return;
    // The lock of Qt's settings classes on the same file, so an older copy of the program waits too.
    // A lock that cannot be had (a read-only folder, a copy that hangs) is gone around: the file is
    // still read again right before the write.
    const QString folder = QFileInfo(filePath_).absolutePath();
    if (writable(folder, true)) {
        lock_ = std::make_unique<QLockFile>(filePath_ + u".lock"_s);
        lock_->setStaleLockTime(10000);
        if (!lock_->tryLock(2000))
            storeLog().write(u"lockNotHeld"_s, {{u"error"_s, QString::number(int(lock_->error()))}});
    }
    if (reload())
        changedInTransaction_ = true;
}

void SettingsKeyValueStore::endTransaction()
{
    bool notify = false;
    if (--transactionDepth_ == 0) {
        if (lock_ && lock_->isLocked())
            lock_->unlock();
        lock_.reset();
        notify = changedInTransaction_;
        changedInTransaction_ = false;
    }
    mutex_.unlock();
    if (notify)
        notifyChangeObservers();
}

bool SettingsKeyValueStore::refresh()
{
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        if (transactionDepth_ > 0)
            return false;
        changed = reload();
    }
    if (changed)
        notifyChangeObservers();
    return changed;
}

void SettingsKeyValueStore::watch()
{
    if (watcher_)
        return;
    watcher_ = std::make_unique<QFileSystemWatcher>();
    auto changed = [this] {
        refresh();
        rewatch();
    };
    QObject::connect(watcher_.get(), &QFileSystemWatcher::fileChanged, watcher_.get(), changed);
    QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, watcher_.get(), changed);
    rewatch();
}

void SettingsKeyValueStore::rewatch()
{
    QStringList paths{filePath_, QFileInfo(filePath_).absolutePath()};
    {
        std::lock_guard lock(mutex_);
        const Inspection now = inspect();
        if (now.target != filePath_)
            paths << now.target << QFileInfo(now.target).absolutePath();
    }
    QStringList wanted;
    for (const QString& path : paths) {
        if (QFileInfo::exists(path) && !watcher_->files().contains(path) && !watcher_->directories().contains(path))
            wanted << path;
    }
    if (!wanted.isEmpty())
        watcher_->addPaths(wanted);
}

std::optional<QByteArray> SettingsKeyValueStore::rawValue(const QString& key) const
{
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

KeyValueStore::WriteStatus SettingsKeyValueStore::setRawValue(const QString& key, const QByteArray& raw)
{
    Transaction transaction(*this);
    return write(key, raw);
}

KeyValueStore::WriteStatus SettingsKeyValueStore::remove(const QString& key)
{
    Transaction transaction(*this);
    return write(key, std::nullopt);
}

bool SettingsKeyValueStore::contains(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return values_.count(key) > 0;
}

QStringList SettingsKeyValueStore::keys() const
{
    std::lock_guard lock(mutex_);
    QStringList out;
    for (const auto& [key, value] : values_)
        out << key;
    return out;
}

std::optional<KeyValueStore::Refusal> SettingsKeyValueStore::refusal() const
{
    std::lock_guard lock(mutex_);
    return refusal_;
}

std::optional<QString> SettingsKeyValueStore::formatErrorCopy() const
{
    std::lock_guard lock(mutex_);
    return formatErrorCopy_;
}

} // namespace pictokey
