#include "Data/EmojiItem.h"

#include "Data/SearchText.h"
#include "Foundation/EnumText.h"
#include "Foundation/HashCombine.h"
#include "Foundation/Json.h"
#include "Foundation/Text.h"

#include <QSet>
#include <QtGlobal>
#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

// Empty once whitespace and line breaks are trimmed at both ends (no such character lies
// outside the BMP, so UTF-16 units suffice).
bool isBlank(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

} // namespace

QString toString(EmojiItem::Kind kind)
{
    switch (kind) {
    case EmojiItem::Kind::Emoji: return u"emoji"_s;
    case EmojiItem::Kind::Kaomoji: return u"kaomoji"_s;
    case EmojiItem::Kind::ASCII: return u"ascii"_s;
    case EmojiItem::Kind::Symbol: return u"symbol"_s;
    }
    return u"emoji"_s; // not reached: every case returns
}

std::optional<EmojiItem::Kind> kindFromString(const QString& text)
{
    using Kind = EmojiItem::Kind;
    static constexpr std::array kinds{Kind::Emoji, Kind::Kaomoji, Kind::ASCII, Kind::Symbol};
    return enumFromString(kinds, text);
}

QList<QString> EmojiItem::defaultSearchKeywords() const
{
    QList<QString> source;
    if (kind == Kind::Emoji) {
        source = keywords;
    } else {
        source.reserve(keywords.size() + 2);
        source << title << englishName << keywords;
    }

    QList<QString> result;
    result.reserve(source.size());
    QSet<QString> seen;
    for (const QString& entry : source) {
        if (isBlank(entry))
            continue;
        QString key = normalizeSearchText(entry);
        // An entry made only of dropped characters ("-", "_") still counts, by its composed form.
        if (key.isEmpty())
            key = Text::nfc(entry);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result.append(entry);
    }
    // Nothing dropped: the item's own list serves, shared rather than copied.
    if (kind == Kind::Emoji && result.size() == keywords.size())
        return keywords;
    return result;
}

std::optional<EmojiItem> EmojiItem::fromJson(const JsonValue& object)
{
    if (!object.is_object())
        return std::nullopt;
    auto id = Json::string(object, "id");
    auto value = Json::string(object, "value");
    auto title = Json::string(object, "title");
    auto englishName = Json::string(object, "englishName");
    auto kindText = Json::string(object, "kind");
    auto category = Json::string(object, "category");
    auto keywords = Json::stringList(object, "keywords");
    auto isVariant = Json::boolean(object, "isVariant");
    if (!id || !value || !title || !englishName || !kindText || !category || !keywords || !isVariant)
        return std::nullopt;
    auto kind = kindFromString(*kindText);
    if (!kind)
        return std::nullopt;
    return EmojiItem{*id, *value, *title, *englishName, *kind, *category, *keywords, *isVariant};
}

size_t qHash(const EmojiItem& item, size_t seed) noexcept
{
    size_t h = seed;
    h = hashCombine(h, qHash(item.id));
    h = hashCombine(h, qHash(item.value));
    h = hashCombine(h, qHash(item.title));
    h = hashCombine(h, qHash(item.englishName));
    h = hashCombine(h, qHash(toString(item.kind)));
    h = hashCombine(h, qHash(item.category));
    h = hashCombine(h, static_cast<size_t>(item.keywords.size()));
    for (const QString& keyword : item.keywords)
        h = hashCombine(h, qHash(keyword));
    h = hashCombine(h, item.isVariant ? 1u : 0u);
    return h;
}

} // namespace pictokey
