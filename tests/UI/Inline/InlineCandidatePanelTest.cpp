// The candidate panel offscreen: its window never takes focus, the list
// draws its rows, clicks reach the actions, and the placement turns screen
// coordinates into Qt's. Screenshots are kept for people to look at.
#include "UI/Inline/InlineCandidatePanel.h"

#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "UI/Inline/InlineCandidateSurface.h"
#include "UI/Common/PaletteCheck.h"
#include "UI/Shell/QtApplicationControl.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

QList<EmojiItem> candidates()
{
    QList<EmojiItem> items;
    const QList<std::pair<QString, QString>> rows{{u"😀"_s, u"grinning face"_s},
                                                  {u"😃"_s, u"grinning face with big eyes"_s},
                                                  {u"😄"_s, u"grinning face with smiling eyes"_s},
                                                  {u"(｡◕‿◕｡)"_s, u"happy"_s},
                                                  {u"🎉🎂🥳"_s, QString()}};
    for (qsizetype i = 0; i < rows.size(); ++i) {
        EmojiItem item;
        item.id = i == 4 ? u"combo-1"_s : u"item-%1"_s.arg(i);
        item.value = rows[i].first;
        item.title = u"笑臉 %1"_s.arg(i);
        item.englishName = rows[i].second;
        item.kind = i == 3 ? EmojiItem::Kind::Kaomoji : EmojiItem::Kind::Emoji;
        items.append(item);
    }
    return items;
}

QString screenshot(const QString& name)
{
    const QString folder = QDir::current().absoluteFilePath(u"screenshots"_s);
    QDir().mkpath(folder);
    return folder + u"/"_s + name;
}

class InlineCandidatePanelTest : public ::testing::Test {
protected:
    ~InlineCandidatePanelTest() override { L10n::configure(u"zh-Hant"_s, Bundle::main()); }

    InlinePanel::Content content(int selected = 1)
    {
        InlinePanel::Content c;
        c.query = u"smi"_s;
        c.matches.items = candidates();
        c.matches.totalCount = 12;
        c.selectedIndex = selected;
        c.onChoose = [this](const EmojiItem& item) { chosen.append(item.id); };
        c.onClose = [this] { ++closes; };
        return c;
    }

    QList<QString> chosen;
    int closes = 0;
};

TEST_F(InlineCandidatePanelTest, TheWindowNeverTakesFocus)
{
    InlineCandidatePanel panel(nullptr, nullptr, false);
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::ToolTip));
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(panel.focusPolicy(), Qt::NoFocus);
    panel.setContent(content());
    panel.orderFrontRegardless();
    EXPECT_TRUE(panel.isVisible());
    for (QWidget* child : panel.findChildren<QWidget*>())
        EXPECT_EQ(child->focusPolicy(), Qt::NoFocus) << child->metaObject()->className();
    panel.orderOut();
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(InlineCandidatePanelTest, TheListDrawsFiveRowsAndClicksReachTheActions)
{
    for (const QString& language : {u"zh-Hant"_s, u"en"_s}) {
        L10n::configure(language, Bundle::main());
        InlineCandidatePanel panel(nullptr, nullptr, false);
        panel.setContent(content());
        panel.resize(Size{InlinePanel::contentWidth, panel.fittingHeight()});
        panel.orderFrontRegardless();
        ASSERT_EQ(panel.view()->rowWidgets().size(), 5);
        EXPECT_EQ(panel.view()->titleLabel()->text(), u":smi"_s);
        EXPECT_EQ(panel.height(), int(panel.fittingHeight()));
        EXPECT_EQ(panel.view()->rowWidgets().at(1)->accessibleDescription(), L10n::tr(u"已選取"_s));
        EXPECT_FALSE(panel.mask().isEmpty()) << "without a compositor the window is cut round";
        EXPECT_TRUE(panel.grab().save(screenshot(u"inline-panel-%1.png"_s.arg(language))));

        QTest::mouseClick(panel.view()->rowWidgets().at(3), Qt::LeftButton);
        QTest::mouseClick(panel.view()->closeButton(), Qt::LeftButton);
    }
    EXPECT_EQ(chosen, (QList<QString>{u"item-3"_s, u"item-3"_s}));
    EXPECT_EQ(closes, 2);
}

TEST_F(InlineCandidatePanelTest, ALeaseWithoutNavigationAsksForAClickInBothLanguages)
{
    for (const auto& [language, hint] :
         {std::pair{u"zh-Hant"_s, u"請點選"_s}, std::pair{u"en"_s, u"Click to choose"_s}}) {
        L10n::configure(language, Bundle::main());
        InlineCandidatePanel panel(nullptr, nullptr, false);
        // An input method composes: the keys stay with it, and a click chooses.
        InlinePanel::Content composing = content(0);
        composing.keyboardNavigates = false;
        panel.setContent(composing);
        panel.resize(Size{InlinePanel::contentWidth, panel.fittingHeight()});
        panel.orderFrontRegardless();
        EXPECT_EQ(panel.view()->hintLabel()->text(), hint);
        EXPECT_TRUE(panel.grab().save(screenshot(u"inline-panel-click-%1.png"_s.arg(language))));

        // The lease allows the keys again under the same panel: the keys' hint comes back.
        panel.setContent(content(0));
        EXPECT_EQ(panel.view()->hintLabel()->text(), u"↑↓ Enter"_s);
        panel.orderOut();
    }
}

TEST_F(InlineCandidatePanelTest, RowsAreRedrawnInPlaceAndOnlyTheirNumberAddsOrRemovesSome)
{
    InlineCandidatePanel panel(nullptr, nullptr, false);
    panel.setContent(content(0));
    panel.orderFrontRegardless();
    const QList<InlinePickerRow*> before = panel.view()->rowWidgets();
    ASSERT_EQ(before.size(), 5);
    const QPointer<InlinePickerRow> kept = before.at(0);

    // The same list again (the next pass), then a narrower one: the first rows stay the same widgets.
    panel.setContent(content(0));
    InlinePanel::Content narrower = content(1);
    narrower.query = u"smil"_s;
    narrower.matches.items = candidates().mid(1, 3);
    panel.setContent(narrower);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(kept);
    const QList<InlinePickerRow*> after = panel.view()->rowWidgets();
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after.mid(0, 3), before.mid(0, 3));
    EXPECT_EQ(after.at(0)->row().item.id, u"item-1"_s);
    EXPECT_FALSE(after.at(0)->row().selected);
    EXPECT_TRUE(after.at(1)->row().selected);
    EXPECT_EQ(after.at(1)->accessibleDescription(), L10n::tr(u"已選取"_s));
    EXPECT_EQ(panel.view()->titleLabel()->text(), u":smil"_s);
    EXPECT_EQ(panel.view()->height(), int(panel.fittingHeight()));

    // More matches again: rows are added, and a click on each reaches its own item.
    panel.setContent(content(0));
    ASSERT_EQ(panel.view()->rowWidgets().size(), 5);
    panel.resize(Size{InlinePanel::contentWidth, panel.fittingHeight()});
    QTest::mouseClick(panel.view()->rowWidgets().at(0), Qt::LeftButton);
    QTest::mouseClick(panel.view()->rowWidgets().at(4), Qt::LeftButton);
    EXPECT_EQ(chosen, (QList<QString>{u"item-0"_s, u"combo-1"_s}));
}

TEST_F(InlineCandidatePanelTest, NoMatchesShowTheHintInsteadOfRows)
{
    InlineCandidatePanel panel(nullptr, nullptr, true);
    InlinePanel::Content empty = content();
    empty.query = u"zzzz"_s;
    empty.matches = {};
    panel.setContent(empty);
    panel.resize(Size{InlinePanel::contentWidth, panel.fittingHeight()});
    panel.orderFrontRegardless();
    EXPECT_TRUE(panel.view()->rowWidgets().isEmpty());
    EXPECT_TRUE(panel.view()->emptyLabel()->isVisible());
    EXPECT_TRUE(panel.grab().save(screenshot(u"inline-panel-empty.png"_s)));
}

TEST_F(InlineCandidatePanelTest, SequencesWithASelectorBeforeAJoinerAreSavedForPeopleToLookAt)
{
    InlinePanel::Content c = content(0);
    c.matches.items.clear();
    for (const QString& value : {u"🏳️‍🌈"_s, u"❤️‍🔥"_s, u"👁️‍🗨️"_s, u"🕵️‍♀️"_s,
                                 u"🏌🏽‍♂️"_s}) {
        EmojiItem item;
        item.id = value;
        item.value = value;
        item.title = u"序列"_s;
        item.kind = EmojiItem::Kind::Emoji;
        c.matches.items.append(item);
    }
    InlineCandidatePanel panel(nullptr, nullptr, false);
    panel.setContent(c);
    panel.resize(Size{InlinePanel::contentWidth, panel.fittingHeight()});
    panel.orderFrontRegardless();
    EXPECT_TRUE(panel.grab().save(screenshot(u"inline-panel-sequences.png"_s)));
    panel.orderOut();
}

TEST_F(InlineCandidatePanelTest, ThePanelTakesTheColoursOfAnAppearanceChosenWhileItIsShown)
{
    const QPalette before = QApplication::palette();
    QApplication::setPalette(QtApplicationControl::lightPalette());
    InlineCandidatePanel panel(nullptr, nullptr, false);
    panel.setContent(content());
    panel.resize(Size{InlinePanel::contentWidth, panel.fittingHeight()});
    panel.orderFrontRegardless();
    QApplication::processEvents();
    QApplication::setPalette(QtApplicationControl::darkPalette());
    QApplication::processEvents();
    const QStringList stale = staleColours(panel, QtApplicationControl::lightPalette());
    EXPECT_TRUE(stale.isEmpty()) << stale.join(u'\n').toStdString();
    EXPECT_TRUE(panel.grab().save(screenshot(u"inline-panel-dark.png"_s)));
    panel.orderOut();
    QApplication::setPalette(before);
}

TEST_F(InlineCandidatePanelTest, ScreenOriginsBecomeTopLeftPositionsOnThePrimaryScreen)
{
    const QRect primary(0, 0, 1280, 800);
    EXPECT_EQ(InlineCandidatePanel::qtPosition(Point{100, 600}, 150, primary), QPoint(100, 50));
    EXPECT_EQ(InlineCandidatePanel::qtPosition(Point{0, 0}, 800, primary), QPoint(0, 0));
    EXPECT_EQ(InlineCandidatePanel::qtPosition(Point{10, 10}, 100, QRect(1280, 0, 1920, 1080)),
              QPoint(1290, 1080 - 110));
}

} // namespace
} // namespace pictokey::testing
