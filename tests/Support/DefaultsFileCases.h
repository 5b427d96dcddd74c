#pragma once
// Every way the user defaults' file can refuse a write, each made inside a test's own temporary
// folder (links and special files point into it), and a look at a path that tells whether anything
// about it changed.
#include "Foundation/KeyValueStore.h"
#include "Support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pictokey::testing {

// A folder "config" in a temporary folder, and the defaults file in it.
struct DefaultsFolder {
    TempDir dir;
    QString folder = dir.file(QStringLiteral("config"));
    QString path = folder + QStringLiteral("/defaults.ini");

    DefaultsFolder() { QDir().mkpath(folder); }
    ~DefaultsFolder() { makeWritable(); }
    // Whatever a case made read-only goes back, so the folder can be emptied.
    void makeWritable() const
    {
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        ::chmod(QFile::encodeName(path).constData(), 0600);
    }
    void reset() const
    {
        makeWritable();
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
    }
    QStringList entries() const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }
};

inline bool writeWholeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a path is, without following it, and what it holds or points to.
struct PathSnapshot {
    mode_t mode = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    QByteArray content; // a readable regular file's bytes, a link's target

    explicit PathSnapshot(const QString& path)
    {
        struct stat st { };
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return;
        mode = st.st_mode;
        inode = st.st_ino;
        size = st.st_size;
        modified = st.st_mtim;
        if (S_ISLNK(st.st_mode))
            content = QFile::symLinkTarget(path).toUtf8();
        else if (S_ISREG(st.st_mode) && st.st_size < 1024 * 1024 && (st.st_mode & 0444))
            content = readWholeFile(path);
    }
    bool operator==(const PathSnapshot& o) const
    {
        return mode == o.mode && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec
            && modified.tv_nsec == o.modified.tv_nsec && content == o.content;
    }
};

struct DefaultsFileCase {
    const char* name;
    std::function<void(const DefaultsFolder&)> make;
    KeyValueStore::WriteStatus status;
    std::optional<KeyValueStore::Refusal::Reason> refusal;
    SettingsKeyValueStore::Options options = {};
};

// The file holds one key, "kept", unless the case leaves no file.
inline const QByteArray& storedDefaults()
{
    static const QByteArray text = "[General]\nkept=\"string:as it was\"\n";
    return text;
}

inline std::vector<DefaultsFileCase> failingDefaultsFiles()
{
    using Status = KeyValueStore::WriteStatus;
    using Reason = KeyValueStore::Refusal::Reason;
    auto native = [](const QString& path) { return QFile::encodeName(path); };
    SettingsKeyValueStore::Options fullDisk;
    // No small tmpfs can be mounted without root: the disk fills up in the write path instead, once
    // a part of the new file went out.
    fullDisk.writeBytes = [](int fd, const char* data, qint64 size) -> qint64 {
        if (::lseek(fd, 0, SEEK_CUR) > 0) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size_t(std::min<qint64>(size, 8)));
    };
    std::vector<DefaultsFileCase> cases{
        {"read-only file",
         [=](const DefaultsFolder& f) {
             writeWholeFile(f.path, storedDefaults());
             ::chmod(native(f.path).constData(), 0444);
         },
         Status::AccessError, std::nullopt},
        {"read-only folder",
         [=](const DefaultsFolder& f) {
             writeWholeFile(f.path, storedDefaults());
             ::chmod(native(f.folder).constData(), 0555);
         },
         Status::AccessError, std::nullopt},
        {"full disk", [](const DefaultsFolder& f) { writeWholeFile(f.path, storedDefaults()); }, Status::AccessError,
         std::nullopt, fullDisk},
        {"dangling link",
         [=](const DefaultsFolder& f) {
             ::symlink(native(f.dir.file(QStringLiteral("gone.ini"))).constData(), native(f.path).constData());
         },
         Status::Refused, Reason::DanglingLink},
        {"directory", [](const DefaultsFolder& f) { QDir().mkpath(f.path); }, Status::Refused, Reason::NotRegularFile},
        {"FIFO", [=](const DefaultsFolder& f) { ::mkfifo(native(f.path).constData(), 0600); }, Status::Refused,
         Reason::NotRegularFile},
        {"link to a FIFO",
         [=](const DefaultsFolder& f) {
             const QString pipe = f.dir.file(QStringLiteral("pipe"));
             ::unlink(native(pipe).constData());
             ::mkfifo(native(pipe).constData(), 0600);
             ::symlink(native(pipe).constData(), native(f.path).constData());
         },
         Status::Refused, Reason::LinkToNonRegularFile},
        {"oversized",
         [=](const DefaultsFolder& f) {
             writeWholeFile(f.path, storedDefaults());
             // Sparse: the size without the disk space.
             (void)::truncate(native(f.path).constData(), SettingsKeyValueStore::defaultMaxFileBytes + 1);
         },
         Status::Refused, Reason::TooLarge},
    };
    if (::geteuid() != 0) {
        // Root reads any file: an unreadable one exists for other users only.
        cases.push_back({"unreadable file",
                         [=](const DefaultsFolder& f) {
                             writeWholeFile(f.path, storedDefaults());
                             ::chmod(native(f.path).constData(), 0);
                         },
                         Status::Refused, Reason::Unreadable});
    }
    return cases;
}

} // namespace pictokey::testing
