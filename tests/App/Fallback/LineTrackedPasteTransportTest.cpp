// The tracked-paste transport and LINE's context policy on the simulated
// desktop: Backspaces and a paste under their checks, and the user's
// clipboard, which comes back once the destination has read the value.
#include "App/Fallback/LineTrackedPasteTransport.h"
#include "FallbackTransportTestSupport.h"

#include <thread>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

using Transport = LineTrackedPasteTransport;
using Outcome = Transport::Outcome;
using Reason = Transport::Reason;
using Phase = Transport::Phase;
using Result = Transport::Result;
using UnifiedTransport = UnifiedInputState::Transport;

class LineTrackedPasteTransportTest : public FallbackTransportTest {
protected:
    void SetUp() override
    {
        // Posted keys arrive before the poster's report of them (both due at once, in order).
        world.sim.keyboard().setPostedEventLatency(0);
        openLine(u"ok :smi"_s);
        transport = std::make_unique<Transport>(
            Transport::Environment{&world.queue, world.platform->facilities().eventPoster, &world.sim.system()});
        transport->onPhase = [this](Phase phase, int downs) { phases.append({phase, downs}); };
    }

    void openLine(const QString& text, SimTextField::Options options = {})
    {
        openDestination(text, options, LineTrackedContextPolicy::lineBundleIdentifier);
        setUserClipboard();
    }

    UnifiedInputState::Request tracked(const QString& literal = u":smi"_s, const QString& value = u"😃"_s)
    {
        return request(literal, value, UnifiedTransport::LineTrackedPaste);
    }

    // Captures, then runs; the result lands in `result`.
    void start(const UnifiedInputState::Request& r,
               Transport::Operation operation = Transport::Operation::TrackedReplacement,
               std::function<bool()> isValid = {})
    {
        auto prepared = transport->capture(world.sim.pasteboard());
        ASSERT_TRUE(prepared.has_value());
        startWith(r, *prepared, operation, std::move(isValid));
    }
    void startWith(const UnifiedInputState::Request& r, const Transport::Prepared& prepared,
                   Transport::Operation operation = Transport::Operation::TrackedReplacement,
                   std::function<bool()> isValid = {})
    {
        result.reset();
        phases.clear();
        makeMutations();
        Transport::RunOptions options;
        options.operation = operation;
        options.valid = isValid ? std::move(isValid) : [v = valid] { return v->load(); };
        options.interrupted = [] { return false; };
        options.finalValid = [v = valid] { return v->load(); };
        transport->run(r, world.sim.pasteboard(), prepared, mutations, options, [this](const Result& done) {
            result = done;
            finishedAt = world.clock.uptime();
        });
    }
    bool finish(double seconds = 3.0)
    {
        return drive([this] { return result.has_value(); }, seconds);
    }

    std::unique_ptr<Transport> transport;
    std::optional<Result> result;
    double finishedAt = 0;
    QList<std::pair<Phase, int>> phases;
};

TEST_F(LineTrackedPasteTransportTest, TheTokenIsErasedAndTheValuePastedThenTheClipboardComesBackOnceRead)
{
    const double startedAt = world.clock.uptime();
    start(tracked());
    ASSERT_TRUE(finish());
    EXPECT_EQ(*result, (Result{Outcome::Confirmed, Reason::Posted, 4, true}));
    EXPECT_EQ(editor.field->text(), u"ok 😃"_s);
    EXPECT_EQ(editor.field->lastPasted(), u"😃"_s);
    EXPECT_TRUE(clipboardIsTheUsers()) << "given back as soon as the destination read the value";
    EXPECT_FALSE(transport->hasPendingRestore());
    EXPECT_LT(finishedAt - startedAt, 0.2) << "confirmed at the read, not after a fixed delay";
    const QList<std::pair<Phase, int>> expected{{Phase::Deleting, 0},
                                                {Phase::WaitingForPaste, 4},
                                                {Phase::WritingClipboard, 4},
                                                {Phase::PostingPaste, 4},
                                                {Phase::Finished, 4}};
    EXPECT_EQ(phases, expected);
    EXPECT_FALSE(transport->isActive());
}

TEST_F(LineTrackedPasteTransportTest, RefusalsBeforeTheFirstKeyLeaveDestinationAndClipboardAlone)
{
    struct Case {
        const char* name;
        std::function<UnifiedInputState::Request()> request;
        Transport::Operation operation;
        bool competingWrite;
        Reason reason;
    };
    const Case cases[] = {
        {"a token of 41 characters", [this] { return tracked(u":"_s + QString(40, u'a')); },
         Transport::Operation::TrackedReplacement, false, Reason::InvalidContext},
        {"a native value of 257 units",
         [this] { return request(u":smi"_s, QString(257, u'a'), UnifiedTransport::LineNativeQuery); },
         Transport::Operation::NativePaste, false, Reason::InvalidContext},
        {"a native paste for a tracked destination", [this] { return tracked(); }, Transport::Operation::NativePaste,
         false, Reason::InvalidContext},
        {"an unsafe value", [this] { return tracked(u":smi"_s, u"a\nb"_s); }, Transport::Operation::TrackedReplacement,
         false, Reason::InvalidContext},
        {"an expired request",
         [this] {
             auto r = tracked();
             r.deadline = world.clock.uptime() - 0.01;
             return r;
         },
         Transport::Operation::TrackedReplacement, false, Reason::Expired},
        {"another application's write before the first Backspace", [this] { return tracked(); },
         Transport::Operation::TrackedReplacement, true, Reason::ClipboardCompetition},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openLine(u"ok :smi"_s);
        auto prepared = transport->capture(world.sim.pasteboard());
        ASSERT_TRUE(prepared.has_value());
        if (c.competingWrite)
            world.sim.pasteboard().writeForeign(userItems());
        startWith(c.request(), *prepared, c.operation);
        ASSERT_TRUE(finish());
        EXPECT_EQ(*result, (Result{Outcome::CancelledBeforeMutation, c.reason, 0, false}));
        EXPECT_EQ(postedKeyDowns(), 0);
        EXPECT_EQ(editor.field->text(), u"ok :smi"_s);
        EXPECT_TRUE(clipboardIsTheUsers());
        EXPECT_EQ(world.sim.pasteboard().writeCount(), 0) << "the clipboard was never written";
    }
}

TEST_F(LineTrackedPasteTransportTest, ADestinationLostAfterThreeOfFiveBackspacesIsAPartialMutation)
{
    openLine(u"x :abcd"_s);
    start(tracked(u":abcd"_s), Transport::Operation::TrackedReplacement,
          [this] { return editor.field->text().size() > 4; });
    ASSERT_TRUE(finish());
    EXPECT_EQ(*result, (Result{Outcome::PartialMutation, Reason::InvalidContext, 3, false}));
    EXPECT_EQ(editor.field->text(), u"x :a"_s);
    EXPECT_TRUE(clipboardIsTheUsers());
}

TEST_F(LineTrackedPasteTransportTest, ANativePastePostsNoBackspaceAndWaitsForTheDestinationsRead)
{
    struct Case {
        const char* name;
        SimTextField::PasteBehavior paste;
        double pasteDelay;
        Outcome outcome;
    };
    const Case cases[] = {
        {"read at once", SimTextField::PasteBehavior::Insert, 0, Outcome::Confirmed},
        {"read 0.05 s later", SimTextField::PasteBehavior::Insert, 0.05, Outcome::Confirmed},
        {"never read", SimTextField::PasteBehavior::Ignore, 0, Outcome::PostedUnverified},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimTextField::Options options;
        options.paste = c.paste;
        options.pasteDelay = c.pasteDelay;
        openLine(u"ok "_s, options);
        const double startedAt = world.clock.uptime();
        start(request(u":smi"_s, u"😃"_s, UnifiedTransport::LineNativeQuery), Transport::Operation::NativePaste);
        ASSERT_TRUE(finish());
        EXPECT_EQ(*result, (Result{c.outcome, Reason::Posted, 0, true}));
        EXPECT_EQ(phases.value(1), (std::pair<Phase, int>{Phase::WaitingForPaste, 0}));
        const double pastedAt = startedAt + Transport::pasteDelay;
        if (c.outcome == Outcome::Confirmed) {
            EXPECT_NEAR(finishedAt, pastedAt + c.pasteDelay, 0.02);
            EXPECT_TRUE(clipboardIsTheUsers());
            EXPECT_EQ(editor.field->text(), u"ok 😃"_s);
        } else {
            EXPECT_NEAR(finishedAt, pastedAt + Transport::confirmationWindow, 0.02);
            EXPECT_EQ(world.sim.pasteboard().contentString(), u"😃"_s) << "unread: the value stays for now";
            driveFor(pastedAt + Transport::restoreDeadline - world.clock.uptime() - 0.05);
            EXPECT_EQ(world.sim.pasteboard().contentString(), u"😃"_s);
            driveFor(0.1);
            EXPECT_TRUE(clipboardIsTheUsers()) << "5 s after the write it comes back, read or not";
        }
    }
}

TEST_F(LineTrackedPasteTransportTest, ASlowDestinationStillPastesTheValueNotTheUsersClipboard)
{
    SimTextField::Options options;
    options.pasteDelay = 1.2;
    openLine(u"ok :smi"_s, options);
    start(tracked());
    ASSERT_TRUE(finish());
    EXPECT_EQ(result->outcome, Outcome::PostedUnverified);
    EXPECT_EQ(editor.field->text(), u"ok "_s);
    ASSERT_TRUE(drive([this] { return editor.field->lastPasted().has_value(); }, 1.0));
    EXPECT_EQ(editor.field->lastPasted(), u"😃"_s);
    EXPECT_EQ(editor.field->text(), u"ok 😃"_s);
    driveFor(0.05);
    EXPECT_TRUE(clipboardIsTheUsers()) << "given back right after that read";
}

TEST_F(LineTrackedPasteTransportTest, ASecondCaptureTakesTheSavedClipboardOverAndItsReleaseGivesItBack)
{
    SimTextField::Options options;
    options.paste = SimTextField::PasteBehavior::Ignore;
    openLine(u"ok :smi"_s, options);
    start(tracked());
    ASSERT_TRUE(finish());
    ASSERT_EQ(result->outcome, Outcome::PostedUnverified);

    auto second = transport->capture(world.sim.pasteboard());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->original.items, userItems()) << "the user's, not the value still on the clipboard";
    EXPECT_TRUE(second->suspendedRestore.has_value());
    EXPECT_EQ(second->baseline, world.sim.pasteboard().changeCount());
    driveFor(Transport::restoreDeadline);
    EXPECT_EQ(world.sim.pasteboard().contentString(), u"😃"_s) << "the first run's restore was taken over";
    transport->release(*second);
    EXPECT_TRUE(clipboardIsTheUsers());
    EXPECT_FALSE(transport->hasPendingRestore());

    // Released after another application wrote: nothing is given back, nothing stays pending.
    openLine(u"ok :smi"_s, options);
    start(tracked());
    ASSERT_TRUE(finish());
    auto third = transport->capture(world.sim.pasteboard());
    ASSERT_TRUE(third.has_value());
    world.sim.pasteboard().writeForeignString(u"theirs"_s);
    transport->release(*third);
    EXPECT_EQ(world.sim.pasteboard().contentString(), u"theirs"_s);
    EXPECT_FALSE(transport->hasPendingRestore());
}

TEST_F(LineTrackedPasteTransportTest, ACaptureFindsTheUsersClipboardThroughTheHookWhileTheValueIsUnread)
{
    struct Unhook {
        ~Unhook() { UnifiedLiteralTransport::lineClipboardOriginalIfOwned() = nullptr; }
    } unhook;
    UnifiedLiteralTransport::lineClipboardOriginalIfOwned() = [this](Pasteboard& board, int64_t generation) {
        return transport->originalSnapshotIfOwned(board, generation);
    };
    SimTextField::Options options;
    options.paste = SimTextField::PasteBehavior::Ignore;
    openLine(u"ok :smi"_s, options);
    start(tracked());
    ASSERT_TRUE(finish());
    ASSERT_EQ(world.sim.pasteboard().contentString(), u"😃"_s);

    auto image = UnifiedLiteralTransport::ClipboardImage::capture(world.sim.pasteboard());
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->items, userItems()) << "the user's clipboard, not the value waiting to be pasted";
    EXPECT_EQ(image->generation, world.sim.pasteboard().changeCount());

    world.sim.pasteboard().writeForeignString(u"theirs"_s);
    image = UnifiedLiteralTransport::ClipboardImage::capture(world.sim.pasteboard());
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->items.size(), 1) << "another write is read as it is";
}

TEST_F(LineTrackedPasteTransportTest, ARunWhileAnotherIsActiveIsBusy)
{
    start(tracked());
    auto other = transport->capture(world.sim.pasteboard());
    EXPECT_FALSE(other.has_value()) << "nothing is captured while a run is active";
    std::optional<Result> busy;
    auto running = mutations;
    transport->run(tracked(), world.sim.pasteboard(), Transport::Prepared{}, makeMutations(), {},
                   [&](const Result& r) { busy = r; });
    mutations = running;
    ASSERT_TRUE(busy.has_value());
    EXPECT_EQ(*busy, (Result{Outcome::CancelledBeforeMutation, Reason::Busy, 0, false}));
    ASSERT_TRUE(finish());
    EXPECT_EQ(result->outcome, Outcome::Confirmed);
}

// LINE's context.

class LineTrackedContextPolicyTest : public FallbackTransportTest {
protected:
    void SetUp() override { openDestination(QString(), {}, LineTrackedContextPolicy::lineBundleIdentifier); }
    void windows(const QList<WindowInfo>& list) { world.sim.system().setOnScreenWindows(list); }
    int32_t line() const { return editor.app->pid(); }
};

TEST_F(LineTrackedContextPolicyTest, TheFrontmostOrdinaryWindowMustBeTheFrontProcesss)
{
    const int32_t other = line() + 1;
    struct Case {
        const char* name;
        QList<WindowInfo> list;
        std::optional<uint32_t> excluding;
        std::optional<uint32_t> window;
    };
    const Case cases[] = {
        {"LINE in front", {{7, line(), 0, 1, {}}, {8, other, 0, 1, {}}}, std::nullopt, 7u},
        {"another process in front", {{8, other, 0, 1, {}}, {7, line(), 0, 1, {}}}, std::nullopt, std::nullopt},
        {"a floating window above LINE", {{9, other, 3, 1, {}}, {7, line(), 0, 1, {}}}, std::nullopt, 7u},
        {"the program's own panel left out", {{5, other, 0, 1, {}}, {7, line(), 0, 1, {}}}, 5u, 7u},
        {"window number 0", {{0, line(), 0, 1, {}}}, std::nullopt, std::nullopt},
        {"no ordinary window", {{9, line(), 20, 1, {}}}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        windows(c.list);
        EXPECT_EQ(LineTrackedContextPolicy::currentWindow(*world.platform, line(), c.excluding), c.window);
    }
    world.sim.system().setOnScreenWindows(std::nullopt);
    EXPECT_EQ(LineTrackedContextPolicy::currentWindow(*world.platform, line()), std::nullopt);
}

TEST_F(LineTrackedContextPolicyTest, TheIdentityIsLinesWindowAndSourceOnlyWithoutSecureInput)
{
    windows({{7, line(), 0, 1, {}}});
    EXPECT_EQ(LineTrackedContextPolicy::currentIdentity(*world.platform),
              (LineTrackedContextPolicy::Identity{line(), 7, SimSystem::usLayout}));
    world.sim.setSecureEventInput(true);
    EXPECT_EQ(LineTrackedContextPolicy::currentIdentity(*world.platform), std::nullopt);
    world.sim.setSecureEventInput(false);
    const auto notes = world.sim.openTextEditor(QString(), u"org.example.Notes"_s);
    world.queue.runUntilIdle();
    windows({{7, notes.app->pid(), 0, 1, {}}});
    EXPECT_EQ(LineTrackedContextPolicy::currentIdentity(*world.platform), std::nullopt) << "LINE is not in front";
}

TEST_F(LineTrackedContextPolicyTest, AMainQueueQuestionIsAnsweredOrCountsAsFalseAtTheDeadline)
{
    std::optional<bool> answered;
    std::atomic<bool> asked{false};
    std::thread asker([&] {
        answered = LineTrackedContextPolicy::evaluateOnMainQueue(
            world.queue, [&asked] { return asked = true; }, world.clock.uptime() + 5.0);
    });
    EXPECT_TRUE(world.settle([&] { return asked.load(); }, 5.0)); // the main queue runs the question
    asker.join();
    EXPECT_EQ(answered, true);

    // Nobody turns the main queue: no answer by the deadline is false, and the late turn does nothing.
    bool ran = false;
    std::thread waiter([&] {
        answered = LineTrackedContextPolicy::evaluateOnMainQueue(
            world.queue, [&ran] { return ran = true; }, world.clock.uptime() + 0.05);
    });
    waiter.join();
    EXPECT_EQ(answered, false);
    world.queue.runUntilIdle();
    EXPECT_FALSE(ran);
}

TEST(LineTrackedPasteTransportText, OutcomesAndReasonsKeepTheirStoredNames)
{
    EXPECT_EQ(toString(Outcome::PostedUnverified), u"postedUnverified"_s);
    EXPECT_EQ(toString(Reason::ClipboardCompetition), u"clipboardCompetition"_s);
    EXPECT_EQ(toString(Phase::WaitingForPaste), u"waitingForPaste"_s);
}

} // namespace
} // namespace pictokey::testing
