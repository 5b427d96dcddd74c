// The literal-receipt transport and the clipboard image on the simulated
// desktop: the receipts, every way a run ends, and the user's clipboard after
// each of them.
#include "App/Fallback/UnifiedLiteralTransport.h"
#include "FallbackTransportTestSupport.h"

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

using Transport = UnifiedLiteralTransport;
using Outcome = Transport::Outcome;
using Phase = Transport::Phase;
using Image = Transport::ClipboardImage;

// The clipboard image.

class ClipboardImageTest : public FallbackTransportTest {
protected:
    void TearDown() override { Transport::lineClipboardOriginalIfOwned() = nullptr; }
    SimPasteboard& board() { return world.sim.pasteboard(); }
};

TEST_F(ClipboardImageTest, CapturesEveryTypeInOrderAndRestoresOnlyOverTheProgramsOwnWrite)
{
    setUserClipboard();
    const auto image = Image::capture(board());
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->items, userItems());
    EXPECT_EQ(image->generation, board().changeCount());
    EXPECT_EQ(image->boardName, board().name());

    const int64_t own = *board().setString(u"value"_s);
    image->restore(board(), own);
    EXPECT_TRUE(clipboardIsTheUsers());

    // Another application wrote after the program's write: its content stays.
    const int64_t ours = *board().setString(u"value"_s);
    board().writeForeignString(u"theirs"_s);
    image->restore(board(), ours);
    EXPECT_EQ(board().contentString(), u"theirs"_s);
}

TEST_F(ClipboardImageTest, AnEmptyClipboardCapturesAndRestoresEmpty)
{
    board().writeForeign({});
    const auto image = Image::capture(board());
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(image->items.isEmpty());
    const int64_t own = *board().setString(u"value"_s);
    image->restore(board(), own);
    EXPECT_TRUE(board().contents().isEmpty());
}

TEST_F(ClipboardImageTest, WhatCannotBeCapturedWholeIsNotCapturedAtAll)
{
    const qsizetype limit = Image::byteLimit;
    struct Case {
        const char* name;
        std::function<void(SimPasteboard&)> arrange;
        bool captured;
    };
    const Case cases[] = {
        {"exactly 64 MiB",
         [limit](SimPasteboard& b) {
             b.writeForeign({PasteboardItem{{PasteboardType::String, QByteArray(limit - 10, 'a')}},
                             PasteboardItem{{PasteboardType::PNG, QByteArray(10, 'b')}}});
         },
         true},
        {"one byte more",
         [limit](SimPasteboard& b) {
             b.writeForeign({PasteboardItem{{PasteboardType::String, QByteArray(limit - 10, 'a')}},
                             PasteboardItem{{PasteboardType::PNG, QByteArray(11, 'b')}}});
         },
         false},
        {"a promised type that cannot be read",
         [this](SimPasteboard& b) { b.writeForeign(userItems(), {PasteboardType::PNG}); }, false},
        {"a write between the reads",
         [this](SimPasteboard& b) {
             b.writeForeign(userItems());
             b.scheduleForeignWrite(1, {PasteboardItem{{PasteboardType::String, QByteArrayLiteral("other")}}});
         },
         false},
        {"access denied", [](SimPasteboard& b) { b.setAccessBehavior(Pasteboard::AccessBehavior::AlwaysDeny); }, false},
        {"no item list", [](SimPasteboard& b) { b.setItemListUnavailable(true); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(board());
        EXPECT_EQ(Image::capture(board()).has_value(), c.captured);
        board().setAccessBehavior(Pasteboard::AccessBehavior::Default);
        board().setItemListUnavailable(false);
        board().writeForeign({});
    }
}

TEST_F(ClipboardImageTest, TheHookGivesTheSavedClipboardOnlyForTheSameBoardStillUnchanged)
{
    setUserClipboard();
    const int64_t ours = *board().setString(u"the pasted value"_s);
    Image saved{ours, board().name(), userItems()};
    Transport::lineClipboardOriginalIfOwned() = [&saved](Pasteboard&, int64_t generation) -> std::optional<Image> {
        return generation == saved.generation ? std::optional(saved) : std::nullopt;
    };
    auto image = Image::capture(board());
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->items, userItems()) << "the user's clipboard, not the pasted value";
    EXPECT_EQ(image->generation, board().changeCount());

    saved.boardName = u"another board"_s;
    image = Image::capture(board());
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->items.size(), 1);
    EXPECT_EQ(board().contentString(), u"the pasted value"_s);
}

TEST_F(ClipboardImageTest, TheSelectionIsSavedWithTheClipboardAndGivenBackOnlyWhenItMoved)
{
    SimPasteboard& selection = world.sim.selection();
    struct Case {
        const char* name;
        QList<PasteboardItem> users; // what the user had selected
        bool taken;                  // a selection the program made took it since
        QList<PasteboardItem> after;
    };
    const QList<PasteboardItem> chosen{PasteboardItem{{PasteboardType::String, QByteArrayLiteral("chosen words")}}};
    const QList<PasteboardItem> token{PasteboardItem{{PasteboardType::String, QByteArrayLiteral(":smi")}}};
    const Case cases[] = {
        {"the user's selection taken by the token", chosen, true, chosen},
        {"nothing selected before, the token since", {}, true, {}},
        {"left alone", chosen, false, chosen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUserClipboard();
        selection.writeForeign(c.users);
        const auto image = Image::capture(board());
        ASSERT_TRUE(image.has_value());
        ASSERT_TRUE(image->selection.has_value());
        EXPECT_EQ(image->selection->items, c.users);
        EXPECT_EQ(image->items, userItems()) << "the clipboard is captured as before";
        if (c.taken)
            selection.writeForeign(token);
        const int64_t before = selection.changeCount();
        image->restoreSelection(board());
        EXPECT_EQ(selection.contents(), c.after);
        EXPECT_EQ(selection.changeCount() != before, c.taken) << "written only when it moved";
    }

    // The selection is read within what the clipboard leaves of the limit; past it the clipboard is
    // still captured, without the selection.
    board().writeForeign({PasteboardItem{{PasteboardType::String, QByteArray(Image::byteLimit - 4, 'a')}}});
    selection.writeForeign(chosen);
    const auto large = Image::capture(board());
    ASSERT_TRUE(large.has_value());
    EXPECT_FALSE(large->selection.has_value());
}

// The transport.

class UnifiedLiteralTransportTest : public FallbackTransportTest {
protected:
    void SetUp() override
    {
        openDestination(u"ok :smi"_s);
        setUserClipboard();
        transport = std::make_unique<Transport>(Transport::Environment{&world.queue, &world.sim.system()});
        transport->onLostText = [this](const QString& text) { lost.append(text); };
        transport->onMovedText = [this](const QString& text) { moved.append(text); };
    }

    struct Finished {
        bool confirmed = false;
        bool recovery = false;
    };
    // Starts a run on a new poster; the completion lands in `finished`.
    void start(const UnifiedInputState::Request& r, Transport::RunOptions options = {},
               const std::function<void(Transport::Driver&)>& adjust = {})
    {
        makeMutations();
        runOn(mutations, r, std::move(options), adjust);
    }
    void runOn(const std::shared_ptr<UnifiedEventMutations>& poster, const UnifiedInputState::Request& r,
               Transport::RunOptions options = {}, const std::function<void(Transport::Driver&)>& adjust = {})
    {
        finished.reset();
        if (!options.valid)
            options.valid = [v = valid] { return v->load(); };
        if (!options.interrupted)
            options.interrupted = [this] { return interrupted(); };
        Transport::Driver driver = Transport::Driver::serial(poster);
        if (adjust)
            adjust(driver);
        transport->run(r, world.sim.pasteboard(), driver, std::move(options), [this](bool confirmed, bool recovery) {
            finished = Finished{confirmed, recovery};
        });
    }
    bool finish(double seconds = 3.0)
    {
        return drive([this] { return finished.has_value(); }, seconds);
    }
    Transport::Diagnostic diagnostic() const { return transport->lastDiagnostic().value_or(Transport::Diagnostic()); }
    // A run into an editor whose cut takes its whole text, not the selected token.
    void runWhereTheCutTakesTheWholeLine()
    {
        SimTextField::Options options;
        options.cutWholeText = true;
        openDestination(u"ok :smi"_s, options);
        setUserClipboard();
        start(request(u":smi"_s, u"😃"_s));
        ASSERT_TRUE(finish());
    }

    std::unique_ptr<Transport> transport;
    std::optional<Finished> finished;
    std::function<bool()> interrupted = [] { return false; };
    QStringList lost;
    QStringList moved; // the destination's text a cut took beyond the token
};

TEST_F(UnifiedLiteralTransportTest, TheTokenBecomesTheValueProvenByThreeReceiptsAndTheClipboardComesBack)
{
    start(request(u":smi"_s, u"😃"_s));
    ASSERT_TRUE(finish());
    EXPECT_TRUE(finished->confirmed);
    EXPECT_FALSE(finished->recovery);
    EXPECT_EQ(editor.field->text(), u"ok 😃"_s);
    driveFor(0.01); // the clean-up's Right Arrow lands
    EXPECT_EQ(editor.field->selection(), (TextRange{5, 0})) << "the selection collapsed after the value";
    EXPECT_TRUE(clipboardIsTheUsers());
    const Transport::Diagnostic d = diagnostic();
    EXPECT_EQ(d.outcome, Outcome::Confirmed);
    EXPECT_EQ(d.phase, Phase::UnicodeReceipt);
    EXPECT_EQ(d.literalCharacterCount, 4);
    EXPECT_TRUE(d.selectionIssued);
    EXPECT_TRUE(d.cutIssued);
    EXPECT_EQ(d.copiedCharacterCount, 2);
    EXPECT_EQ(d.sourceFamily, Transport::SourceFamily::Other);
    EXPECT_FALSE(transport->isActive());
    EXPECT_TRUE(lost.isEmpty());
}

TEST_F(UnifiedLiteralTransportTest, PreflightRefusalsPostNothingAndLeaveTheClipboard)
{
    struct Case {
        const char* name;
        std::function<void(UnifiedInputState::Request&, Transport::RunOptions&)> arrange;
        Outcome outcome;
    };
    const Case cases[] = {
        {"no copy key", [](auto&, Transport::RunOptions& o) { o.copyKey = [] { return std::optional<uint16_t>(); }; },
         Outcome::CommandLayoutUnavailable},
        {"an invalid destination", [](auto&, Transport::RunOptions& o) { o.valid = [] { return false; }; },
         Outcome::InvalidDestination},
        {"an expired request",
         [this](UnifiedInputState::Request& r, auto&) { r.deadline = world.clock.uptime() - 0.001; },
         Outcome::ExpiredBeforeStart},
        {"a clipboard image of an older count",
         [this](auto&, Transport::RunOptions& o) {
             o.prepared = Image{world.sim.pasteboard().changeCount() - 1, world.sim.pasteboard().name(), userItems()};
         },
         Outcome::ClipboardUnavailable},
        {"ZingIME without a b key",
         [](UnifiedInputState::Request& r, Transport::RunOptions& o) {
             r.view.context.source = u"tw.zingime.inputmethod.ZingIME.Bopomofo"_s;
             o.preparationKeys = [] { return std::optional<std::pair<uint16_t, uint16_t>>(); };
         },
         Outcome::CompositionLayoutUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = request(u":smi"_s, u"😃"_s);
        Transport::RunOptions options;
        c.arrange(r, options);
        start(r, std::move(options));
        ASSERT_TRUE(finished.has_value()) << "a refusal completes before run returns";
        EXPECT_FALSE(finished->confirmed);
        EXPECT_FALSE(finished->recovery);
        EXPECT_EQ(diagnostic().outcome, c.outcome);
        EXPECT_EQ(diagnostic().phase, Phase::Preflight);
        driveFor(0.1);
        EXPECT_EQ(postedKeyDowns(), 0);
        EXPECT_EQ(editor.field->text(), u"ok :smi"_s);
        EXPECT_TRUE(clipboardIsTheUsers());
    }
}

TEST_F(UnifiedLiteralTransportTest, ASecondRunWhileOneIsActiveIsBusyAndDisturbsNothing)
{
    start(request(u":smi"_s, u"😃"_s));
    auto first = mutations;
    std::optional<Finished> second;
    transport->run(request(u":smi"_s, u"😃"_s), world.sim.pasteboard(), Transport::Driver::serial(makeMutations()), {},
                   [&](bool c, bool r) {
                       second = Finished{c, r};
                   });
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->confirmed);
    EXPECT_FALSE(second->recovery);
    EXPECT_EQ(diagnostic().outcome, Outcome::Busy);
    mutations = first;
    ASSERT_TRUE(finish());
    EXPECT_TRUE(finished->confirmed);
    EXPECT_EQ(editor.field->text(), u"ok 😃"_s);
}

TEST_F(UnifiedLiteralTransportTest, AZingImeDestinationIsPreparedBeforeTheSelection)
{
    start(request(u":smi"_s, u"😃"_s, UnifiedInputState::Transport::LiteralReceipt,
                  u"tw.zingime.inputmethod.ZingIME.Bopomofo"_s));
    ASSERT_TRUE(finish());
    EXPECT_TRUE(finished->confirmed);
    EXPECT_TRUE(diagnostic().preparationApplied);
    EXPECT_EQ(diagnostic().sourceFamily, Transport::SourceFamily::Zing);
    const auto keys = editor.field->receivedKeys();
    ASSERT_GE(keys.size(), 2);
    EXPECT_EQ(keys[0].keyCode, KeyCode::B);
    EXPECT_EQ(keys[0].flags & EventFlag::Control, EventFlag::Control);
    EXPECT_EQ(keys[1].keyCode, KeyCode::F);
}

TEST_F(UnifiedLiteralTransportTest, TheKeysAreFoundWhereverTheLayoutPutsThem)
{
    auto& sources = world.sim.system();
    EXPECT_EQ(Transport::layoutKey(sources, u'c', ModifierKeyState::Command), KeyCode::C);
    EXPECT_EQ(Transport::layoutKey(sources, u'C', ModifierKeyState::Command), KeyCode::C);
    ASSERT_TRUE(sources.selectInputSource(SimSystem::dvorakLayout));
    EXPECT_EQ(Transport::layoutKey(sources, u'c', ModifierKeyState::Command), KeyCode::I);
    EXPECT_EQ(Transport::layoutKey(sources, u'x', ModifierKeyState::Command), KeyCode::B);
    EXPECT_EQ(Transport::layoutKey(sources, u'é', 0), std::nullopt);
    world.queue.runUntilIdle();

    // Under Dvorak the chords still copy and cut.
    start(request(u":smi"_s, u"😃"_s));
    ASSERT_TRUE(finish());
    EXPECT_TRUE(finished->confirmed);
    EXPECT_EQ(editor.field->text(), u"ok 😃"_s);
    EXPECT_TRUE(clipboardIsTheUsers());
}

TEST_F(UnifiedLiteralTransportTest, AChangeBetweenTheTwoReadsOfAReceiptEndsTheRunAndKeepsTheOtherWrite)
{
    start(request(u":smi"_s, u"😃"_s));
    // The next data read is the receipt's: another application writes right after it.
    world.sim.pasteboard().scheduleForeignWrite(1, {PasteboardItem{{PasteboardType::String, QByteArrayLiteral("x")}}});
    ASSERT_TRUE(finish());
    EXPECT_FALSE(finished->confirmed);
    EXPECT_EQ(diagnostic().outcome, Outcome::ClipboardChangedDuringRead);
    EXPECT_EQ(world.sim.pasteboard().contentString(), u"x"_s);
    EXPECT_EQ(editor.field->text(), u"ok :smi"_s);
    driveFor(0.01);
    EXPECT_EQ(editor.field->selection().length, 0) << "the poster's clean-up collapsed its selection";
}

TEST_F(UnifiedLiteralTransportTest, AWriteAfterTheFinalReceiptStays)
{
    // The run ends right after the final receipt was read: another application writes then.
    start(request(u":smi"_s, u"😃"_s), {}, [this](Transport::Driver& driver) {
        driver.cancel = [this, inner = driver.cancel] {
            inner();
            world.sim.pasteboard().writeForeignString(u"theirs"_s);
        };
    });
    ASSERT_TRUE(finish());
    EXPECT_TRUE(finished->confirmed);
    EXPECT_EQ(editor.field->text(), u"ok 😃"_s);
    EXPECT_EQ(world.sim.pasteboard().contentString(), u"theirs"_s);
}

// Word processors that serve their copies with NULs after the text: the receipts still match.
TEST_F(UnifiedLiteralTransportTest, CopiesServedWithATrailingNulAreTheirText)
{
    SimTextField::Options options;
    options.copyTrailingNul = true;
    openDestination(u"ok :smi"_s, options);
    setUserClipboard();
    start(request(u":smi"_s, u"😃"_s));
    ASSERT_TRUE(finish());
    EXPECT_TRUE(finished->confirmed) << toString(diagnostic().outcome).toStdString();
    EXPECT_EQ(diagnostic().copiedCharacterCount, 2);
    EXPECT_EQ(editor.field->text(), u"ok 😃"_s);
    driveFor(0.01);
    EXPECT_EQ(editor.field->selection(), (TextRange{5, 0}));
    EXPECT_TRUE(clipboardIsTheUsers());
}

// Wherever a run ends, the caret stands after the token (or after the value once it is typed), also in
// an editor whose Right Arrow over a selection moves one from the caret rather than to the selection's end;
// and a token that was cut without a confirmed value is offered back.
TEST_F(UnifiedLiteralTransportTest, EveryEndLeavesTheCaretAfterTheTokenOrTheValueAndACutTokenIsNeverLost)
{
    struct Case {
        const char* name;
        bool copyWholeText;                                // the token's copy is not the token
        std::function<bool(const QString&)> interruptWhen; // the user typed once the text reads so
        QString text;
        int64_t caret;
        Outcome outcome;
        QStringList lost;
    };
    const Case cases[] = {
        {"a copy that is not the token", true, {}, u"ok :smi"_s, 7, Outcome::LiteralMismatch, {}},
        {"interrupted while the token is selected",
         false,
         [](const QString&) { return true; },
         u"ok :smi"_s,
         7,
         Outcome::Interrupted,
         {}},
        {"interrupted once the value is typed",
         false,
         [](const QString& text) { return text.contains(u"^_^"_s); },
         u"ok ^_^"_s,
         6,
         Outcome::Interrupted,
         {u":smi"_s}},
        {"confirmed", false, {}, u"ok ^_^"_s, 6, Outcome::Confirmed, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimTextField::Options options;
        options.rightArrowFromCaret = true;
        options.copyWholeText = c.copyWholeText;
        openDestination(u"ok :smi"_s, options);
        setUserClipboard();
        lost.clear();
        // Only once a Shift+Left has gone out.
        interrupted = [this, when = c.interruptWhen] {
            return when && editor.field->selection().length > 0 && when(editor.field->text());
        };
        start(request(u":smi"_s, u"^_^"_s));
        ASSERT_TRUE(finish());
        driveFor(0.05); // the clean-up has landed
        EXPECT_EQ(diagnostic().outcome, c.outcome);
        EXPECT_EQ(editor.field->text(), c.text);
        EXPECT_EQ(editor.field->selection(), (TextRange{c.caret, 0}));
        EXPECT_EQ(lost, c.lost);
        EXPECT_TRUE(clipboardIsTheUsers());
    }
    interrupted = [] { return false; };
}

// The selection (PRIMARY) the token's and the value's selections took comes back, however the run ends.
TEST_F(UnifiedLiteralTransportTest, TheUsersSelectionComesBackAfterEveryEnd)
{
    const QList<PasteboardItem> chosen{PasteboardItem{{PasteboardType::String, QByteArrayLiteral("chosen words")}}};
    struct Case {
        const char* name;
        bool copyWholeText;
        bool interruptOnceSelected;
        Outcome outcome;
    };
    const Case cases[] = {
        {"confirmed", false, false, Outcome::Confirmed},
        {"a copy that is not the token", true, false, Outcome::LiteralMismatch},
        {"interrupted while the token is selected", false, true, Outcome::Interrupted},
    };
    SimPasteboard& selection = world.sim.selection();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimTextField::Options options;
        options.copyWholeText = c.copyWholeText;
        openDestination(u"ok :smi"_s, options);
        setUserClipboard();
        selection.writeForeign(chosen); // selected in another window
        const int64_t before = selection.changeCount();
        interrupted = [this, c] { return c.interruptOnceSelected && editor.field->selection().length > 0; };
        start(request(u":smi"_s, u"^_^"_s));
        ASSERT_TRUE(finish());
        driveFor(1.1); // the clean-up's selections have landed, and the watch is over
        EXPECT_EQ(diagnostic().outcome, c.outcome);
        EXPECT_GT(selection.changeCount(), before + 1) << "the destination took it, and it was given back";
        EXPECT_EQ(selection.contents(), chosen);
        EXPECT_TRUE(clipboardIsTheUsers());
    }
    interrupted = [] { return false; };
}

// The clipboard after every end: what the destination copied or cut is the program's write.

TEST_F(UnifiedLiteralTransportTest, ACopyOfSomethingElseThanTheTokenIsRestoredOver)
{
    struct Case {
        const char* name;
        QString text;
        bool wholeText;
        bool queryOnly;
    };
    const Case cases[] = {
        {"only the query (the trigger never reached the field)", u"smi"_s, false, true},
        {"the whole line (nothing was selected)", u"ok :smi"_s, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimTextField::Options options;
        options.copyWholeText = c.wholeText;
        openDestination(c.text, options);
        setUserClipboard();
        start(request(u":smi"_s, u"😃"_s));
        ASSERT_TRUE(finish());
        EXPECT_FALSE(finished->confirmed);
        EXPECT_FALSE(finished->recovery);
        EXPECT_EQ(diagnostic().outcome, Outcome::LiteralMismatch);
        EXPECT_EQ(diagnostic().copyEqualsQueryWithoutTrigger, c.queryOnly);
        EXPECT_TRUE(clipboardIsTheUsers());
        EXPECT_EQ(editor.field->text(), c.text);
        EXPECT_FALSE(transport->hasPendingRestore());
    }
}

// A destination that does not read its keys for a while (stopped, busy) runs the held chords once it
// wakes, long after the run ended: their copy or cut is restored over until the destination answers again,
// and the user's clipboard is offered meanwhile.
TEST_F(UnifiedLiteralTransportTest, ChordsHeldByTheDestinationAreRestoredOverWheneverTheyLand)
{
    struct Case {
        const char* name;
        bool heldFromTheCut; // the token's copy was read, the destination stalls before the cut
        double lateBy;       // after the end of the run
        QString fieldAfter;
        bool recovery;
        QStringList lost;
    };
    const Case cases[] = {
        {"the copy, 0.5 s late", false, 0.5, u"ok :smi"_s, false, {}},
        {"the copy, 1.5 s late", false, 1.5, u"ok :smi"_s, false, {}},
        {"the copy, 5 s late", false, 5.0, u"ok :smi"_s, false, {}},
        {"the cut, 0.5 s late", true, 0.5, u"ok "_s, true, {u":smi"_s}},
        {"the cut, 1.5 s late", true, 1.5, u"ok "_s, true, {u":smi"_s}},
        {"the cut, 5 s late", true, 5.0, u"ok "_s, true, {u":smi"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openDestination(u"ok :smi"_s);
        setUserClipboard();
        lost.clear();
        QList<Image> offered;
        transport->onClipboardOffered = [&](const Image& image) { offered.append(image); };
        const double latency = UnifiedInputState::requestWindow + c.lateBy;
        if (!c.heldFromTheCut)
            world.sim.keyboard().setPostedEventLatency(latency);
        start(request(u":smi"_s, u"😃"_s), {}, [&](Transport::Driver& driver) {
            if (c.heldFromTheCut)
                driver.cut = [cut = driver.cut, this, latency](uint16_t code, EventFlags flags, int32_t pid) {
                    world.sim.keyboard().setPostedEventLatency(latency);
                    return cut(code, flags, pid);
                };
        });
        ASSERT_TRUE(finish());
        EXPECT_FALSE(finished->confirmed);
        EXPECT_EQ(finished->recovery, c.recovery);
        EXPECT_EQ(diagnostic().outcome, c.heldFromTheCut ? Outcome::CutReceiptTimeout : Outcome::LiteralCopyTimeout);
        EXPECT_TRUE(transport->isWatchingLateChords());
        EXPECT_FALSE(transport->isActive()) << "the next delivery need not wait";
        ASSERT_EQ(offered.size(), 1);
        EXPECT_EQ(offered.front().items, userClipboardItems());
        EXPECT_EQ(lost, c.lost) << "a cut still held may take the token";
        EXPECT_TRUE(clipboardIsTheUsers());
        driveFor(c.lateBy + 0.2); // the held chords have run
        EXPECT_EQ(editor.field->text(), c.fieldAfter);
        EXPECT_TRUE(clipboardIsTheUsers()) << "the held chord's copy is never taken for the user's";
        const auto image = Image::capture(world.sim.pasteboard());
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->items, userClipboardItems());
        transport->settleNow();
        world.sim.keyboard().setPostedEventLatency(0.001);
    }
    transport->onClipboardOffered = [](const Image&) {};
}

TEST_F(UnifiedLiteralTransportTest, WhileChordsAreHeldOnlyWhatTheirSelectionCoversIsTheirs)
{
    struct Case {
        const char* name;
        QString written;    // by someone else while the destination is stopped
        bool answeredFirst; // the destination answered a query (and the grace passed) before
        bool restored;
    };
    const Case cases[] = {
        {"the token", u":smi"_s, false, true},
        {"a part of the token", u"mi"_s, false, true},
        {"longer than the selection", u"ok :smi"_s, false, false},
        {"on two lines", u"a\nb"_s, false, false},
        {"the token after the destination answered", u":smi"_s, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openDestination(u"ok :smi"_s);
        setUserClipboard();
        world.sim.keyboard().setPostedEventLatency(60); // the destination never runs them here
        start(request(u":smi"_s, u"😃"_s));
        ASSERT_TRUE(finish());
        ASSERT_TRUE(transport->isWatchingLateChords());
        if (c.answeredFirst) {
            transport->destinationAnswered(editor.app->pid() + 1); // another application: nothing ends
            driveFor(Transport::lateAnswerGrace + 0.1);
            EXPECT_TRUE(transport->isWatchingLateChords());
            transport->destinationAnswered(editor.app->pid());
            driveFor(Transport::lateAnswerGrace + 0.1);
            EXPECT_FALSE(transport->isWatchingLateChords());
        }
        world.sim.pasteboard().writeForeignString(c.written);
        driveFor(0.05);
        if (c.restored)
            EXPECT_TRUE(clipboardIsTheUsers());
        else
            EXPECT_EQ(world.sim.pasteboard().contentString(), c.written);
        transport->settleNow();
        EXPECT_FALSE(transport->isWatchingLateChords());
        world.sim.keyboard().setPostedEventLatency(0.001);
    }
}

TEST_F(UnifiedLiteralTransportTest, AWatchForHeldChordsEndsAtItsLimit)
{
    world.sim.keyboard().setPostedEventLatency(60);
    start(request(u":smi"_s, u"😃"_s));
    ASSERT_TRUE(finish());
    ASSERT_TRUE(transport->isWatchingLateChords());
    driveFor(Transport::lateWatchLimit + 0.1);
    EXPECT_FALSE(transport->isWatchingLateChords());
    world.sim.keyboard().setPostedEventLatency(0.001);
}

TEST_F(UnifiedLiteralTransportTest, NothingPostsAfterAnEnd)
{
    // The poster's queue is held until after the deadline ended the run.
    auto held = makeMutations();
    auto release = std::make_shared<Semaphore>(0);
    held->replayNativeTail({KeyEvent{}}, [release] { return !release->waitFor(10.0); }, {});
    mutations.reset(); // drive() must not wait on the held queue
    runOn(held, request(u":smi"_s, u"😃"_s));
    world.queue.advance(UnifiedInputState::requestWindow + 0.01);
    EXPECT_FALSE(finished.has_value()) << "the end waits for what was queued";
    release->signal();
    mutations = held;
    ASSERT_TRUE(finish());
    EXPECT_EQ(diagnostic().outcome, Outcome::LiteralCopyTimeout);
    EXPECT_EQ(postedKeyDowns(), 0);
    EXPECT_EQ(editor.field->text(), u"ok :smi"_s);
    EXPECT_TRUE(clipboardIsTheUsers());
}

TEST_F(UnifiedLiteralTransportTest, ACutTokenNeverReplacedGivesTheClipboardBackAndReportsTheToken)
{
    // The user types once the token is cut: the run stops before the value goes out.
    interrupted = [this] { return !editor.field->text().contains(u":smi"_s); };
    start(request(u":smi"_s, u"😃"_s));
    ASSERT_TRUE(finish());
    EXPECT_FALSE(finished->confirmed);
    EXPECT_TRUE(finished->recovery);
    EXPECT_EQ(diagnostic().outcome, Outcome::Interrupted);
    EXPECT_EQ(editor.field->text(), u"ok "_s);
    EXPECT_TRUE(clipboardIsTheUsers());
    EXPECT_EQ(lost, QStringList{u":smi"_s});
    EXPECT_FALSE(transport->hasPendingRestore());
}

TEST_F(UnifiedLiteralTransportTest, ACutOfOtherTextStaysOnTheClipboardAndTheUsersWaitsForARequest)
{
    runWhereTheCutTakesTheWholeLine();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(diagnostic().outcome, Outcome::CutReceiptMismatch);
    EXPECT_TRUE(finished->recovery);
    EXPECT_EQ(world.sim.pasteboard().contentString(), u"ok :smi"_s) << "for the user to paste back";
    EXPECT_TRUE(lost.isEmpty());
    EXPECT_EQ(moved, QStringList{u"ok :smi"_s}) << "and reported, the clipboard may be overwritten";
    ASSERT_TRUE(transport->hasPendingRestore());
    // A new run waits for the recovery; the restore on request gives the user's clipboard back.
    start(request(u":smi"_s, u"😃"_s));
    EXPECT_EQ(diagnostic().outcome, Outcome::PendingClipboardRecovery);
    EXPECT_TRUE(transport->restorePendingClipboard());
    EXPECT_TRUE(clipboardIsTheUsers());
    EXPECT_FALSE(transport->restorePendingClipboard());
}

TEST_F(UnifiedLiteralTransportTest, APendingRestoreDoesNotApplyOverAnotherApplicationsWrite)
{
    runWhereTheCutTakesTheWholeLine();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(transport->hasPendingRestore());
    world.sim.pasteboard().writeForeignString(u"theirs"_s);
    EXPECT_FALSE(transport->restorePendingClipboard());
    EXPECT_TRUE(transport->hasPendingRestore());
    EXPECT_EQ(world.sim.pasteboard().contentString(), u"theirs"_s);
}

TEST(UnifiedLiteralTransportDriver, TheUnicodePosterTakesAtMost1024Units)
{
    SimWorld world;
    auto editor = world.sim.openTextEditor(QString());
    auto& poster = *world.platform->facilities().eventPoster;
    EXPECT_FALSE(Transport::Driver::postUnicode(poster, QString(1025, u'a'), editor.app->pid()));
    EXPECT_TRUE(Transport::Driver::postUnicode(poster, QString(1024, u'b'), editor.app->pid()));
    world.queue.advance(0.01);
    EXPECT_EQ(editor.field->text(), QString(1024, u'b'));
}

TEST(UnifiedLiteralTransportText, DiagnosticsAndOutcomesKeepTheirStoredNames)
{
    EXPECT_EQ(toString(Outcome::PendingClipboardRecovery), u"pendingClipboardRecovery"_s);
    EXPECT_EQ(toString(Outcome::UnicodeReceiptTimeout), u"unicodeReceiptTimeout"_s);
    EXPECT_EQ(toString(Phase::UnicodeReceipt), u"unicodeReceipt"_s);
    Transport::Diagnostic d;
    d.outcome = Outcome::LiteralMismatch;
    EXPECT_TRUE(d.logLine().startsWith(u"phase=preflight outcome=literalMismatch elapsed_ms=0"_s))
        << d.logLine().toStdString();
}

} // namespace
} // namespace pictokey::testing
