#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace pictokey {

using JsonValue = nlohmann::json; // std::map objects: keys always sorted

namespace Json {

// Parses UTF-8 JSON. int64, uint64, double and bool stay apart. None on any error.
std::optional<JsonValue> parse(const QByteArray& bytes);
// Compact form: no spaces, "/" not escaped, non-ASCII raw.
QByteArray compact(const JsonValue& value);
// The stored documents' pretty form: 2-space indent, "key" : value, sorted keys,
// "/" not escaped, non-ASCII raw, no trailing newline.
QByteArray pretty(const JsonValue& value);

// The member under `key`, or null when it is absent or JSON null (both count as missing) or
// `object` is not an object.
const JsonValue* member(const JsonValue& object, const char* key);

// Typed reads that never throw: none when absent or of another type.
std::optional<QString> string(const JsonValue& object, const char* key);
std::optional<bool> boolean(const JsonValue& object, const char* key);
std::optional<double> number(const JsonValue& object, const char* key);   // any numeric type, not bool
std::optional<int64_t> integer(const JsonValue& object, const char* key); // integral types only
std::optional<QList<QString>> stringList(const JsonValue& object, const char* key);

JsonValue fromString(const QString& text);
QString toQString(const JsonValue& value); // the string value, or "" for other types

} // namespace Json
} // namespace pictokey
