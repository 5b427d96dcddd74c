#pragma once
#include <QDateTime>
#include <QString>
#include <optional>

namespace pictokey::Iso8601 {
// "2026-12-16T04:01:12Z": UTC, no fraction.
QString format(const QDateTime& date);
// Strict: "YYYY-MM-DDTHH:MM:SSZ" or with a "+HH:MM"/"-HH:MM" offset; fractional seconds
// only when allowFraction is true.
std::optional<QDateTime> parse(const QString& text, bool allowFraction = false);
} // namespace pictokey::Iso8601
