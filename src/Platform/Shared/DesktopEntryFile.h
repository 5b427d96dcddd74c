#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace pictokey::DesktopEntryFile {

// Larger than any real desktop entry.
inline constexpr qint64 maxSize = qint64(64) * 1024;

using Field = std::pair<QString, QString>;

// The key=value lines of the "[Desktop Entry]" group, in file order, with the string escapes
// of the values undone; comments, blank lines and other groups are skipped.
QList<Field> mainGroup(const QByteArray& data);
// The same read from a file: a link is followed to a regular file of at most maxSize; anything
// else (a FIFO, a folder, a huge file) gives none, and nothing waits.
std::optional<QList<Field>> readMainGroup(const QString& path);

// The string escapes of a desktop entry value ("\s", "\n", "\t", "\r", "\\").
QString escape(const QString& text);
QString unescape(const QString& text);

} // namespace pictokey::DesktopEntryFile
