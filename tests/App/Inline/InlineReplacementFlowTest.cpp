#include "App/Inline/InlineReplacementFakeHost.h"
#include "App/Inline/InlineTextReplacer.h"
#include "Foundation/Log.h"

#include "Support/QStringPrinter.h"

#include <gtest/gtest.h>

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;

namespace {

using Flow = InlineReplacementFlow<FakeReplacementHost>;

class InlineReplacementFlowTest : public ::testing::Test {
public:
    InlineReplacementFlowTest()
    {
        host->text = u"abc:smile tail"_s;
        host->selection = {9, 0};
    }

    // Replaces ":smile" at (3, 6) unless told otherwise; the outcome lands in `outcomes`.
    bool start(const QString& value = u"😃"_s, const QString& token = u":smile"_s, TextRange range = {3, 6},
               bool direct = false)
    {
        return flow->replace(
            token, range, value, host->pid, direct, [this] { return valid; }, [this](bool ok) { outcomes.append(ok); });
    }
    void runAll() { queue.runAll(10); }
    // A new flow over the field as the fixture starts it: ":smile" typed, the caret after it.
    void restart()
    {
        flow = std::make_unique<Flow>(host);
        host->text = u"abc:smile tail"_s;
        host->selection = {9, 0};
    }
    QList<PasteboardItem> userClipboard() const
    {
        return {{{PasteboardType::String, "user text"}}, {{PasteboardType::PNG, "\x89PNG"}}};
    }

    ManualClock clock;
    VirtualMainQueue queue{clock};
    std::shared_ptr<FakeReplacementHost> host = std::make_shared<FakeReplacementHost>(queue);
    std::unique_ptr<Flow> flow = std::make_unique<Flow>(host);
    bool valid = true;
    QList<bool> outcomes;
};

TEST_F(InlineReplacementFlowTest, SelectsPastesConfirmsAndGivesTheClipboardBackAtOnce)
{
    CapturingLogSink logs;
    ASSERT_TRUE(start());
    EXPECT_EQ(flow->targetPID(), host->pid);
    runAll();
    EXPECT_EQ(outcomes, QList<bool>{true});
    EXPECT_EQ(host->text, u"abc😃 tail"_s);
    EXPECT_EQ(host->selection, (TextRange{5, 0}));
    EXPECT_EQ(flow->lastFailure(), u""_s);
    EXPECT_EQ(flow->lastSteps(), u"paste"_s);
    EXPECT_EQ(flow->targetPID(), std::nullopt);
    EXPECT_EQ(host->clipboard, userClipboard());
    EXPECT_EQ(host->restores, 1);
    EXPECT_FALSE(flow->holdsClipboard());

    QStringList finished;
    for (const QString& line : logs.lines()) {
        if (line.contains(u"replacement-finished"_s))
            finished << line;
        EXPECT_FALSE(line.contains(u"smile"_s) || line.contains(u"tail"_s) || line.contains(u"😃"_s))
            << line.toStdString();
    }
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished[0].contains(u"result=confirmed"_s) && finished[0].contains(u"steps=paste"_s))
        << finished[0].toStdString();
}

TEST_F(InlineReplacementFlowTest, PrecheckRefusesWithoutCompletion)
{
    struct Case {
        const char* name;
        std::function<void(InlineReplacementFlowTest&)> arrange;
        QString token = u":smile"_s;
        TextRange range{3, 6};
    };
    const Case cases[] = {
        {"busy with another replacement", [](InlineReplacementFlowTest& t) { ASSERT_TRUE(t.start()); }},
        {"caller no longer valid", [](InlineReplacementFlowTest& t) { t.valid = false; }},
        {"destination not frontmost", [](InlineReplacementFlowTest& t) { t.host->frontmost = false; }},
        {"caret before the token",
         [](InlineReplacementFlowTest& t) {
             t.host->selection = {2, 0};
         }},
        {"caret after the token",
         [](InlineReplacementFlowTest& t) {
             t.host->selection = {10, 0};
         }},
        {"a selection, not a caret",
         [](InlineReplacementFlowTest& t) {
             t.host->selection = {3, 6};
         }},
        {"token not at its range", [](InlineReplacementFlowTest&) {}, u":smilf"_s},
        {"empty range", [](InlineReplacementFlowTest&) {}, u""_s, {3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InlineReplacementFlowTest& t = *this;
        t.flow = std::make_unique<Flow>(t.host);
        t.valid = true;
        t.host->frontmost = true;
        t.host->text = u"abc:smile tail"_s;
        t.host->selection = {9, 0};
        c.arrange(t);
        const qsizetype before = t.outcomes.size();
        EXPECT_FALSE(t.start(u"😃"_s, c.token, c.range));
        EXPECT_EQ(t.flow->lastFailure(), u"precheck"_s);
        EXPECT_EQ(t.flow->lastSteps(), u""_s);
        EXPECT_EQ(t.outcomes.size(), before);
        t.queue.runAll(10);
        t.outcomes.clear();
    }
    // Positions inside the token and at its end are accepted.
    for (int64_t caret : {4, 9}) {
        flow = std::make_unique<Flow>(host);
        host->selection = {caret, 0};
        EXPECT_TRUE(start()) << caret;
        runAll();
        host->text = u"abc:smile tail"_s;
    }
}

TEST_F(InlineReplacementFlowTest, FieldIgnoringTheRangeWriteIsSelectedWithOneShiftLeftPerCharacter)
{
    struct Case {
        QString text;
        QString token;
        TextRange range;
        int presses;
    };
    const Case cases[] = {
        {u"abc:smile"_s, u":smile"_s, {3, 6}, 6},
        {u"x：smi"_s, u"：smi"_s, {1, 4}, 4},                       // the full-width trigger is one press
        {u"x:e\u0301👍🏽"_s, u":e\u0301👍🏽"_s, {1, 7}, 3}, // combining mark and skin tone: one press each
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token.toStdString());
        flow = std::make_unique<Flow>(host);
        host->arrowPresses.clear();
        host->text = c.text;
        host->selection = {c.text.size(), 0};
        host->appliesRangeWrites = false;
        ASSERT_TRUE(start(u"😃"_s, c.token, c.range));
        runAll();
        EXPECT_EQ(host->arrowPresses, QList<int>{c.presses});
        EXPECT_EQ(flow->lastSteps(), u"arrows,paste"_s);
        EXPECT_EQ(host->text, c.text.left(c.range.location) + u"😃"_s);
        outcomes.clear();
    }
}

TEST_F(InlineReplacementFlowTest, SelectionThatNeverShowsFailsWithTheWriteResult)
{
    struct Case {
        const char* name;
        AXError result;
        int64_t caret;
        QString reason;
    };
    const Case cases[] = {
        {"write accepted, caret inside the token: no arrows", AXError::Success, 5, u"select-ax0"_s},
        {"no range value could be made", AXError::Failure, 5, u"select-ax-25200"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        flow = std::make_unique<Flow>(host);
        outcomes.clear();
        host->appliesRangeWrites = false;
        host->rangeWriteResult = c.result;
        host->selection = {c.caret, 0};
        ASSERT_TRUE(start());
        runAll();
        EXPECT_EQ(outcomes, QList<bool>{false});
        EXPECT_EQ(flow->lastFailure(), c.reason);
        EXPECT_TRUE(host->arrowPresses.isEmpty());
        // The clipboard may have been copied while the selection settled, never written.
        EXPECT_FALSE(host->calls.contains(u"writeClipboard"_s));
    }
}

TEST_F(InlineReplacementFlowTest, DroppedPasteWithCollapsedSelectionIsRetriedTwiceFromTheSameClipboard)
{
    host->paste = FakeReplacementHost::Paste::IgnoreAndCollapse;
    ASSERT_TRUE(start());
    runAll();
    EXPECT_EQ(outcomes, QList<bool>{false});
    EXPECT_EQ(flow->lastFailure(), u"verify-unchanged len14->14 range3+6 caret9+0 emoji-"_s);
    EXPECT_EQ(flow->lastSteps(), u"paste,retry,paste,retry,paste"_s);
    EXPECT_EQ(host->pastesDelivered, 3);
    EXPECT_EQ(host->calls.count(u"saveClipboard"_s), 1);
    EXPECT_EQ(host->calls.count(u"writeClipboard"_s), 1);
    EXPECT_TRUE(host->arrowPresses.isEmpty());
    EXPECT_EQ(host->clipboard, userClipboard());
}

TEST_F(InlineReplacementFlowTest, TokenStayingSelectedAfterThePasteIsNotRetried)
{
    host->paste = FakeReplacementHost::Paste::Ignore;
    ASSERT_TRUE(start());
    // The token stays selected and nothing changes: the paste may still be on its way until the window ends.
    queue.advance(0.06 + 0.05 * 29 + 0.001);
    EXPECT_TRUE(outcomes.isEmpty());
    queue.advance(0.05);
    EXPECT_EQ(outcomes, QList<bool>{false});
    EXPECT_EQ(flow->lastFailure(), u"verify-unchanged len14->14 range3+6 caret3+6 emoji-"_s);
    EXPECT_EQ(flow->lastSteps(), u"paste"_s);
    // The user's clipboard comes back 0.7 s after a failure, not before.
    EXPECT_EQ(host->restores, 0);
    queue.advance(0.69);
    EXPECT_EQ(host->restores, 0);
    queue.advance(0.02);
    EXPECT_EQ(host->clipboard, userClipboard());
}

// A destination busy taking the paste shows nothing for a while, the token still selected.
TEST_F(InlineReplacementFlowTest, APasteThatArrivesLateWhileTheTokenStaysSelectedIsConfirmed)
{
    for (const double late : {0.5, 1.0, 1.4}) {
        SCOPED_TRACE(late);
        host->text = u"abc:smile tail"_s;
        host->selection = {9, 0};
        host->clipboard = userClipboard();
        outcomes.clear();
        flow = std::make_unique<Flow>(host);
        host->pasteArrivesAfter = late;
        const int pastes = host->pastesDelivered;
        ASSERT_TRUE(start());
        runAll();
        EXPECT_EQ(outcomes, QList<bool>{true}) << flow->lastFailure().toStdString();
        EXPECT_EQ(host->text, u"abc😃 tail"_s);
        EXPECT_EQ(host->pastesDelivered, pastes + 1) << "pasted once";
        EXPECT_EQ(host->clipboard, userClipboard());
    }
    // The user typing meanwhile ends the wait at once.
    host->text = u"abc:smile tail"_s;
    host->selection = {9, 0};
    outcomes.clear();
    flow = std::make_unique<Flow>(host);
    host->pasteArrivesAfter = 1.0;
    ASSERT_TRUE(start());
    queue.advance(0.06 + 0.05 * 10 + 0.001);
    EXPECT_TRUE(outcomes.isEmpty());
    valid = false;
    queue.advance(0.05);
    EXPECT_EQ(outcomes, QList<bool>{false});
    EXPECT_EQ(flow->lastFailure(), u"interrupted"_s);
}

TEST_F(InlineReplacementFlowTest, ChromiumsMisreportedSelectionsStillSelectExactlyTheToken)
{
    // The field applies every write where it was asked, reports the caret exactly, but reads a
    // selection as Chromium does after emoji.
    struct Case {
        const char* name;
        QString text;
        TextRange range;
        QString steps;
        QList<int> arrows;
        const char* logged;
    };
    const Case cases[] = {
        {"read back shifted: the write is recognised where it reads",
         u"ab😃 :smile"_s,
         {5, 6},
         u"paste"_s,
         {},
         "selection-offsets-misreported"},
        {"read back as the unmoved caret: arrows from the token's end",
         u"ci 😃 😃 :smi"_s,
         {9, 4},
         u"arrows,paste"_s,
         {4},
         "selection-offsets-unreadable"},
        {"the same with the token right after the emoji",
         u"😃😃😃:smile"_s,
         {6, 6},
         u"arrows,paste"_s,
         {6},
         "selection-offsets-unreadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host = std::make_shared<FakeReplacementHost>(queue);
        host->chromiumOffsets = true;
        host->text = c.text;
        host->selection = {c.range.end(), 0};
        flow = std::make_unique<Flow>(host);
        outcomes.clear();
        CapturingLogSink logs;
        ASSERT_TRUE(start(u"😃"_s, c.text.mid(c.range.location, c.range.length), c.range));
        runAll();
        EXPECT_EQ(outcomes, QList<bool>{true}) << flow->lastFailure().toStdString();
        EXPECT_EQ(flow->lastSteps(), c.steps);
        EXPECT_EQ(host->arrowPresses, c.arrows);
        EXPECT_EQ(host->text, c.text.left(c.range.location) + u"😃"_s);
        EXPECT_EQ(host->selection, (TextRange{c.range.location + 2, 0}));
        EXPECT_TRUE(logs.lines().join(u'\n').contains(QLatin1String(c.logged)));
    }

    // Arrows that reach the field late are waited for while they keep arriving; arrows later still
    // fail the replacement, and when they land the token is deselected again.
    struct Late {
        double after;
        bool oneByOne;
        bool confirmed;
    };
    for (const Late late : {Late{0.4, false, true}, Late{0.4, true, true}, Late{1.0, false, false}}) {
        SCOPED_TRACE(late.after);
        host = std::make_shared<FakeReplacementHost>(queue);
        host->chromiumOffsets = true;
        host->arrowsArriveAfter = late.after;
        host->arrowsOneByOne = late.oneByOne;
        host->text = u"ci 😃 😃 :smi"_s;
        host->selection = {13, 0};
        flow = std::make_unique<Flow>(host);
        outcomes.clear();
        ASSERT_TRUE(start(u"😃"_s, u":smi"_s, {9, 4}));
        runAll();
        EXPECT_EQ(outcomes, QList<bool>{late.confirmed}) << flow->lastFailure().toStdString();
        EXPECT_EQ(host->text, late.confirmed ? u"ci 😃 😃 😃"_s : u"ci 😃 😃 :smi"_s);
        EXPECT_EQ(host->selection.length, 0);
        EXPECT_EQ(host->selection.location, host->text.size());
    }

    // A selection shifted any other way is not the token.
    host = std::make_shared<FakeReplacementHost>(queue);
    flow = std::make_unique<Flow>(host);
    host->text = u"ab😃 :smile"_s;
    host->selection = {11, 0};
    host->misreportedShift = 2;
    ASSERT_TRUE(start(u"😃"_s, u":smile"_s, {5, 6}));
    runAll();
    EXPECT_EQ(outcomes.last(), false);
    EXPECT_EQ(flow->lastFailure(), u"select-ax0"_s);
    EXPECT_EQ(host->text, u"ab😃 :smile"_s);
}

TEST(InlineReplacementRulesTest, ChromiumConvertsSelectionOffsetsToCodePointsTwice)
{
    using InlineReplacementRules::selectionAsChromiumReports;
    struct Case {
        QString text;
        TextRange selection;
        bool focusAtStart;
        TextRange reported;
    };
    // Measured in Chromium 156, the page's own selection being the written one.
    const Case cases[] = {
        {u"ci :smi"_s, {3, 4}, false, {3, 4}},
        {u"ci 😃 :hear"_s, {6, 5}, false, {5, 5}},
        {u"ci 😃 :smi"_s, {6, 4}, true, {5, 4}},
        {u"😃😃😃 ab :smi"_s, {10, 4}, false, {7, 4}},
        // An end converted into the middle of an emoji: only the caret, at the selection's focus.
        {u"ci 😃 😃 :smi"_s, {9, 4}, false, {13, 0}},
        {u"ci 😃 😃 :smi"_s, {9, 4}, true, {9, 0}},
        {u"😃😃😃😃 :smi"_s, {9, 4}, true, {9, 0}},
        // A caret is reported exactly.
        {u"ci 😃 😃 :smi"_s, {13, 0}, false, {13, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(selectionAsChromiumReports(c.text, c.selection, c.focusAtStart), c.reported);
    }
}

TEST_F(InlineReplacementFlowTest, AFailureNeverLeavesTheTokenSelected)
{
    struct Case {
        const char* name;
        std::function<void(FakeReplacementHost&)> arrange;
        QString reasonStart;
    };
    const Case cases[] = {
        {"the paste never arrives and the token stays selected",
         [](FakeReplacementHost& h) { h.paste = FakeReplacementHost::Paste::Ignore; }, u"verify-unchanged"_s},
        {"the same where selection offsets are misreported",
         [](FakeReplacementHost& h) {
             h.text = u"😃c:smile tail"_s;
             h.paste = FakeReplacementHost::Paste::Ignore;
             h.chromiumOffsets = true;
         },
         u"verify-unchanged"_s},
        {"the same where the selection cannot be read at all",
         [](FakeReplacementHost& h) {
             h.text = u"a😃:smile tail"_s;
             h.paste = FakeReplacementHost::Paste::Ignore;
             h.chromiumOffsets = true;
         },
         u"verify-unchanged"_s},
        {"the paste step finds the selection gone",
         [](FakeReplacementHost& h) {
             h.text = u"a😃:smile tail"_s;
             h.chromiumOffsets = true;
             h.arrowsLost = 2;
         },
         u"not-selected"_s},
        {"the clipboard cannot be copied", [](FakeReplacementHost& h) { h.saveFails = true; }, u"clipboard-read"_s},
        {"the paste cannot be delivered", [](FakeReplacementHost& h) { h.route = std::nullopt; }, u"paste-post"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host = std::make_shared<FakeReplacementHost>(queue);
        host->text = u"abc:smile tail"_s;
        host->selection = {9, 0};
        c.arrange(*host);
        const QString before = host->text;
        flow = std::make_unique<Flow>(host);
        outcomes.clear();
        ASSERT_TRUE(start());
        runAll();
        EXPECT_EQ(outcomes, QList<bool>{false});
        EXPECT_TRUE(flow->lastFailure().startsWith(c.reasonStart)) << flow->lastFailure().toStdString();
        EXPECT_EQ(host->text, before);
        EXPECT_EQ(host->selection, (TextRange{9, 0})) << "the caret is back at the token's end";
    }

    // A selection the user made meanwhile is theirs: it stays.
    host = std::make_shared<FakeReplacementHost>(queue);
    host->text = u"abc:smile tail"_s;
    host->selection = {9, 0};
    host->paste = FakeReplacementHost::Paste::Ignore;
    flow = std::make_unique<Flow>(host);
    ASSERT_TRUE(start());
    queue.advance(0.06 + 0.2);
    host->selection = {10, 4};
    runAll();
    EXPECT_EQ(host->selection, (TextRange{10, 4}));
}

// A field that shows letters late (a freshly started browser): the letters typed behind the token reach it
// after the commit's check. The token is read again before it is selected, and a selection of the shorter
// token is never left inside the grown one.
TEST_F(InlineReplacementFlowTest, AStaleTokenIsNeitherSelectedNorLeftSelected)
{
    struct Case {
        const char* name;
        double heldAfter;                                    // seconds until the user's keys are held
        std::function<void(FakeReplacementHost&)> meanwhile; // before the keys are held
        std::function<void(FakeReplacementHost&)> afterWrite;
        QString failure;
        bool selectionWritten;
        TextRange selection; // afterwards
    };
    const Case cases[] = {
        {"the letters show while the keys are not held yet",
         0.03,
         [](FakeReplacementHost& h) {
             h.text = u"abc:smiles tail"_s;
             h.selection = {10, 0};
         },
         {},
         u"token-changed"_s,
         false,
         {10, 0}},
        {"the letters show only once the token's selection is written",
         0,
         {},
         [](FakeReplacementHost& h) {
             h.text = u"abc:smiles tail"_s;
             h.afterRangeWrite = {};
         },
         u"select-ax0"_s,
         true,
         {10, 0}},
        {"two letters, the write selecting part of the token",
         0,
         {},
         [](FakeReplacementHost& h) {
             h.text = u"abc:smileys tail"_s;
             h.selection = {3, 2};
             h.afterRangeWrite = {};
         },
         u"select-ax0"_s,
         true,
         {11, 0}},
        {"the user's own edit elsewhere keeps its selection",
         0,
         {},
         [](FakeReplacementHost& h) {
             h.text = u"X abc:smile tail"_s;
             h.selection = {0, 1};
             h.afterRangeWrite = {};
         },
         u"select-ax0"_s,
         true,
         {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        host->calls.clear();
        outcomes.clear();
        host->afterRangeWrite = c.afterWrite ? [this, &c] { c.afterWrite(*host); } : std::function<void()>();
        const double startedAt = clock.uptime();
        if (c.meanwhile)
            queue.postAfter(c.heldAfter / 2, [this, &c] { c.meanwhile(*host); });
        ASSERT_TRUE(flow->replace(
            u":smile"_s, TextRange{3, 6}, u"😃"_s, host->pid, false, [] { return true; },
            [&] { return clock.uptime() - startedAt >= c.heldAfter - 1e-9; },
            [this](bool ok) { outcomes.append(ok); }));
        runAll();
        EXPECT_EQ(outcomes, QList<bool>{false});
        EXPECT_EQ(flow->lastFailure(), c.failure);
        EXPECT_EQ(host->calls.contains(u"setSelectedRange"_s), c.selectionWritten);
        EXPECT_EQ(host->selection, c.selection);
        EXPECT_FALSE(host->calls.contains(u"writeClipboard"_s));
    }
}

TEST_F(InlineReplacementFlowTest, UnconfirmedChangesAreNamedByWhatTheFieldShows)
{
    struct Case {
        const char* name;
        std::function<void(FakeReplacementHost&)> afterPaste; // runs at the first check
        QString reason;
    };
    const Case cases[] = {
        {"value in place, caret elsewhere",
         [](FakeReplacementHost& h) {
             h.selection = {0, 0};
         },
         u"verify-caret len14->10 range3+6 caret0+0 emoji3"_s},
        {"value away from the token",
         [](FakeReplacementHost& h) {
             h.text = u"😃abc tail"_s;
             h.selection = {2, 0};
         },
         u"verify-mismatch len14->10 range3+6 caret2+0 emoji0"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        ASSERT_TRUE(start());
        queue.advance(0.06 + 0.02); // pasted
        c.afterPaste(*host);
        host->paste = FakeReplacementHost::Paste::Ignore; // retries would change nothing
        runAll();
        EXPECT_EQ(flow->lastFailure(), c.reason);
        host->paste = FakeReplacementHost::Paste::Insert;
    }
}

// What Gecko shows of the pasted value: the field is right as it is, and nothing is changed in it.
TEST_F(InlineReplacementFlowTest, AValueGeckoShowsOddlyAfterThePasteStillConfirms)
{
    struct Case {
        const char* name;
        QString text;
        TextRange caret;
        std::optional<TextRange> caretLater; // where the caret is reported 0.8 s after the paste
        bool confirmed;
    };
    const Case cases[] = {
        // Its accessible text shows a U+FEFF after pasted emoji that the page's own value does not have.
        {"a U+FEFF after the value, the caret after it", u"abc😃\uFEFF tail"_s, {6, 0}, std::nullopt, true},
        {"anything else after the value is no placeholder", u"abc😃x tail"_s, {6, 0}, std::nullopt, false},
        // Busy building its accessible tree, it reports the caret late.
        {"the caret reported at the token's start for a while", u"abc😃 tail"_s, {3, 0}, TextRange{5, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        outcomes.clear();
        host->paste = FakeReplacementHost::Paste::Ignore;
        ASSERT_TRUE(start());
        queue.advance(0.06 + 0.02); // pasted, not yet checked
        host->text = c.text;
        host->selection = c.caret;
        if (c.caretLater)
            queue.postAfter(0.8, [this, later = *c.caretLater] { host->selection = later; });
        runAll();
        EXPECT_EQ(outcomes, QList<bool>{c.confirmed}) << flow->lastFailure().toStdString();
        EXPECT_EQ(host->text, c.text) << "nothing is changed in the field";
        if (c.confirmed) {
            EXPECT_EQ(host->clipboard, userClipboard()) << "given back at once";
        }
    }
}

// A browser building its accessible tree on first use leaves reads of the field unanswered for a while
// right after the selection is written or the arrows are posted: the flow asks again instead of failing.
TEST_F(InlineReplacementFlowTest, FieldThatStopsAnsweringAfterTheSelectionIsAskedAgain)
{
    struct Case {
        const char* name;
        bool appliesRangeWrites;
        int busyReads;
        bool confirmed;
        QString steps;
    };
    const Case cases[] = {
        {"after the write", true, 3, true, u"paste"_s},
        {"after the arrows", false, 3, true, u"arrows,paste"_s},
        {"for good: fails, the field as it was", true, 1000, false, u""_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        outcomes.clear();
        host->busyReads = 0;
        host->appliesRangeWrites = c.appliesRangeWrites;
        if (c.appliesRangeWrites)
            host->whileSaving = [&] { host->busyReads = c.busyReads; }; // read while the selection settles
        else
            host->whileSaving = {};
        const qsizetype arrowsBefore = host->arrowPresses.size();
        ASSERT_TRUE(start());
        if (!c.appliesRangeWrites) {
            // The write is ignored; the arrows go out at the first settle check's end.
            for (int i = 0; i < 200 && host->arrowPresses.size() == arrowsBefore; ++i)
                queue.advance(0.01);
            ASSERT_EQ(host->arrowPresses.size(), arrowsBefore + 1);
            host->busyReads = c.busyReads;
        }
        runAll();
        EXPECT_EQ(outcomes, QList<bool>{c.confirmed});
        if (c.confirmed) {
            EXPECT_EQ(flow->lastSteps(), c.steps);
            EXPECT_EQ(host->text, u"abc😃 tail"_s);
        } else {
            EXPECT_EQ(host->text, u"abc:smile tail"_s);
            EXPECT_FALSE(host->calls.contains(u"writeClipboard"_s));
        }
        host->whileSaving = {};
        host->busyReads = 0;
        host->calls.clear();
    }
}

TEST_F(InlineReplacementFlowTest, OnlyTheLastCheckMustReadTheField)
{
    // Busy with the paste for two checks, then confirmed.
    ASSERT_TRUE(start());
    queue.advance(0.06 + 0.02);
    host->busyReads = 2;
    runAll();
    EXPECT_EQ(outcomes, QList<bool>{true});

    // Busy through every check: the re-read after the last one waits it out, and the value is there.
    outcomes.clear();
    restart();
    ASSERT_TRUE(start());
    queue.advance(0.06 + 0.02);
    host->busyReads = 100;
    runAll();
    EXPECT_EQ(outcomes, QList<bool>{true});
    EXPECT_EQ(flow->lastFailure(), u""_s);
    EXPECT_EQ(host->calls.count(u"patientSnapshot"_s), 1);
    EXPECT_EQ(host->clipboard, userClipboard());
    outcomes = {true};

    // Gone from the front for good: unreadable when the checks end, with nothing written meanwhile.
    restart();
    host->paste = FakeReplacementHost::Paste::IgnoreAndCollapse;
    ASSERT_TRUE(start());
    queue.advance(0.06 + 0.02);
    host->frontmost = false;
    const QStringList before = host->calls;
    queue.advance(0.37); // the last check is due 0.46 s after the start
    EXPECT_EQ(outcomes.size(), 1);
    queue.advance(0.02);
    EXPECT_EQ(outcomes, (QList<bool>{true, false}));
    EXPECT_EQ(flow->lastFailure(), u"verify-unreadable"_s);
    EXPECT_EQ(host->calls, before + QStringList{u"patientSnapshot"_s}) << "one more read, nothing written";
}

TEST_F(InlineReplacementFlowTest, UserCopyDuringTheChecksIsKept)
{
    host->paste = FakeReplacementHost::Paste::IgnoreAndCollapse;
    ASSERT_TRUE(start());
    queue.advance(0.06 + 0.1);
    host->userCopies(u"their copy"_s);
    runAll();
    EXPECT_EQ(flow->lastFailure(), u"clipboard-changed"_s);
    EXPECT_EQ(host->clipboardText(), u"their copy"_s);
    EXPECT_EQ(host->restores, 0);
}

TEST_F(InlineReplacementFlowTest, ConfirmedReplacementLeavesANewerCopyAlone)
{
    ASSERT_TRUE(start());
    queue.advance(0.06 + 0.02); // pasted, not yet checked
    host->userCopies(u"their copy"_s);
    runAll();
    EXPECT_EQ(outcomes, QList<bool>{true});
    EXPECT_EQ(host->clipboardText(), u"their copy"_s);
    EXPECT_EQ(host->restores, 0);
}

TEST_F(InlineReplacementFlowTest, SecondReplacementWithinTheRestoreDelayReusesTheFirstBackup)
{
    host->paste = FakeReplacementHost::Paste::Ignore;
    ASSERT_TRUE(start());
    // The first fails once the token has stayed selected through the whole wait for its paste; its restore
    // is due 0.7 s later.
    queue.advance(0.06 + Flow::pendingPasteWindow + 0.001);
    ASSERT_EQ(outcomes, QList<bool>{false});
    ASSERT_EQ(host->clipboardText(), u"😃"_s);

    host->paste = FakeReplacementHost::Paste::Insert;
    host->selection = {9, 0};
    ASSERT_TRUE(start(u"🙂"_s));
    runAll();
    EXPECT_EQ(outcomes, (QList<bool>{false, true}));
    EXPECT_EQ(host->text, u"abc🙂 tail"_s);
    EXPECT_EQ(host->calls.count(u"saveClipboard"_s), 1);
    EXPECT_EQ(host->restores, 1);
    EXPECT_EQ(host->clipboard, userClipboard());
}

TEST_F(InlineReplacementFlowTest, ClipboardIsCopiedWhileTheSelectionSettlesAndGivenBackAsItWasAtThePaste)
{
    struct Case {
        const char* name;
        bool copyWhileSettling;
        int saves;
        QList<PasteboardItem> restored;
    };
    const QList<PasteboardItem> theirs{{{PasteboardType::String, "their copy"}}};
    const Case cases[] = {
        {"untouched: the early copy is used", false, 1, userClipboard()},
        {"a copy meanwhile: read again", true, 2, theirs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host = std::make_shared<FakeReplacementHost>(queue);
        host->text = u"abc:smile tail"_s;
        host->selection = {9, 0};
        flow = std::make_unique<Flow>(host);
        const double startedAt = clock.uptime();
        ASSERT_TRUE(start());
        // Read before the selection's settle wait ends.
        ASSERT_EQ(host->savedAt.size(), 1);
        EXPECT_EQ(host->savedAt.first(), startedAt);
        if (c.copyWhileSettling) {
            queue.advance(0.03);
            host->userCopies(u"their copy"_s);
        }
        runAll();
        EXPECT_EQ(outcomes.takeLast(), true);
        EXPECT_EQ(host->text, u"abc😃 tail"_s);
        EXPECT_EQ(host->savedAt.size(), c.saves);
        EXPECT_EQ(host->clipboard, c.restored);
    }
}

TEST_F(InlineReplacementFlowTest, ASlowClipboardCopyOverlapsTheSelectionsSettleWait)
{
    host->whileSaving = [this] { clock.advance(0.05); };
    const double startedAt = clock.uptime();
    ASSERT_TRUE(start());
    runAll();
    ASSERT_EQ(outcomes, QList<bool>{true});
    ASSERT_EQ(host->pastedAt.size(), 1);
    EXPECT_NEAR(host->pastedAt.first() - startedAt, Flow::selectionSettleDelay, 1e-9);
}

TEST_F(InlineReplacementFlowTest, TimingLogsEachStepsMillisecondsAndNoText)
{
    CapturingLogSink logs;
    flow->timeWith(&clock);
    ASSERT_TRUE(start());
    runAll();
    ASSERT_EQ(outcomes, QList<bool>{true});

    QStringList timings;
    for (const QString& line : logs.lines()) {
        if (line.contains(u"replacement-timing"_s))
            timings << line;
    }
    ASSERT_EQ(timings.size(), 1);
    // The fake answers at once: only the flow's own waits take time.
    EXPECT_TRUE(timings[0].endsWith(
        u"event=replacement-timing precheck=0.00 select-write=0.00 bundle=0.00 clipboard-save=0.00 settle=60.00 "
        "select-check=0.00 paste-checks=0.00 clipboard-save=0.00 clipboard-write=0.00 paste-route=0.00 ready=0.00 "
        "post=0.00 check-wait=50.00 check=0.00 clipboard-restore=0.00 total=110.00"_s))
        << timings[0].toStdString();
    double sum = 0;
    for (const auto& [step, milliseconds] : flow->lastTiming().fields()) {
        if (step != u"total"_s)
            sum += milliseconds.toDouble();
    }
    EXPECT_DOUBLE_EQ(sum, 110.0);
}

TEST_F(InlineReplacementFlowTest, ClipboardFailures)
{
    struct Case {
        const char* name;
        std::function<void(FakeReplacementHost&)> arrange;
        QString reason;
        int writes;
        int restoresAtOnce;
    };
    const Case cases[] = {
        {"backup cannot be read", [](FakeReplacementHost& h) { h.saveFails = true; }, u"clipboard-read"_s, 0, 0},
        {"write fails: backup restored at once", [](FakeReplacementHost& h) { h.writeFails = true; },
         u"clipboard-write"_s, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = std::make_shared<FakeReplacementHost>(queue);
        h->text = u"abc:smile tail"_s;
        h->selection = {9, 0};
        c.arrange(*h);
        Flow f(h);
        QList<bool> done;
        ASSERT_TRUE(f.replace(
            u":smile"_s, {3, 6}, u"😃"_s, h->pid, false, [] { return true; }, [&](bool ok) { done.append(ok); }));
        queue.advance(0.061);
        EXPECT_EQ(done, QList<bool>{false});
        EXPECT_EQ(f.lastFailure(), c.reason);
        EXPECT_EQ(h->calls.count(u"writeClipboard"_s), c.writes);
        EXPECT_EQ(h->restores, c.restoresAtOnce);
        EXPECT_FALSE(h->calls.contains(u"postPaste"_s));
        runAll();
        EXPECT_EQ(h->restores, c.restoresAtOnce);
        EXPECT_EQ(h->clipboard, userClipboard());
    }
}

TEST_F(InlineReplacementFlowTest, PasteNotDeliveredFailsAndRestoresLater)
{
    host->route = std::nullopt;
    ASSERT_TRUE(start());
    queue.advance(0.061);
    EXPECT_EQ(flow->lastFailure(), u"paste-post"_s);
    EXPECT_EQ(host->clipboardText(), u"😃"_s);
    runAll();
    EXPECT_EQ(host->clipboard, userClipboard());
}

TEST_F(InlineReplacementFlowTest, PendingRestoreRunsAtOnceWhenAsked)
{
    host->route = std::nullopt;
    ASSERT_TRUE(start());
    queue.advance(0.061);
    ASSERT_TRUE(flow->holdsClipboard());
    flow->restorePendingClipboard();
    EXPECT_EQ(host->clipboard, userClipboard());
    EXPECT_EQ(host->restores, 1);
    runAll(); // the delayed restore finds nothing left to do
    EXPECT_EQ(host->restores, 1);

    // Someone copied meanwhile: their copy stays.
    flow = std::make_unique<Flow>(host);
    host->selection = {9, 0};
    ASSERT_TRUE(start());
    queue.advance(0.061);
    host->userCopies(u"their copy"_s);
    flow->restorePendingClipboard();
    EXPECT_EQ(host->clipboardText(), u"their copy"_s);
    EXPECT_FALSE(flow->holdsClipboard());
}

TEST_F(InlineReplacementFlowTest, DelayedRestoreOutlivesTheFlow)
{
    host->route = std::nullopt;
    ASSERT_TRUE(start());
    queue.advance(0.061);
    flow.reset();
    runAll();
    EXPECT_EQ(host->clipboard, userClipboard());
}

TEST_F(InlineReplacementFlowTest, StepsOfAFlowThatIsGoneDoNothing)
{
    ASSERT_TRUE(start());
    flow.reset();
    runAll();
    EXPECT_TRUE(outcomes.isEmpty());
    EXPECT_EQ(host->text, u"abc:smile tail"_s);
    EXPECT_FALSE(host->calls.contains(u"writeClipboard"_s));
}

TEST_F(InlineReplacementFlowTest, CallerTurningInvalidInterrupts)
{
    ASSERT_TRUE(start());
    valid = false;
    runAll();
    EXPECT_EQ(flow->lastFailure(), u"interrupted"_s);
    EXPECT_FALSE(host->calls.contains(u"writeClipboard"_s));
}

// The token is selected only once the user's keys are held: a key typed meanwhile would replace it.
TEST_F(InlineReplacementFlowTest, TheTokenIsSelectedOnlyOnceTheUsersKeysAreHeld)
{
    struct Case {
        const char* name;
        double heldAfter; // seconds until the keys are held; none: never
        double invalidAfter;
        QString failure; // empty: confirmed
    };
    const Case cases[] = {
        {"held at once", 0, -1, u""_s},
        {"held a moment later", 0.03, -1, u""_s},
        {"a key is seen while waiting", -1, 0.02, u"interrupted"_s},
        {"never held", -1, -1, u"keys-not-held"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host->text = u"abc:smile tail"_s;
        host->selection = {9, 0};
        host->calls.clear();
        outcomes.clear();
        valid = true;
        flow = std::make_unique<Flow>(host);
        int waitsTold = 0;
        flow->onAwaitingHeldKeys = [&] { ++waitsTold; };
        const double startedAt = clock.uptime();
        const auto reached = [&](double after) { return after >= 0 && clock.uptime() - startedAt >= after - 1e-9; };
        std::optional<double> selectedAfter;
        ASSERT_TRUE(flow->replace(
            u":smile"_s, TextRange{3, 6}, u"😃"_s, host->pid, false, [&] { return valid && !reached(c.invalidAfter); },
            [&] {
                const bool held = reached(c.heldAfter);
                if (held && !selectedAfter)
                    selectedAfter = clock.uptime() - startedAt;
                return held;
            },
            [this](bool ok) { outcomes.append(ok); }));
        // Nothing is selected while the keys are not held.
        const auto selected = [&] { return host->calls.contains(u"setSelectedRange"_s); };
        if (c.heldAfter != 0) {
            EXPECT_FALSE(selected());
        }
        EXPECT_EQ(flow->awaitsHeldKeys(), c.heldAfter != 0) << "others can see it wait";
        EXPECT_EQ(waitsTold, c.heldAfter != 0 ? 1 : 0) << "and are told as it starts";
        runAll();
        EXPECT_FALSE(flow->awaitsHeldKeys());
        EXPECT_EQ(outcomes, QList<bool>{c.failure.isEmpty()});
        EXPECT_EQ(flow->lastFailure(), c.failure);
        if (c.failure.isEmpty()) {
            EXPECT_EQ(host->text, u"abc😃 tail"_s);
            ASSERT_TRUE(selectedAfter);
            EXPECT_LT(*selectedAfter, c.heldAfter + 2 * Flow::keysHeldInterval);
        } else {
            EXPECT_FALSE(selected()) << "nothing was selected";
            EXPECT_EQ(host->text, u"abc:smile tail"_s);
            EXPECT_EQ(host->selection, (TextRange{9, 0}));
            EXPECT_FALSE(host->calls.contains(u"writeClipboard"_s));
        }
        if (c.failure == u"keys-not-held"_s) {
            EXPECT_NEAR(clock.uptime() - startedAt, Flow::keysHeldWindow, 0.01);
        }
    }
}

TEST_F(InlineReplacementFlowTest, DirectWriteLeavesThePasteboardAlone)
{
    host->settable = true;
    const int64_t count = host->changeCount;
    ASSERT_TRUE(start(u"😃"_s, u":smile"_s, {3, 6}, true));
    runAll();
    EXPECT_EQ(outcomes, QList<bool>{true});
    EXPECT_EQ(flow->lastSteps(), u"selected-text"_s);
    EXPECT_EQ(host->text, u"abc😃 tail"_s);
    EXPECT_EQ(host->changeCount, count);
    EXPECT_FALSE(host->calls.contains(u"saveClipboard"_s));
}

TEST_F(InlineReplacementFlowTest, UnconfirmedDirectWriteIsNotFollowedByAPaste)
{
    host->settable = true;
    host->appliesDirectWrites = false;
    ASSERT_TRUE(start(u"😃"_s, u":smile"_s, {3, 6}, true));
    runAll();
    EXPECT_EQ(outcomes, QList<bool>{false});
    EXPECT_EQ(flow->lastFailure(), u"direct-verify-unchanged len14->14 range3+6 caret3+6 emoji-"_s);
    EXPECT_FALSE(host->calls.contains(u"postPaste"_s));
    EXPECT_FALSE(host->calls.contains(u"writeClipboard"_s));

    // Not settable: the paste route, even though the direct write was preferred.
    flow = std::make_unique<Flow>(host);
    host->settable = false;
    host->selection = {9, 0};
    ASSERT_TRUE(start(u"😃"_s, u":smile"_s, {3, 6}, true));
    runAll();
    EXPECT_EQ(flow->lastSteps(), u"paste"_s);
}

TEST(InlineReplacementRulesTest, MatchesExactlyOneReplacementOfTheToken)
{
    struct Case {
        const char* name;
        QString before;
        QString after;
        bool matches;
    };
    const QString zwsp = u"\u200B"_s, bom = u"\uFEFF"_s;
    const Case cases[] = {
        {"plain replacement", u"abc:smile tail"_s, u"abc😃 tail"_s, true},
        {"at the start", u":smile"_s, u"😃"_s, true},
        {"zero-width space added away from the token", u"abc:smile tail"_s, u"abc😃 ta"_s + zwsp + u"il"_s, true},
        {"BOM removed away from the token", bom + u"abc:smile tail"_s, u"abc😃 tail"_s, true},
        {"placeholder added next to the value", u"abc:smile"_s, u"abc😃"_s + zwsp, true},
        {"token left in place", u"abc:smile tail"_s, u"abc:smile tail"_s, false},
        {"value inserted, token kept", u"abc:smile"_s, u"abc😃:smile"_s, false},
        {"value also elsewhere, the rest unchanged", u"😃 a:smile"_s, u"😃 a😃"_s, true},
        {"value found elsewhere while other text changed", u"😃 a:smile"_s, u"😃 b😃"_s, false},
        {"other text changed as well", u"abc:smile tail"_s, u"abd😃 tail"_s, false},
        {"before shorter than the token", u":sm"_s, u"😃"_s, false},
        {"repeated tokens: the one that changed", u":smile :smile"_s, u":smile 😃"_s, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Flow::matchesReplacement(c.before, c.after, u":smile"_s, u"😃"_s), c.matches) << c.name;
    }
}

TEST(InlineReplacementPolicyTest, DirectWriteOnlyWithAnInputMethodAndNoComposition)
{
    struct Case {
        bool marked;
        bool layout;
        std::optional<QString> bundle;
        bool expected;
    };
    const Case cases[] = {
        {true, false, u"org.example"_s, false},
        {false, true, u"org.example"_s, false},
        {false, false, std::nullopt, true},
        {false, false, u"com.google.Chrome"_s, false},
        {false, false, u"com.google.Chrome.canary"_s, false},
        {false, false, u"jp.naver.line.mac"_s, false},
        {false, false, u"org.example"_s, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InlineReplacementPolicy::prefersSelectedTextReplacement(c.marked, c.layout, c.bundle), c.expected)
            << c.marked << c.layout << c.bundle.value_or(u"nil"_s).toStdString();
    }
    EXPECT_TRUE(InlineReplacementPolicy::isChrome(u"com.google.Chrome"_s));
    EXPECT_TRUE(InlineReplacementPolicy::isChrome(u"com.google.Chrome.beta"_s));
    EXPECT_FALSE(InlineReplacementPolicy::isChrome(u"com.google.Chromeium"_s));
    EXPECT_FALSE(InlineReplacementPolicy::isChrome(std::nullopt));
}

} // namespace
