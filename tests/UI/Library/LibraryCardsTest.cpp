// The small parts of the library window on their own: the card's name lines, the grid's columns as
// its width changes, and the symbol tabs under a mouse wheel.
#include "Data/AppLocalization.h"
#include "UI/Common/Style.h"
#include "UI/Library/LibraryGrids.h"
#include "UI/Library/LibraryItemCard.h"
#include "UI/Library/SymbolCategoryTabs.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

// The name line of a card in the narrowest column of each language.
QRectF nameRect(bool english)
{
    const double width = (english ? 108 : 74) - 2 * 5;
    return {0, 0, width, double(LibraryItemCard::nameLineHeight(english))};
}

void expectWhole(const QList<LibraryItemCard::NameLine>& lines, const QRectF& rect)
{
    const QFontMetricsF metrics(Style::systemFont(12));
    for (const LibraryItemCard::NameLine& line : lines) {
        EXPECT_GE(line.rect.top(), rect.top() - 0.01) << line.text.toStdString();
        EXPECT_LE(line.rect.bottom(), rect.bottom() + 0.01) << line.text.toStdString();
        // Room for the letters' tops and their descenders.
        EXPECT_LE(metrics.ascent() + metrics.descent(), line.rect.height() + 0.5) << line.text.toStdString();
        EXPECT_LE(metrics.horizontalAdvance(line.text), rect.width() + 0.5) << line.text.toStdString();
    }
}

} // namespace

TEST(LibraryItemCard, AnEnglishNameKeepsToTwoWholeLinesAndAChineseOneToOne)
{
    struct Case {
        const char* what;
        QString name;
        bool english;
        int lines;
        bool cut;
    };
    const Case cases[] = {
        {"short", u"cat"_s, true, 1, false},
        {"two lines", u"grinning face with big eyes"_s, true, 2, false},
        {"longer than two lines", u"man in business suit levitating: medium-dark skin tone"_s, true, 2, true},
        {"one long word", u"telecommunications"_s, true, 2, false},
        {"Chinese", u"笑臉"_s, false, 1, false},
        {"long Chinese", u"穿西裝懸浮的男人：中深膚色"_s, false, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRectF rect = nameRect(c.english);
        const auto lines = LibraryItemCard::nameLines(rect, c.name, c.english);
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines.last().text.endsWith(u"…"_s), c.cut);
        expectWhole(lines, rect);
        if (!c.cut) {
            QStringList texts;
            for (const auto& line : lines)
                texts << line.text;
            EXPECT_EQ(texts.join(QString()).remove(u' '), QString(c.name).remove(u' '));
        }
    }
}

TEST(SymbolCategoryTabs, AWheelMovesTheStripSidewaysBothWays)
{
    AppLocalization localization;
    SymbolCategoryTabs tabs(localization);
    tabs.resize(220, 34);
    const auto& all = SymbolLibraryCategory::allCases();
    const QList<SymbolLibraryCategory> categories(all.begin(), all.end());
    tabs.setTabs(categories, {}, categories.first());
    tabs.show();
    QApplication::processEvents();
    QScrollBar* bar = tabs.horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the tabs fit: nothing to scroll";
    bar->setValue(0);

    auto turn = [&](QPoint angle, QPoint pixels = {}) {
        const QPointF at(20, 17);
        QWheelEvent wheel(at, tabs.viewport()->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(tabs.viewport(), &wheel);
        return wheel.isAccepted();
    };
    // Down (a plain mouse wheel) goes on to the tabs past the right edge, up comes back.
    EXPECT_TRUE(turn({0, -120}));
    const int afterDown = bar->value();
    EXPECT_GT(afterDown, 0);
    EXPECT_TRUE(turn({0, 120}));
    EXPECT_LT(bar->value(), afterDown);
    // A sideways wheel and a touchpad's pixels move it too.
    bar->setValue(0);
    turn({-120, 0});
    EXPECT_GT(bar->value(), 0);
    bar->setValue(0);
    turn({}, {0, -30});
    EXPECT_EQ(bar->value(), 30);
    // At the end it stops there.
    for (int i = 0; i < 100; ++i)
        turn({0, -120});
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(AdaptiveGridView, AtEveryWidthTheGridHasAllTheColumnsThereIsRoomFor)
{
    QStandardItemModel cards;
    for (int i = 0; i < 60; ++i)
        cards.appendRow(new QStandardItem(QString::number(i)));
    AdaptiveGridView grid;
    grid.setModel(&cards);
    grid.show();
    // Both languages' narrowest columns, 8 apart.
    for (const int minimum : {74, 108}) {
        grid.setCellMetrics(minimum, 82, 8, 8);
        for (int width = 200; width <= 720; ++width) {
            grid.resize(width, 400);
            int columns = 0;
            const int top = grid.visualRect(cards.index(0, 0)).top();
            for (int row = 0; row < cards.rowCount() && grid.visualRect(cards.index(row, 0)).top() == top; ++row)
                ++columns;
            // What is left on the right is less than one more column would need.
            const int left = grid.viewport()->width() - columns * grid.gridSize().width();
            ASSERT_LT(left, minimum + 8) << "width " << width << ": " << columns << " columns of "
                                         << grid.gridSize().width() << " in " << grid.viewport()->width();
            ASSERT_GE(grid.gridSize().width() - 8, minimum) << "width " << width;
        }
    }
}
