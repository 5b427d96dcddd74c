#include "App/Fallback/LineOwnedPanel.h"

#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimSystem.h"
#include "Support/QStringPrinter.h"
#include "Support/RecordingInlinePanel.h"

#include <gtest/gtest.h>

using namespace pictokey;
using pictokey::testing::RecordingInlinePanel;
using namespace Qt::StringLiterals;

namespace {

// A recorded panel whose list asks for a height of 10 points per row plus 40.
std::shared_ptr<RecordingInlinePanel::Record> rowsOfTenPlusForty()
{
    auto record = std::make_shared<RecordingInlinePanel::Record>();
    record->fittingHeight = [](const RecordingInlinePanel::Record& r) {
        return 40.0 + 10.0 * static_cast<double>(r.contents.last().matches.items.size());
    };
    return record;
}

class LineOwnedPanelTest : public ::testing::Test {
protected:
    LineOwnedPanelTest()
    {
        desktop.system().setScreens({Screen{u"main"_s, Rect(0, 0, 1440, 900), Rect(0, 0, 1440, 900)},
                                     Screen{u"right"_s, Rect(1440, 0, 1920, 1080), Rect(1440, 0, 1920, 1080)}});
        model.confirmCandidate = [this](const LineOwnedComposition::Candidate& c, const QUuid& epoch, int revision) {
            confirmed.append({c.id, epoch, revision});
        };
        model.closeCandidates = [this] { ++closes; };
    }

    void showRows(int rows)
    {
        LineOwnedComposition::Snapshot snapshot;
        snapshot.epoch = epoch;
        snapshot.revision = rows;
        snapshot.query = u"smi"_s;
        snapshot.selectedIndex = 1;
        model.displayMatches = {};
        for (int i = 0; i < rows; ++i) {
            const QString id = u"item-%1"_s.arg(i);
            snapshot.candidates.append({id, u"v%1"_s.arg(i), u"t"_s});
            EmojiItem item;
            item.id = id;
            item.value = u"v%1"_s.arg(i);
            model.displayMatches.items.append(item);
        }
        model.displayMatches.totalCount = rows;
        model.snapshot = snapshot;
        panel.show();
    }

    struct Confirmed {
        QString id;
        QUuid epoch;
        int revision;
        bool operator==(const Confirmed&) const = default;
    };

    ManualClock clock;
    VirtualMainQueue queue{clock};
    SimDesktop desktop{clock, queue};
    std::shared_ptr<RecordingInlinePanel::Record> record = rowsOfTenPlusForty();
    int made = 0;
    LineOwnedPanelModel model;
    LineOwnedPanel panel{model,
                         [this] {
                             ++made;
                             return std::make_unique<RecordingInlinePanel>(record);
                         },
                         desktop.platform()->screens()};
    QUuid epoch = QUuid::createUuid();
    QList<Confirmed> confirmed;
    int closes = 0;
};

TEST_F(LineOwnedPanelTest, AppearsAtThePointerAndKeepsItsTopEdgeWhileTheListChanges)
{
    desktop.system().setMouseLocation({500, 400});
    showRows(1);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(record->size, (Size{248, 50}));
    EXPECT_EQ(record->moves.last(), (Point{500, 400 - 50 - 15}));
    const double top = 400 - 15;
    for (int rows = 2; rows <= 5; ++rows) {
        desktop.system().setMouseLocation({900, 700}); // a shown panel does not follow the pointer
        showRows(rows);
        EXPECT_EQ(record->moves.last().x, 500) << rows;
        EXPECT_EQ(record->moves.last().y + record->size.height, top) << rows;
    }
    EXPECT_EQ(record->fronts, 5);

    panel.hide();
    EXPECT_FALSE(panel.isVisible());
    desktop.system().setMouseLocation({2000, 600});
    showRows(2);
    EXPECT_EQ(made, 1) << "one window for the run";
    EXPECT_EQ(record->moves.last(), (Point{2000, 600 - 60 - 15})) << "a new query follows the pointer's screen";
}

TEST_F(LineOwnedPanelTest, AShownPanelStaysOnItsOwnScreenWhenItReachesPastItsTop)
{
    // A low screen with another one above it: five rows are taller than the low screen's area.
    desktop.system().setScreens({Screen{u"low"_s, Rect(0, 0, 800, 100), Rect(0, 0, 800, 100)},
                                 Screen{u"above"_s, Rect(0, 100, 800, 600), Rect(0, 100, 800, 600)}});
    desktop.system().setMouseLocation({300, 60});
    showRows(1);
    EXPECT_EQ(record->moves.last(), (Point{300, 12})) << "the bottom margin wins";
    for (int rows = 5; rows <= 6; ++rows) {
        showRows(rows);
        // Its top-left corner now lies on the screen above; the panel is still the low screen's.
        EXPECT_EQ(record->moves.last(), (Point{300, 12})) << rows;
    }
}

TEST_F(LineOwnedPanelTest, AClickSendsTheCandidateWithTheViewsEpochAndRevision)
{
    desktop.system().setMouseLocation({500, 400});
    showRows(3);
    const InlinePanel::Content shown = record->contents.last();
    EXPECT_FALSE(shown.usesGlobalKeyboard);
    EXPECT_EQ(shown.query, u"smi"_s);
    EXPECT_EQ(shown.selectedIndex, 1);
    showRows(4); // the view moved on after the click's view was drawn
    shown.onChoose(shown.matches.items.at(2));
    EXPECT_EQ(confirmed, (QList<Confirmed>{{u"item-2"_s, epoch, 3}})) << "the revision of the clicked view";

    EmojiItem stranger = shown.matches.items.at(0);
    stranger.value = u"other"_s;
    shown.onChoose(stranger);
    EXPECT_EQ(confirmed.size(), 1) << "an item no candidate matches does nothing";
    shown.onClose();
    EXPECT_EQ(closes, 1);

    model.snapshot->phase = LineOwnedComposition::Phase::Posted;
    EXPECT_TRUE(model.content().matches.items.isEmpty()) << "only an editing query is listed";
    model.snapshot.reset();
    EXPECT_TRUE(model.content().matches.items.isEmpty());
}

} // namespace
