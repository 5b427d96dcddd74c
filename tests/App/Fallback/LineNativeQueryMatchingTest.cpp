// How the native query panel turns its text into a query and candidates, how
// it draws, sizes and places itself, and how commands and clicks choose.
#include "LineNativeQueryTestSupport.h"

namespace pictokey::testing {
namespace {

using namespace Qt::StringLiterals;

class NativeQueryMatchingTest : public NativeQueryPanelTest {
protected:
    void SetUp() override
    {
        desktop.inputMethod = ScriptedTextView::InputMethod::None;
        NativeQueryPanelTest::SetUp();
    }
};

TEST_F(NativeQueryMatchingTest, TheTextAfterTheTriggerIsTheQuery)
{
    struct Case {
        const char* name;
        TriggerSet triggers;
        QString typed;
        std::optional<QString> query;
        int listed;
        std::optional<CancelReason> cancel;
    };
    const TriggerSet fullWidth{u":"_s, true};
    const Case cases[] = {
        {"the trigger alone", TriggerSet(), u":"_s, u""_s, 5, std::nullopt},
        {"a keyword", TriggerSet(), u":s"_s, u"s"_s, 5, std::nullopt},
        {"a narrower keyword", TriggerSet(), u":smi"_s, u"smi"_s, 2, std::nullopt},
        {"the full-width trigger, allowed", fullWidth, u"：so"_s, u"so"_s, 1, std::nullopt},
        {"the full-width trigger, not allowed", TriggerSet(), u"：so"_s, std::nullopt, 0, CancelReason::TriggerRemoved},
        {"another trigger", TriggerSet{u";"_s, false}, u";st"_s, u"st"_s, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makePanel();
        searches.clear();
        beginReady(c.triggers);
        view().commit(c.typed);
        if (c.query) {
            ASSERT_FALSE(searches.isEmpty());
            EXPECT_EQ(searches.last(), *c.query);
        } else {
            EXPECT_TRUE(searches.isEmpty());
        }
        EXPECT_EQ(panel->matches().items.size(), c.listed);
        ASSERT_EQ(reports.cancels.size(), c.cancel ? 1 : 0);
        if (c.cancel) {
            EXPECT_EQ(reports.cancels[0].second, *c.cancel);
        }
    }
}

TEST_F(NativeQueryMatchingTest, AtMostFiveSafeCandidatesAreListedAndTheCountIsTheSearchsTotal)
{
    items.append(item(u"sad"_s, u"😢"_s));
    items.prepend(item(u"soft"_s, u"a\u2028b"_s));        // a line separator
    items.prepend(item(u"shout"_s, QString(1025, u'!'))); // too long
    items.prepend(item(u"silent"_s, QString()));          // nothing to type
    items.prepend(item(u"snake"_s, u"\u0007"_s));         // a control character
    beginReady();
    deliver(typing(u":s"_s));
    ASSERT_EQ(panel->matches().items.size(), 5);
    EXPECT_EQ(panel->matches().items[0].id, u"smile"_s);
    EXPECT_EQ(panel->matches().totalCount, 11);
    EXPECT_EQ(content().count, u"11"_s);
    EXPECT_EQ(content().hint, Panel::keyboardHint);
    EXPECT_TRUE(content().rowsEnabled);
    EXPECT_FALSE(content().rows.showsHeader);
    EXPECT_FALSE(content().rows.usesGlobalKeyboard);
    EXPECT_EQ(content().rows.query, u":s"_s);
}

TEST_F(NativeQueryMatchingTest, LosingTheTriggerCancelsOnlyWhenNothingIsMarked)
{
    desktop.inputMethod = ScriptedTextView::InputMethod::MarkedLatin;
    makePanel();
    beginReady();
    view().setMarked(u"ab"_s); // composing before any trigger: nothing yet
    EXPECT_TRUE(reports.cancels.isEmpty());
    view().setMarked(QString());
    EXPECT_TRUE(reports.cancels.isEmpty()); // empty text waits
    deliver(typing(u":"_s));
    deliver({down(KeyCode::Delete)});
    ASSERT_EQ(reports.cancels.size(), 1);
    EXPECT_EQ(reports.cancels[0].second, CancelReason::TriggerRemoved);
}

TEST_F(NativeQueryMatchingTest, MoreThanFortyCharactersCancelOnlyOnceCommitted)
{
    beginReady();
    view().commit(u":"_s);
    view().setMarked(QString(40, u'a'));
    EXPECT_TRUE(reports.cancels.isEmpty());
    EXPECT_TRUE(panel->matches().items.isEmpty()); // 41 characters are no ASCII query
    view().commit(QString(40, u'a'));
    ASSERT_EQ(reports.cancels.size(), 1);
    EXPECT_EQ(reports.cancels[0].second, CancelReason::Overflow);
}

TEST_F(NativeQueryMatchingTest, WhileTheInputMethodComposesNonLatinTextNothingIsListed)
{
    desktop.inputMethod = ScriptedTextView::InputMethod::Chinese;
    items.append(item(u"字字字"_s, u"🀄"_s));
    makePanel();
    beginReady(TriggerSet{u":"_s, true});
    deliver({key(EventType::FlagsChanged, KeyCode::Shift, {}, EventFlag::Shift),
             down(KeyCode::Semicolon, u":"_s, EventFlag::Shift), up(KeyCode::Semicolon, u":"_s, EventFlag::Shift),
             key(EventType::FlagsChanged, KeyCode::Shift)});
    deliver(typing(u"cl3"_s));
    EXPECT_EQ(view().string(), u"：字字字"_s);
    EXPECT_TRUE(panel->matches().items.isEmpty());
    EXPECT_EQ(content().hint, Panel::composingHint);
    EXPECT_FALSE(content().rowsEnabled);
    ASSERT_FALSE(reports.updates.isEmpty());
    EXPECT_TRUE(reports.updates.last().hasMarkedText);
    EXPECT_EQ(reports.updates.last().committedLiteral, QString());

    // Return commits: the committed text is searched, and nothing is chosen by that Return.
    deliver({down(KeyCode::Return), up(KeyCode::Return)});
    EXPECT_TRUE(reports.choices.isEmpty());
    EXPECT_TRUE(reports.cancels.isEmpty());
    EXPECT_EQ(view().string(), u"：字字字"_s);
    EXPECT_EQ(searches.last(), u"字字字"_s);
    EXPECT_EQ(content().hint, Panel::keyboardHint);
    EXPECT_TRUE(content().rowsEnabled);
    // A second Return, nothing marked any more, chooses.
    deliver({down(KeyCode::Return)});
    ASSERT_EQ(reports.choices.size(), 1);
    EXPECT_EQ(reports.choices[0].second, (Choice{u"字字字"_s, u"🀄"_s, uint16_t(KeyCode::Return)}));
}

TEST_F(NativeQueryMatchingTest, AMarkedLatinQueryIsSearchedAndOneReturnCommitsAndChoosesTheSelectedRow)
{
    desktop.inputMethod = ScriptedTextView::InputMethod::MarkedLatin;
    for (const bool later : {false, true}) {
        SCOPED_TRACE(later ? "the input method answers later" : "the input method answers at once");
        desktop.answersAfterwards = later;
        makePanel();
        beginReady();
        deliver(typing(u":smi"_s));
        view().answerPending();
        EXPECT_EQ(searches.last(), u"smi"_s);
        ASSERT_EQ(panel->matches().items.size(), 2);
        EXPECT_EQ(content().hint, Panel::composingHint);
        deliver({down(KeyCode::Return)});
        view().answerPending();
        ASSERT_EQ(reports.choices.size(), 1);
        EXPECT_EQ(reports.choices[0].second, (Choice{u"smile"_s, u"😄"_s, uint16_t(KeyCode::Return)}));
        EXPECT_FALSE(reports.choices[0].first.hasMarkedText);
        EXPECT_EQ(reports.choices[0].first.committedLiteral, u":smi"_s);
    }
}

TEST_F(NativeQueryMatchingTest, TheSelectionMovesWithTheArrowsAndStopsAtBothEnds)
{
    beginReady();
    deliver(typing(u":smi"_s));
    struct Step {
        int64_t key;
        int selected;
    };
    const Step steps[] = {{KeyCode::UpArrow, 0},
                          {KeyCode::DownArrow, 1},
                          {KeyCode::DownArrow, 1},
                          {KeyCode::UpArrow, 0},
                          {KeyCode::DownArrow, 1}};
    for (const Step& step : steps) {
        deliver({down(step.key), up(step.key)});
        EXPECT_EQ(panel->selected(), step.selected);
        EXPECT_EQ(content().rows.selectedIndex, step.selected);
    }
    deliver({down(KeyCode::Return)});
    ASSERT_EQ(reports.choices.size(), 1);
    EXPECT_EQ(reports.choices[0].second.id, u"smirk"_s);

    makePanel();
    beginReady();
    deliver(typing(u":zz"_s));
    deliver({down(KeyCode::DownArrow)});
    EXPECT_EQ(panel->selected(), 0);
    deliver({down(KeyCode::Return)});
    ASSERT_EQ(reports.cancels.size(), 1);
    EXPECT_EQ(reports.cancels[0].second, CancelReason::NoCandidates);
}

TEST_F(NativeQueryMatchingTest, EscapeWithNothingMarkedCancels)
{
    beginReady();
    deliver(typing(u":sm"_s));
    deliver({down(KeyCode::Escape)});
    ASSERT_EQ(reports.cancels.size(), 1);
    EXPECT_EQ(reports.cancels[0].second, CancelReason::UserEscape);
    EXPECT_EQ(reports.cancels[0].first.committedLiteral, u":sm"_s);
}

TEST_F(NativeQueryMatchingTest, AClickChoosesOnlyOnTheListOfTheLatestText)
{
    beginReady();
    deliver(typing(u":s"_s));
    const InlinePanel::Content older = content().rows;
    deliver(typing(u"m"_s));
    older.onChoose(panel->matches().items[0]);
    EXPECT_TRUE(reports.choices.isEmpty());
    content().rows.onChoose(panel->matches().items[1]);
    ASSERT_EQ(reports.choices.size(), 1);
    EXPECT_EQ(reports.choices[0].second, (Choice{u"smirk"_s, u"😏"_s, std::nullopt}));
}

TEST_F(NativeQueryMatchingTest, TheHeightFollowsTheRows)
{
    struct Case {
        QString typed;
        int rows;
        double height;
    };
    const Case cases[] = {{u":zz"_s, 0, 59}, {u":smil"_s, 1, 59}, {u":sm"_s, 2, 88}, {u":s"_s, 5, 175}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        makePanel();
        beginReady();
        view().commit(c.typed);
        EXPECT_EQ(panel->matches().items.size(), c.rows);
        EXPECT_EQ(content().height, c.height);
        EXPECT_EQ(window().rect.height(), c.height);
    }
}

TEST_F(NativeQueryMatchingTest, ThePanelGrowsDownwardsAndStaysInsideTheScreen)
{
    struct Case {
        const char* name;
        Point anchor;
        Rect expected; // after the five rows
    };
    const Case cases[] = {
        {"room enough", Point{100, 500}, Rect(100, 391, 248, 175)},
        {"near the bottom", Point{100, 20}, Rect(100, 12, 248, 175)},
        {"near the right edge", Point{1400, 500}, Rect(1180, 391, 248, 175)},
        {"near the top", Point{100, 880}, Rect(100, 713, 248, 175)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makePanel();
        session = QUuid::createUuid();
        ASSERT_TRUE(panel->begin(session, c.anchor, TriggerSet(), u"im.bopomofo"_s));
        view().commit(u":s"_s);
        EXPECT_EQ(window().rect, c.expected);
        EXPECT_LE(window().rect.minX(), 1440 - 260);
        EXPECT_GE(window().rect.minY(), 12);
    }

    // Without a screen the size still changes.
    makePanel();
    ASSERT_TRUE(begin());
    window().visibleFrame.reset();
    const Point origin = window().rect.origin;
    view().commit(u":s"_s);
    EXPECT_EQ(window().rect.origin, origin);
    EXPECT_EQ(window().rect.height(), 175);
}

TEST_F(NativeQueryMatchingTest, NothingIsChosenWhileTheSourcesDisagree)
{
    beginReady();
    deliver(typing(u":s"_s));
    view().contextSource = u"us"_s;
    content().rows.onChoose(panel->matches().items[0]);
    EXPECT_TRUE(reports.choices.isEmpty());
    EXPECT_FALSE(panel->isTerminal());
}

} // namespace
} // namespace pictokey::testing
