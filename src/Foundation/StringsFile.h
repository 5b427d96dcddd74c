#pragma once
#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

namespace pictokey {

// Reader of the Apple strings table format: "key" = "value"; rows, /* */ and // comments, UTF-8.
namespace StringsFile {
// The rows, or none (with a message naming the line) when the data is not exactly that format.
std::optional<QHash<QString, QString>> parse(const QByteArray& data, QString* whyNot = nullptr);
} // namespace StringsFile

} // namespace pictokey
