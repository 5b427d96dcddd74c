// Which font draws an item's value, looked at through the layout Qt makes of it offscreen: every
// catalog emoji must come out as one glyph of the colour font, in the library's cards and in the
// candidate panel alike, and faces and symbols must stay in the text fonts.
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"
#include "Foundation/KeyValueStore.h"
#include "UI/Common/Style.h"
#include "UI/Inline/InlinePickerView.h"
#include "UI/Inline/InlinePickerViewModel.h"
#include "UI/Library/LibraryItemCard.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

// What a text becomes on one line: the glyphs that take room, the family of each, and its width.
struct Drawn {
    QStringList families;
    double width = 0;
};

Drawn layOut(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    Drawn drawn;
    drawn.width = line.naturalTextWidth();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QList<QPointF> advances = run.rawFont().advancesForGlyphIndexes(run.glyphIndexes());
        for (const QPointF& advance : advances) {
            // Joiners and selectors a sequence swallowed are left with no width: they draw nothing.
            if (advance.x() > 0.01)
                drawn.families << run.rawFont().familyName();
        }
    }
    return drawn;
}

// The card's glyph line at the narrowest column of the grid.
const QRectF cardGlyphLine(0, 0, 74 - 2 * 5, LibraryItemCard::glyphLineHeight(EmojiItem::Kind::Emoji));

QFont cardFont(const EmojiItem& item)
{
    return LibraryItemCard::valueFont(cardGlyphLine, item.value, item.kind);
}

QFont panelFont(const EmojiItem& item)
{
    return InlinePickerRow::valueFont(InlinePickerViewModel::row(item, false, false));
}

EmojiItem face(const QString& value, EmojiItem::Kind kind)
{
    EmojiItem item;
    item.id = u"face"_s;
    item.value = value;
    item.kind = kind;
    return item;
}

} // namespace

TEST(ItemFont, EveryCatalogEmojiDrawsAsOneGlyphOfTheColourFontInTheCardsAndThePanel)
{
    const QList<EmojiItem> items = EmojiCatalog::readCatalogResource();
    ASSERT_GT(items.size(), 3000);
    const std::pair<const char*, QFont (*)(const EmojiItem&)> paths[] = {{"card", cardFont}, {"panel", panelFont}};
    QStringList failures;
    int sequencesWithASelectorBeforeAJoiner = 0;
    for (const EmojiItem& item : items) {
        if (item.value.contains(u"\uFE0F\u200D"_s))
            ++sequencesWithASelectorBeforeAJoiner;
        for (const auto& [path, fontOf] : paths) {
            const QFont font = fontOf(item);
            // One emoji cell of this very font.
            const double cell = layOut(u"😀"_s, font).width;
            const Drawn drawn = layOut(item.value, font);
            if (drawn.families != QStringList{Style::emojiFamily()} || drawn.width > cell + 0.5)
                failures << u"%1 %2 (%3): %4 glyphs [%5], %6 wide for a cell of %7"_s.arg(
                    QString::fromLatin1(path), item.value, item.id, QString::number(drawn.families.size()),
                    drawn.families.join(u", "_s), QString::number(drawn.width), QString::number(cell));
        }
    }
    // The sequences that used to come apart are part of the sweep.
    EXPECT_GT(sequencesWithASelectorBeforeAJoiner, 200);
    EXPECT_TRUE(failures.isEmpty()) << failures.size() << " drawn in pieces:\n"
                                    << failures.mid(0, 40).join(u'\n').toStdString();
}

TEST(ItemFont, FacesAndSymbolsStayInTheTextFonts)
{
    const std::pair<QString, EmojiItem::Kind> values[] = {
        {u"m(_ _)m"_s, EmojiItem::Kind::Kaomoji}, {u"¯\\_(ツ)_/¯"_s, EmojiItem::Kind::Kaomoji},
        {u"(˘³˘)♥"_s, EmojiItem::Kind::Kaomoji},  {u"<3"_s, EmojiItem::Kind::ASCII},
        {u"[o_o]"_s, EmojiItem::Kind::ASCII},     {u"♥"_s, EmojiItem::Kind::Symbol},
    };
    for (const auto& [value, kind] : values) {
        const EmojiItem item = face(value, kind);
        for (const QFont& font : {cardFont(item), panelFont(item)}) {
            const Drawn drawn = layOut(value, font);
            EXPECT_FALSE(drawn.families.isEmpty()) << value.toStdString();
            EXPECT_FALSE(drawn.families.contains(Style::emojiFamily()))
                << value.toStdString() << ": " << drawn.families.join(u", "_s).toStdString();
        }
    }
    // The underscore in particular comes from a text font.
    const Drawn underscore = layOut(u"_"_s, cardFont(face(u"m(_ _)m"_s, EmojiItem::Kind::Kaomoji)));
    ASSERT_EQ(underscore.families.size(), 1);
    EXPECT_NE(underscore.families.first(), Style::emojiFamily());
    // ASCII faces are monospaced; the other kinds are not.
    auto monospaced = [](const QFont& font) {
        const QFontMetricsF metrics(font);
        return qFuzzyCompare(metrics.horizontalAdvance(u"i"_s), metrics.horizontalAdvance(u"M"_s));
    };
    EXPECT_TRUE(monospaced(cardFont(face(u"<3"_s, EmojiItem::Kind::ASCII))));
    EXPECT_FALSE(monospaced(cardFont(face(u"m(_ _)m"_s, EmojiItem::Kind::Kaomoji))));
}

TEST(ItemFont, AnEmojiTheColourFontLacksFallsBackToTheTextFonts)
{
    // A private-use character no font here maps: the colour font does not cover it, and the item font
    // is then allowed to look further than the colour font.
    const QString missing = u"\U000F0000"_s;
    EXPECT_FALSE(Style::emojiFontCovers(missing));
    EXPECT_TRUE(Style::emojiFontCovers(u"🏳️‍🌈"_s));
    EXPECT_EQ(Style::itemFont(32, EmojiItem::Kind::Emoji, u"🏳️‍🌈"_s).styleStrategy() & QFont::NoFontMerging,
              QFont::NoFontMerging);
    const QFont mixed = Style::itemFont(32, EmojiItem::Kind::Emoji, u"😀"_s + missing);
    EXPECT_FALSE(mixed.styleStrategy() & QFont::NoFontMerging);
    EXPECT_EQ(mixed.families().value(0), Style::emojiFamily());
    EXPECT_GT(mixed.families().size(), 1);
}

TEST(ItemFont, EveryBuiltInFaceHasAGlyphForEachCharacter)
{
    MemoryKeyValueStore defaults;
    LibraryStore library(defaults);
    AppPreferences preferences(defaults);
    EmojiCatalog catalog(library, preferences, EmojiCatalog::readCatalogResource());
    QStringList missing;
    int checked = 0;
    for (const EmojiItem& item : catalog.builtInItems()) {
        if (item.kind != EmojiItem::Kind::Kaomoji && item.kind != EmojiItem::Kind::ASCII)
            continue;
        ++checked;
        QTextLayout layout(item.value, cardFont(item));
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns()) {
            if (run.glyphIndexes().contains(0u))
                missing << item.value + u" ("_s + item.id + u", "_s + run.rawFont().familyName() + u')';
        }
    }
    EXPECT_GT(checked, 20);
    EXPECT_TRUE(missing.isEmpty()) << missing.size() << " drawn with a missing glyph:\n"
                                   << missing.join(u'\n').toStdString();
}
