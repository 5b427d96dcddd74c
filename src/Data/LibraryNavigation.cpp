#include "Data/LibraryNavigation.h"
#include "Data/L10n.h"

#include "Data/AppLocalization.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"
#include "Foundation/EnumText.h"
#include "Foundation/Text.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace pictokey {

// --- Sections ------------------------------------------------------------------------

QString LibrarySection::rawValue() const
{
    switch (value_) {
    case Recent: return u"常用與最近"_s;
    case Emoji: return u"Emoji"_s;
    case GIF: return u"GIF"_s;
    case ASCII: return u"ASCII 表情"_s;
    case Kaomoji: return u"顏文字"_s;
    case Symbols: return u"符號"_s;
    case Combo: return u"Emoji 暗號"_s;
    case Statistics: return u"使用統計"_s;
    case Settings: return u"設定"_s;
    }
    return QString();
}

QString LibrarySection::title() const
{
    return L10n::tr(rawValue());
}

QString LibrarySection::icon() const
{
    switch (value_) {
    case Recent: return u"clock"_s;
    case Emoji: return u"face.smiling"_s;
    case GIF: return u"photo.on.rectangle.angled"_s;
    case ASCII:
    case Kaomoji: return u"text.bubble"_s;
    case Symbols: return u"number"_s;
    case Combo: return u"sparkles"_s;
    case Statistics: return u"chart.bar"_s;
    case Settings: return u"gearshape"_s;
    }
    return QString();
}

bool LibrarySection::showsLibrary() const
{
    return value_ != Combo && value_ != Statistics && value_ != Settings;
}

bool LibrarySection::isExpression() const
{
    return value_ == ASCII || value_ == Kaomoji;
}

std::optional<LibrarySection> LibrarySection::fromRawValue(const QString& text)
{
    // Every section, `ASCII` too (the sidebar's list leaves it out).
    static constexpr std::array<LibrarySection, 9> sections{Recent,  Emoji, GIF,        ASCII,   Kaomoji,
                                                            Symbols, Combo, Statistics, Settings};
    return enumFromString(sections, text);
}

const QList<LibrarySection>& LibrarySection::allCases()
{
    static const QList<LibrarySection> cases{Recent, Emoji, GIF, Kaomoji, Symbols, Combo, Statistics, Settings};
    return cases;
}

QString toString(LibrarySection section)
{
    return section.rawValue();
}

// --- Symbol tabs ---------------------------------------------------------------------

namespace {

// Each tab's stored value and identifier, in case order.
struct CategoryNames {
    QStringView rawValue;
    QStringView id;
};

constexpr CategoryNames categoryNames[] = {
    {u"全部符號", u"all"},         {u"箭頭", u"arrows"},
    {u"數學", u"mathematics"},     {u"貨幣", u"currency"},
    {u"標點", u"punctuation"},     {u"幾何裝飾", u"geometry"},
    {u"單位與技術", u"technical"}, {u"字母序號", u"alphanumerics"},
    {u"標記與文書", u"marks"},     {u"標誌圖示", u"pictographs"},
    {u"其他", u"other"},
};
static_assert(std::size(categoryNames) == SymbolLibraryCategory::Other + 1, "one row per tab");

} // namespace

QString SymbolLibraryCategory::rawValue() const
{
    return categoryNames[value_].rawValue.toString();
}

QString SymbolLibraryCategory::id() const
{
    return categoryNames[value_].id.toString();
}

QString SymbolLibraryCategory::title() const
{
    return L10n::tr(rawValue());
}

std::optional<SymbolLibraryCategory> SymbolLibraryCategory::fromRawValue(const QString& text)
{
    return enumFromString(allCases(), text);
}

const std::array<SymbolLibraryCategory, 11>& SymbolLibraryCategory::allCases()
{
    static const std::array<SymbolLibraryCategory, 11> cases{
        All, Arrows, Mathematics, Currency, Punctuation, Geometry, Technical, Alphanumerics, Marks, Pictographs, Other};
    return cases;
}

const QHash<QString, SymbolLibraryCategory>& SymbolLibraryCategory::textGroups()
{
    static const QHash<QString, SymbolLibraryCategory> groups{
        {u"箭頭"_s, Arrows},
        {u"鍵盤"_s, Technical},
        {u"勾叉與清單"_s, Marks},
        {u"星號與幾何"_s, Geometry},
        {u"數學"_s, Mathematics},
        {u"貨幣"_s, Currency},
        {u"單位"_s, Technical},
        {u"括號與排版"_s, Punctuation},
        {u"圈號數字"_s, Alphanumerics},
        {u"括號數字"_s, Alphanumerics},
        {u"黑圈數字"_s, Alphanumerics},
        {u"零號圈號"_s, Alphanumerics},
        {u"上標與下標"_s, Alphanumerics},
        {u"分數"_s, Mathematics},
        {u"制表線"_s, Geometry},
        {u"區塊"_s, Geometry},
        {u"常用文書"_s, Marks},
    };
    return groups;
}

const QHash<QString, SymbolLibraryCategory>& SymbolLibraryCategory::bundledEmojiGroups()
{
    static const QHash<QString, SymbolLibraryCategory> groups = [] {
        const std::pair<SymbolLibraryCategory, const char*> rows[] = {
            {Arrows,
             "2b06-fe0f 2197-fe0f 27a1-fe0f 2198-fe0f 2b07-fe0f 2199-fe0f 2b05-fe0f 2196-fe0f 2195-fe0f "
             "2194-fe0f 21a9-fe0f 21aa-fe0f 2934-fe0f 2935-fe0f 1f503 1f504 1f519 1f51a 1f51b 1f51c 1f51d"},
            {Mathematics, "2716-fe0f 2795 2796 2797 1f7f0 267e-fe0f"},
            {Currency, "1f4b1 1f4b2"},
            {Punctuation, "203c-fe0f 2049-fe0f 2753 2754 2755 2757 3030-fe0f"},
            {Geometry,
             "2b55 27b0 27bf 303d-fe0f 2733-fe0f 2734-fe0f 2747-fe0f 1fadf 1f534 1f7e0 1f7e1 1f7e2 1f535 "
             "1f7e3 1f7e4 26ab 26aa 1f7e5 1f7e7 1f7e8 1f7e9 1f7e6 1f7ea 1f7eb 2b1b 2b1c 25fc-fe0f 25fb-fe0f "
             "25fe 25fd 25aa-fe0f 25ab-fe0f 1f536 1f537 1f538 1f539 1f53a 1f53b 1f4a0 1f518 1f533 1f532"},
            {Technical,
             "1f500 1f501 1f502 25b6-fe0f 23e9 23ed-fe0f 23ef-fe0f 25c0-fe0f 23ea 23ee-fe0f 1f53c 23eb "
             "1f53d 23ec 23f8-fe0f 23f9-fe0f 23fa-fe0f 23cf-fe0f 1f3a6 1f505 1f506 1f4f6 1f6dc 1f4f3 1f4f4"},
            {Alphanumerics,
             "0023-fe0f-20e3 002a-fe0f-20e3 0030-fe0f-20e3 0031-fe0f-20e3 0032-fe0f-20e3 0033-fe0f-20e3 "
             "0034-fe0f-20e3 0035-fe0f-20e3 0036-fe0f-20e3 0037-fe0f-20e3 0038-fe0f-20e3 0039-fe0f-20e3 1f51f 1f520 "
             "1f521 1f522 1f523 1f524 1f170-fe0f 1f18e 1f171-fe0f 1f191 1f192 1f193 2139-fe0f 1f194 24c2-fe0f 1f195 "
             "1f196 1f17e-fe0f 1f197 1f17f-fe0f 1f198 1f199 1f19a 1f201 1f202-fe0f 1f237-fe0f 1f236 1f22f 1f250 "
             "1f239 1f21a 1f232 1f251 1f238 1f234 1f233 3297-fe0f 3299-fe0f 1f23a 1f235"},
            {Marks, "2705 2611-fe0f 2714-fe0f 274c 274e 00a9-fe0f 00ae-fe0f 2122-fe0f"},
            {Pictographs,
             "1f3e7 1f6ae 1f6b0 267f 1f6b9 1f6ba 1f6bb 1f6bc 1f6be 1f6c2 1f6c3 1f6c4 1f6c5 26a0-fe0f "
             "1f6b8 26d4 1f6ab 1f6b3 1f6ad 1f6af 1f6b1 1f6b7 1f4f5 1f51e 2622-fe0f 2623-fe0f 1f6d0 "
             "269b-fe0f 1f549-fe0f 2721-fe0f 2638-fe0f 262f-fe0f 271d-fe0f 2626-fe0f 262a-fe0f 262e-fe0f "
             "1f54e 1f52f 1faaf 2648 2649 264a 264b 264c 264d 264e 264f 2650 2651 2652 2653 26ce "
             "2640-fe0f 2642-fe0f 26a7-fe0f 2695-fe0f 267b-fe0f 269c-fe0f 1f531 1f4db 1f530"},
        };
        QHash<QString, SymbolLibraryCategory> table;
        for (const auto& [category, ids] : rows) {
            for (const QString& id : QString::fromLatin1(ids).split(u' ', Qt::SkipEmptyParts))
                table.insert(id, category);
        }
        return table;
    }();
    return groups;
}

SymbolLibraryCategory SymbolLibraryCategory::category(const EmojiItem& item)
{
    if (item.kind == EmojiItem::Kind::Symbol && !item.keywords.isEmpty()) {
        const auto group = textGroups().constFind(item.keywords.first());
        if (group != textGroups().constEnd())
            return *group;
    }
    const auto bundled = bundledEmojiGroups().constFind(item.id);
    return bundled != bundledEmojiGroups().constEnd() ? *bundled : SymbolLibraryCategory(Other);
}

QList<SymbolLibraryCategory> SymbolLibraryCategory::visibleCategories(const QList<EmojiItem>& items)
{
    std::array<bool, 11> present{};
    for (const EmojiItem& item : items) {
        if (item.category == LibraryNavigation::symbolCategory)
            present[static_cast<size_t>(category(item))] = true;
    }
    QList<SymbolLibraryCategory> visible{All};
    for (SymbolLibraryCategory category : allCases()) {
        if (category != All && present[static_cast<size_t>(category)])
            visible.append(category);
    }
    return visible;
}

QMap<SymbolLibraryCategory, int> SymbolLibraryCategory::counts(const QList<EmojiItem>& items)
{
    QMap<SymbolLibraryCategory, int> counts;
    for (SymbolLibraryCategory category : allCases())
        counts.insert(category, 0);
    for (const EmojiItem& item : items) {
        if (item.category != LibraryNavigation::symbolCategory)
            continue;
        ++counts[All];
        ++counts[category(item)];
    }
    return counts;
}

QString toString(SymbolLibraryCategory category)
{
    return category.rawValue();
}

// --- Section lists -------------------------------------------------------------------

namespace {

QList<EmojiItem> keepingKinds(const QList<EmojiItem>& items, std::initializer_list<EmojiItem::Kind> kinds)
{
    QList<EmojiItem> kept;
    for (const EmojiItem& item : items) {
        if (std::find(kinds.begin(), kinds.end(), item.kind) != kinds.end())
            kept.append(item);
    }
    return kept;
}

// Composed, without the text and emoji presentation selectors.
QString emojiKey(const QString& value)
{
    QString key = Text::nfc(value);
    key.remove(QChar(0xFE0E));
    key.remove(QChar(0xFE0F));
    return key;
}

} // namespace

QList<EmojiItem> LibraryNavigation::results(EmojiCatalog& catalog, LibrarySection section, const QString& query,
                                            const QString& emojiCategory, SymbolLibraryCategory symbols)
{
    const QString trimmed = query.trimmed();
    if (section == LibrarySection::ASCII)
        section = LibrarySection::Kaomoji;
    // Nothing is cut off: the limit covers every built-in and own item.
    const QList<EmojiItem> ownItems = catalog.library().customItems();
    const int limit = static_cast<int>(catalog.builtInItems().size() + ownItems.size());
    using Kind = EmojiItem::Kind;

    switch (section) {
    case LibrarySection::Recent:
        return trimmed.isEmpty() ? catalog.items(EmojiCatalog::featuredCategory, limit)
                                 : catalog.search(trimmed, limit).items;
    case LibrarySection::Emoji:
        if (!trimmed.isEmpty()) {
            const std::optional<QString> category =
                emojiCategory == allEmojiCategory ? std::nullopt : std::optional<QString>(emojiCategory);
            return catalog.search(trimmed, limit, Kind::Emoji, category).items;
        }
        return keepingKinds(emojiCategory == allEmojiCategory ? catalog.browsingItems()
                                                              : catalog.items(emojiCategory, limit),
                            {Kind::Emoji});
    case LibrarySection::ASCII:
    case LibrarySection::Kaomoji:
        if (!trimmed.isEmpty())
            return keepingKinds(catalog.search(trimmed, limit).items, {Kind::Kaomoji, Kind::ASCII});
        return keepingKinds(catalog.builtInItems() + ownItems, {Kind::Kaomoji, Kind::ASCII});
    case LibrarySection::Symbols: {
        const QList<EmojiItem> found = trimmed.isEmpty()
            ? catalog.items(symbolCategory, limit)
            : catalog.search(trimmed, limit, std::nullopt, symbolCategory).items;
        const QList<EmojiItem> emoji =
            results(catalog, LibrarySection::Emoji, QString(), allEmojiCategory, SymbolLibraryCategory::All);
        QList<EmojiItem> kept;
        for (const EmojiItem& item : symbolsExcludingEmoji(found, emoji)) {
            if (item.category == symbolCategory
                && (symbols == SymbolLibraryCategory::All || SymbolLibraryCategory::category(item) == symbols))
                kept.append(item);
        }
        return kept;
    }
    case LibrarySection::GIF:
    case LibrarySection::Combo:
    case LibrarySection::Statistics:
    case LibrarySection::Settings: return {};
    }
    return {};
}

QList<EmojiItem> LibraryNavigation::symbolsExcludingEmoji(const QList<EmojiItem>& items, const QList<EmojiItem>& emoji)
{
    QSet<QString> keys;
    keys.reserve(emoji.size());
    for (const EmojiItem& item : emoji)
        keys.insert(emojiKey(item.value));
    QList<EmojiItem> kept;
    for (const EmojiItem& item : items) {
        if (!keys.contains(emojiKey(item.value)))
            kept.append(item);
    }
    return kept;
}

} // namespace pictokey
