#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace pictokey::Files {

// Writes through a temporary file and a rename; the target is never half-written.
// With a mode, the file gets exactly that mode whatever the umask.
bool writeAtomically(const QString& path, const QByteArray& data, std::optional<int> mode = std::nullopt,
                     QString* whyNot = nullptr);
// Creates one folder (no parents) with exactly that mode; fails when it exists.
bool createDirectory(const QString& path, int mode = 0700, QString* whyNot = nullptr);
// Creates the folder and its parents when missing (parents get 0700).
bool ensureDirectory(const QString& path, QString* whyNot = nullptr);
// Writes a new or existing file with mode 0600 regardless of umask.
bool writePrivateFile(const QString& path, const QByteArray& data, QString* whyNot = nullptr);

enum class ReadError { None, NotFound, SymbolicLink, NotRegularFile, TooLarge, IOError };
struct BoundedRead {
    std::optional<QByteArray> data;
    ReadError error = ReadError::None;
};
// Opens with O_NOFOLLOW | O_NONBLOCK, checks with fstat that it is a regular file of
// at most maxBytes, then reads. Never hangs on a FIFO.
BoundedRead readBounded(const QString& path, qint64 maxBytes);
// Size of a regular file without reading it (symbolic links not followed).
std::optional<qint64> regularFileSize(const QString& path);

struct Entry {
    QString name;
    QString path;
    QDateTime modified;
    bool isDirectory = false;
    qint64 size = 0;
};
QList<Entry> list(const QString& folder); // sorted by name; empty when unreadable

// XDG folders of the program (created on demand by callers).
QString applicationSupportFolder(const QString& bundleIdentifier); // $XDG_DATA_HOME/<id>
QString logsFolder(const QString& bundleIdentifier);               // $XDG_STATE_HOME/<id>/Logs
QString configFolder();                                            // $XDG_CONFIG_HOME
QString temporaryFolder();

} // namespace pictokey::Files
