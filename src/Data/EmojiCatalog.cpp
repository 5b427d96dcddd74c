#include "Data/EmojiCatalog.h"

#include "Data/SearchText.h"

#include "Foundation/Bundle.h"
#include "Foundation/Json.h"
#include "Foundation/Text.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

// --- Catalog resource ----------------------------------------------------------------

// Reads the resource's array of items from parser events, with the rules of
// EmojiItem::fromJson: every element an object with the eight keys in their JSON types and a
// known kind; other keys are skipped whatever they hold; a repeated key counts by its last value.
class CatalogReader final : public nlohmann::json_sax<JsonValue> {
public:
    QList<EmojiItem> items;
    bool complete = false; // the top-level array was closed

    bool null() override { return scalar(Type::Other); }
    bool boolean(bool value) override
    {
        if (depth_ == 2 && field_ == Field::IsVariant)
            isVariant_ = value;
        return scalar(Type::Boolean);
    }
    bool number_integer(number_integer_t) override { return scalar(Type::Other); }
    bool number_unsigned(number_unsigned_t) override { return scalar(Type::Other); }
    bool number_float(number_float_t, const string_t&) override { return scalar(Type::Other); }
    bool binary(binary_t&) override { return scalar(Type::Other); }
    bool string(string_t& value) override
    {
        if (depth_ == 3 && inKeywords_) {
            // Most keywords recur across items ("face", "hand"): one copy each is shared by all.
            const QString keyword = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
            auto known = keywordTexts_.constFind(keyword);
            if (known == keywordTexts_.cend())
                known = keywordTexts_.insert(keyword);
            keywords_.append(*known);
            return true;
        }
        if (depth_ == 2 && field_ != Field::Other && field_ != Field::Keywords && field_ != Field::IsVariant)
            texts_[static_cast<int>(field_)] = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
        return scalar(Type::String);
    }
    bool key(string_t& name) override
    {
        if (depth_ == 2)
            field_ = fieldNamed(name);
        return true;
    }
    bool start_object(std::size_t) override
    {
        if (depth_ == 0)
            return false; // the document must be an array
        if (depth_ == 1) {
            // A new element: nothing of the previous one carries over.
            types_.fill(Type::Missing);
            keywords_.clear();
        } else {
            scalar(Type::Other);
        }
        return ++depth_ <= maxDepth;
    }
    bool end_object() override
    {
        --depth_;
        if (depth_ == 1)
            return finishElement();
        return true;
    }
    bool start_array(std::size_t) override
    {
        if (depth_ == 2 && field_ == Field::Keywords) {
            inKeywords_ = true;
            keywords_.clear();
            types_[static_cast<int>(Field::Keywords)] = Type::StringArray;
        } else if (depth_ == 3 && inKeywords_) {
            types_[static_cast<int>(Field::Keywords)] = Type::Other;
        } else if (depth_ == 1) {
            return false; // every element must be an object
        } else if (depth_ == 2) {
            scalar(Type::Other);
        }
        return ++depth_ <= maxDepth;
    }
    bool end_array() override
    {
        --depth_;
        if (depth_ == 2)
            inKeywords_ = false;
        if (depth_ == 0)
            complete = true;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Field { Id, Value, Title, EnglishName, Kind, Category, Keywords, IsVariant, Other };
    enum class Type { Missing, String, Boolean, StringArray, Other };
    static constexpr int fieldCount = 8;
    static constexpr int maxDepth = 512; // as the document reader allows

    static Field fieldNamed(const std::string& name)
    {
        static const char* const names[fieldCount] = {"id",   "value",    "title",    "englishName",
                                                      "kind", "category", "keywords", "isVariant"};
        for (int i = 0; i < fieldCount; ++i) {
            if (name == names[i])
                return static_cast<Field>(i);
        }
        return Field::Other;
    }

    bool scalar(Type type)
    {
        if (depth_ == 0 || depth_ == 1)
            return false; // a document or element that is not the expected container
        if (depth_ == 3 && inKeywords_ && type != Type::String)
            types_[static_cast<int>(Field::Keywords)] = Type::Other;
        else if (depth_ == 2 && field_ != Field::Other)
            types_[static_cast<int>(field_)] = type;
        return true;
    }

    bool finishElement()
    {
        static constexpr Type expected[fieldCount] = {Type::String, Type::String, Type::String,      Type::String,
                                                      Type::String, Type::String, Type::StringArray, Type::Boolean};
        for (int i = 0; i < fieldCount; ++i) {
            if (types_[i] != expected[i])
                return false;
        }
        const auto kind = kindFromString(texts_[static_cast<int>(Field::Kind)]);
        if (!kind)
            return false;
        // The few categories are shared by all items rather than held once per item.
        QString& category = texts_[static_cast<int>(Field::Category)];
        const auto known = std::find(categories_.cbegin(), categories_.cend(), category);
        if (known != categories_.cend())
            category = *known;
        else
            categories_.append(category);
        // The item takes the list at its size. Cleared while an item shares it, the list would come
        // back with its capacity, and every later item would keep the longest list's room.
        QList<QString> keywords = std::exchange(keywords_, {});
        keywords.squeeze();
        items.append(
            EmojiItem{texts_[0], texts_[1], texts_[2], texts_[3], *kind, category, std::move(keywords), isVariant_});
        return true;
    }

    int depth_ = 0;
    Field field_ = Field::Other;
    bool inKeywords_ = false;
    std::array<Type, fieldCount> types_{};
    std::array<QString, fieldCount> texts_;
    QList<QString> keywords_;
    QSet<QString> keywordTexts_;
    bool isVariant_ = false;
    QList<QString> categories_;
};

// --- Built-in tables -----------------------------------------------------------------

QString fromCodePoints(std::initializer_list<char32_t> codePoints)
{
    return QString::fromUcs4(codePoints.begin(), static_cast<qsizetype>(codePoints.size()));
}

EmojiItem kaomoji(const QString& id, std::initializer_list<char32_t> value, const QString& title,
                  const QString& englishName, QList<QString> keywords)
{
    return EmojiItem{id,          fromCodePoints(value), title, englishName, EmojiItem::Kind::Kaomoji,
                     u"顏文字"_s, std::move(keywords),   false};
}

EmojiItem asciiFace(const QString& id, const QString& value, const QString& title, const QString& englishName,
                    QList<QString> keywords)
{
    return EmojiItem{id, value, title, englishName, EmojiItem::Kind::ASCII, u"ASCII"_s, std::move(keywords), false};
}

} // namespace

// --- Search text ---------------------------------------------------------------------

QString EmojiCatalog::normalize(const QString& text)
{
    return normalizeSearchText(text);
}

// --- Catalog resource ----------------------------------------------------------------

QList<EmojiItem> EmojiCatalog::readCatalogResource()
{
    return readCatalogResource(Bundle::main());
}

QList<EmojiItem> EmojiCatalog::readCatalogResource(const Bundle& bundle)
{
    const auto data = bundle.resourceData(u"emoji-catalog"_s, u"json"_s);
    if (!data)
        return {};
    return readCatalogResource(*data);
}

QList<EmojiItem> EmojiCatalog::readCatalogResource(const QByteArray& data)
{
    // Decoded straight from parser events: a document tree of the whole catalog would cost
    // several times the parse itself in allocations, at every start of the program.
    CatalogReader reader;
    try {
        if (!JsonValue::sax_parse(data.constData(), data.constData() + data.size(), &reader) || !reader.complete)
            return {};
    } catch (...) {
        return {};
    }
    return std::move(reader.items);
}

// --- Built-in kaomoji and ASCII faces ------------------------------------------------

// Values by code point: several characters have look-alikes.
const QList<EmojiItem>& EmojiCatalog::builtInKaomoji()
{
    static const QList<EmojiItem> items{
        kaomoji(u"kaomoji-shrug"_s, {0x00AF, 0x005C, 0x005F, 0x0028, 0x30C4, 0x0029, 0x005F, 0x002F, 0x00AF}, u"聳肩"_s,
                u"shrug"_s, {u"不知道"_s, u"無所謂"_s, u"song jian"_s}),
        kaomoji(u"kaomoji-tableflip"_s,
                {0x0028, 0x256F, 0x00B0, 0x25A1, 0x00B0, 0x0029, 0x256F, 0xFE35, 0x0020, 0x253B, 0x2501, 0x253B},
                u"掀桌"_s, u"table flip"_s, {u"崩潰"_s, u"生氣"_s, u"tableflip"_s}),
        kaomoji(u"kaomoji-happy"_s,
                {0x0028, 0xFF89, 0x25D5, 0x30EE, 0x25D5, 0x0029, 0xFF89, 0x002A, 0x003A, 0xFF65, 0xFF9F, 0x2727},
                u"開心撒花"_s, u"happy"_s, {u"撒花"_s, u"歡呼"_s}),
        kaomoji(u"kaomoji-cry"_s,
                {0xFF61, 0xFF9F, 0x0028, 0xFF9F, 0x00B4, 0x0414, 0xFF40, 0xFF9F, 0x0029, 0xFF9F, 0xFF61}, u"哭哭"_s,
                u"cry"_s, {u"大哭"_s, u"難過"_s}),
        kaomoji(u"kaomoji-dance"_s, {0x250C, 0x0028, 0x30FB, 0x3002, 0x30FB, 0x0029, 0x2518, 0x266A}, u"跳舞"_s,
                u"dance"_s, {u"音樂"_s, u"開心"_s}),
        kaomoji(u"kaomoji-cute"_s, {0x0028, 0xFF61, 0x2022, 0x0300, 0x1D17, 0x002D, 0x0029, 0x2727}, u"俏皮"_s,
                u"cute"_s, {u"可愛"_s, u"wink"_s}),
        kaomoji(u"kaomoji-sorry"_s, {0x006D, 0x0028, 0x005F, 0x0020, 0x005F, 0x0029, 0x006D}, u"抱歉"_s, u"sorry"_s,
                {u"道歉"_s, u"拜託"_s}),
        kaomoji(u"kaomoji-angry"_s, {0x0028, 0x256C, 0x0020, 0x00D2, 0xFE4F, 0x00D3, 0x0029}, u"生氣"_s, u"angry"_s,
                {u"火大"_s, u"不爽"_s}),
        kaomoji(u"kaomoji-kiss"_s, {0x0028, 0x0020, 0x02D8, 0x0020, 0x00B3, 0x02D8, 0x0029, 0x2665}, u"親親"_s,
                u"kiss"_s, {u"愛你"_s, u"撒嬌"_s}),
        kaomoji(u"kaomoji-cat"_s, {0x0E05, 0x005E, 0x2022, 0xFECC, 0x2022, 0x005E, 0x0E05}, u"貓咪"_s, u"cat"_s,
                {u"貓"_s, u"喵"_s}),
        kaomoji(u"kaomoji-lurk"_s, {0x007C, 0x0434, 0xFF65, 0x0029}, u"探頭"_s, u"lurk"_s, {u"偷看"_s, u"peek"_s}),
        kaomoji(u"kaomoji-dead"_s, {0x0028, 0x0078, 0x005F, 0x0078, 0x0029}, u"昏倒"_s, u"dead"_s, {u"暈"_s, u"累"_s}),
    };
    return items;
}

const QList<EmojiItem>& EmojiCatalog::builtInAsciiFaces()
{
    static const QList<EmojiItem> items{
        asciiFace(u"ascii-smile"_s, u":-)"_s, u"微笑"_s, u"smile"_s, {u"開心"_s, u"happy"_s}),
        asciiFace(u"ascii-grin"_s, u":-D"_s, u"大笑"_s, u"grin"_s, {u"笑死"_s, u"laugh"_s}),
        asciiFace(u"ascii-wink"_s, u";-)"_s, u"眨眼"_s, u"wink"_s, {u"俏皮"_s}),
        asciiFace(u"ascii-sad"_s, u":-("_s, u"難過"_s, u"sad"_s, {u"傷心"_s}),
        asciiFace(u"ascii-cry"_s, u":'("_s, u"哭哭"_s, u"cry"_s, {u"流淚"_s}),
        asciiFace(u"ascii-tongue"_s, u":-P"_s, u"吐舌"_s, u"tongue"_s, {u"調皮"_s}),
        asciiFace(u"ascii-surprise"_s, u":-O"_s, u"驚訝"_s, u"surprised"_s, {u"傻眼"_s}),
        asciiFace(u"ascii-heart"_s, u"<3"_s, u"愛心"_s, u"heart"_s, {u"愛你"_s, u"love"_s}),
        asciiFace(u"ascii-cool"_s, u"B-)"_s, u"酷"_s, u"cool"_s, {u"墨鏡"_s}),
        asciiFace(u"ascii-neutral"_s, fromCodePoints({0x003A, 0x002D, 0x007C}), u"無言"_s, u"neutral"_s, {u"無表情"_s}),
        asciiFace(u"ascii-kiss"_s, u":-*"_s, u"親親"_s, u"kiss"_s, {u"親吻"_s}),
        asciiFace(u"ascii-confused"_s, u":-/"_s, u"困惑"_s, u"confused"_s, {u"疑惑"_s}),
    };
    return items;
}

} // namespace pictokey
