#include "Foundation/Files.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pictokey::Files {

namespace {

void setError(QString* whyNot, const QString& text)
{
    if (whyNot)
        *whyNot = text;
}

QString errnoText(const QString& what)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

QString xdgFolder(const char* variable, const QString& fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + u'/' + fallbackUnderHome);
}

} // namespace

bool writeAtomically(const QString& path, const QByteArray& data, std::optional<int> mode, QString* whyNot)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(whyNot, file.errorString());
        return false;
    }
    if (mode) {
        // Set the mode on the temporary file before the rename, so the final name never has looser rights.
        if (::fchmod(file.handle(), static_cast<mode_t>(*mode)) != 0) {
            setError(whyNot, errnoText(QStringLiteral("chmod")));
            file.cancelWriting();
            return false;
        }
    }
    if (file.write(data) != data.size()) {
        setError(whyNot, file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        setError(whyNot, file.errorString());
        return false;
    }
    return true;
}

bool createDirectory(const QString& path, int mode, QString* whyNot)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), static_cast<mode_t>(mode)) != 0) {
        setError(whyNot, errnoText(QStringLiteral("mkdir")));
        return false;
    }
    // mkdir applies the umask; the folder must have exactly the asked mode.
    if (::chmod(native.constData(), static_cast<mode_t>(mode)) != 0) {
        setError(whyNot, errnoText(QStringLiteral("chmod")));
        return false;
    }
    return true;
}

bool ensureDirectory(const QString& path, QString* whyNot)
{
    QFileInfo info(path);
    if (info.isDir())
        return true;
    const QString parent = info.absolutePath();
    if (parent != info.absoluteFilePath() && !QFileInfo(parent).isDir()) {
        if (!ensureDirectory(parent, whyNot))
            return false;
    }
    if (createDirectory(path, 0700, whyNot))
        return true;
    if (QFileInfo(path).isDir())
        return true; // made by someone else meanwhile
    return false;
}

bool writePrivateFile(const QString& path, const QByteArray& data, QString* whyNot)
{
    return writeAtomically(path, data, 0600, whyNot);
}

BoundedRead readBounded(const QString& path, qint64 maxBytes)
{
    BoundedRead result;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.error = errno == ELOOP ? ReadError::SymbolicLink
            : errno == ENOENT         ? ReadError::NotFound
            : errno == ENXIO          ? ReadError::NotRegularFile
                                      : ReadError::IOError;
        return result;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        result.error = ReadError::IOError;
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        result.error = ReadError::NotRegularFile;
        return result;
    }
    if (st.st_size > maxBytes) {
        ::close(fd);
        result.error = ReadError::TooLarge;
        return result;
    }
    QByteArray data;
    data.resize(static_cast<qsizetype>(st.st_size));
    qint64 done = 0;
    while (done < st.st_size) {
        const ssize_t n = ::read(fd, data.data() + done, static_cast<size_t>(st.st_size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // A file that grew meanwhile must still respect the limit.
    char extra = 0;
    const ssize_t more = ::read(fd, &extra, 1);
    ::close(fd);
    if (more > 0) {
        result.error = ReadError::TooLarge;
        return result;
    }
    data.resize(static_cast<qsizetype>(done));
    result.data = std::move(data);
    return result;
}

std::optional<qint64> regularFileSize(const QString& path)
{
    struct stat st { };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<qint64>(st.st_size);
}

QList<Entry> list(const QString& folder)
{
    QList<Entry> entries;
    const QFileInfoList infos =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& info : infos) {
        Entry entry;
        entry.name = info.fileName();
        entry.path = info.absoluteFilePath();
        entry.modified = info.lastModified().toUTC();
        entry.isDirectory = info.isDir() && !info.isSymLink();
        entry.size = info.isSymLink() ? 0 : info.size();
        entries.append(entry);
    }
    return entries;
}

QString applicationSupportFolder(const QString& bundleIdentifier)
{
    return xdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share")) + u'/' + bundleIdentifier;
}

QString logsFolder(const QString& bundleIdentifier)
{
    return xdgFolder("XDG_STATE_HOME", QStringLiteral(".local/state")) + u'/' + bundleIdentifier
        + QStringLiteral("/Logs");
}

QString configFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString temporaryFolder()
{
    return QDir::tempPath();
}

} // namespace pictokey::Files
