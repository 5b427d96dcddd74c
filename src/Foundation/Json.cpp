#include "Foundation/Json.h"

#include <limits>
#include <string>

namespace pictokey::Json {

namespace {

// Writers recurse per level (ours and nlohmann's), so a hostile document could exhaust the stack.
// No stored document comes near this depth.
constexpr int maxDepth = 512;

bool withinDepth(const char* p, const char* end)
{
    int depth = 0;
    bool inString = false;
    for (; p < end; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\')
                ++p; // skip the escaped character
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// Scalars and strings through nlohmann (its escaping: "/" kept, non-ASCII raw); bad UTF-8 in a
// value built in code becomes U+FFFD instead of throwing.
std::string dumpScalar(const JsonValue& value)
{
    return value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

void writePretty(const JsonValue& value, std::string& out, int indent)
{
    const auto newline = [&](int level) {
        out.push_back('\n');
        out.append(static_cast<size_t>(level) * 2, ' ');
    };
    if (value.is_object()) {
        if (value.empty()) {
            out.append("{}");
            return;
        }
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : value.items()) { // std::map order: sorted by key
            if (!first)
                out.push_back(',');
            first = false;
            newline(indent + 1);
            out.append(dumpScalar(JsonValue(key)));
            out.append(" : ");
            writePretty(member, out, indent + 1);
        }
        newline(indent);
        out.push_back('}');
    } else if (value.is_array()) {
        if (value.empty()) {
            out.append("[]");
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const JsonValue& element : value) {
            if (!first)
                out.push_back(',');
            first = false;
            newline(indent + 1);
            writePretty(element, out, indent + 1);
        }
        newline(indent);
        out.push_back(']');
    } else {
        out.append(dumpScalar(value));
    }
}

QByteArray toBytes(const std::string& text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

const JsonValue* member(const JsonValue& object, const char* key)
{
    if (!key || !object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<JsonValue> parse(const QByteArray& bytes)
{
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    if (!withinDepth(begin, end))
        return std::nullopt;
    try {
        JsonValue value = JsonValue::parse(begin, end, nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded())
            return std::nullopt;
        return value;
    } catch (...) {
        // parse() reports syntax errors as discarded; only allocation failure lands here.
        return std::nullopt;
    }
}

QByteArray compact(const JsonValue& value)
{
    return toBytes(dumpScalar(value));
}

QByteArray pretty(const JsonValue& value)
{
    std::string out;
    writePretty(value, out, 0);
    return toBytes(out);
}

std::optional<QString> string(const JsonValue& object, const char* key)
{
    const JsonValue* v = member(object, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return toQString(*v);
}

std::optional<bool> boolean(const JsonValue& object, const char* key)
{
    const JsonValue* v = member(object, key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

std::optional<double> number(const JsonValue& object, const char* key)
{
    const JsonValue* v = member(object, key);
    if (!v || !v->is_number()) // is_number() excludes booleans
        return std::nullopt;
    return v->get<double>();
}

std::optional<int64_t> integer(const JsonValue& object, const char* key)
{
    const JsonValue* v = member(object, key);
    if (!v)
        return std::nullopt;
    if (v->is_number_unsigned()) {
        const uint64_t u = v->get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::nullopt; // not representable: never wrap to a negative number
        return static_cast<int64_t>(u);
    }
    if (v->is_number_integer())
        return v->get<int64_t>();
    return std::nullopt;
}

std::optional<QList<QString>> stringList(const JsonValue& object, const char* key)
{
    const JsonValue* v = member(object, key);
    if (!v || !v->is_array())
        return std::nullopt;
    QList<QString> result;
    result.reserve(static_cast<qsizetype>(v->size()));
    for (const JsonValue& element : *v) {
        if (!element.is_string())
            return std::nullopt;
        result.append(toQString(element));
    }
    return result;
}

JsonValue fromString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return JsonValue(std::string(utf8.constData(), static_cast<size_t>(utf8.size())));
}

QString toQString(const JsonValue& value)
{
    if (!value.is_string())
        return QString();
    const auto& s = value.get_ref<const std::string&>();
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace pictokey::Json
