// The fallback path's bridge onto the keyboard monitor's tap thread, on the
// simulated desktop's tap thread and the virtual clock: posted work, the
// one-shot replies and their time-outs, the admission of a delivery, the
// recovery text, and what happens once the tap session has ended.
#include "App/Fallback/UnifiedEventMutations.h"
#include "App/Fallback/UnifiedInputTap.h"
#include "KeyboardMonitorTestSupport.h"

#include <thread>

namespace pictokey::testing {
namespace {

using Context = UnifiedInputState::Context;
using ViewState = UnifiedInputState::ViewState;
using Request = UnifiedInputState::Request;
using Candidate = LineOwnedComposition::Candidate;
using Drain = LineNativeQueryCapture::Drain;

// Every answer a completion received, so a test can tell "once" from "twice".
template <typename T> struct Answers {
    QList<T> values;
    std::function<void(T)> callback()
    {
        return [this](T value) { values.append(value); };
    }
};

// The virtual clock, except that it can stop the tap thread inside its next
// reading, so that a test can let the main queue's timers win a race there.
class GatedClock final : public Clock {
public:
    explicit GatedClock(const ManualClock& base) : base_(base), mainThread_(std::this_thread::get_id()) { }
    double uptime() const override
    {
        if (std::this_thread::get_id() != mainThread_ && armed_.exchange(false)) {
            entered_.signal();
            released_.waitFor(10.0);
        }
        return base_.uptime();
    }
    int64_t uptimeNanoseconds() const override { return base_.uptimeNanoseconds(); }
    double wallSeconds() const override { return base_.wallSeconds(); }

    // The next reading off the test's thread waits until release().
    void arm() { armed_ = true; }
    bool waitUntilEntered() { return entered_.waitFor(5.0); }
    void release() { released_.signal(); }

private:
    const ManualClock& base_;
    const std::thread::id mainThread_;
    mutable std::atomic<bool> armed_{false};
    mutable Semaphore entered_;
    mutable Semaphore released_;
};

class KeyboardMonitorBridge : public KeyboardMonitorTest {
protected:
    void SetUp() override
    {
        KeyboardMonitorTest::SetUp();
        auto env = environment();
        env.clock = &clock;
        env.tapFactory = taps.make(world.platform->eventTaps(), SimDesktop::ownPid);
        monitor = KeyboardMonitor::create(env);
        monitor->onStateChanged = [this] { ++stateChanges; };
        monitor->onUnifiedState = [this](const std::optional<ViewState>& view, const std::optional<Request>& request) {
            states.append({view, request});
        };
        monitor->onUnifiedRecovery = [this](const QString& text) { recoveries.append(text); };
    }
    void TearDown() override
    {
        releaseTap();
        clock.release();
        KeyboardMonitorTest::TearDown();
    }

    Context destination(double lifetime = 100) const
    {
        Context c;
        c.pid = editor.app->pid();
        c.window = QUuid::createUuid();
        c.source = QStringLiteral("com.apple.keylayout.US");
        c.focus = QUuid::createUuid();
        c.expires = world.clock.uptime() + lifetime;
        c.focusKnown = true;
        return c;
    }
    static ViewState shownView(const Context& c)
    {
        return ViewState{QUuid::createUuid(),
                         1,
                         c,
                         QStringLiteral(":smi"),
                         0,
                         {Candidate{QStringLiteral("grin"), QStringLiteral("😀"), QStringLiteral("grin")},
                          Candidate{QStringLiteral("smile"), QStringLiteral("😃"), QStringLiteral("smile")}}};
    }
    // The tap follows a destination and shows a query there (as its key handling would).
    ViewState showQuery()
    {
        const Context c = destination();
        monitor->pollUnified(c, TriggerSet());
        ViewState view = shownView(c);
        EXPECT_TRUE(onTap([view](UnifiedInputTap& tap) {
            tap.state.revision = view.revision;
            tap.state.view = view;
        }));
        return view;
    }
    // The panel showed the view and the user chose its first row: the request the tap made.
    std::optional<Request> choose(const ViewState& view)
    {
        monitor->acknowledgeUnified(view);
        monitor->chooseUnified(0, view);
        EXPECT_TRUE(onTap([](UnifiedInputTap&) {}));
        world.queue.runUntilIdle();
        return states.isEmpty() ? std::nullopt : states.last().second;
    }
    static std::shared_ptr<UnifiedEventMutations> poster(int32_t pid)
    {
        return std::make_shared<UnifiedEventMutations>(
            pid, [] { return true; }, [] { return true; });
    }
    static KeyEvent typed(const QString& text, EventType type = EventType::KeyDown)
    {
        KeyEvent event;
        event.type = type;
        event.keyCode = KeyCode::A;
        event.text = text;
        return event;
    }
    // A native query open on the tap, with one key down gathered.
    QUuid openNativeQuery()
    {
        const QUuid id = QUuid::createUuid();
        const Context c = destination();
        const double now = world.clock.uptime();
        EXPECT_TRUE(onTap([id, c, now](UnifiedInputTap& tap) {
            tap.nativeQuery.opening = LineNativeQueryCapture::Opening{id, c, now};
            tap.nativeQuery.events = {typed(QStringLiteral(":"))};
        }));
        return id;
    }

    GatedClock clock{world.clock};
    QList<std::pair<std::optional<ViewState>, std::optional<Request>>> states;
    QStringList recoveries;
};

TEST_F(KeyboardMonitorBridge, EveryPollInstallsTheTriggersAndTheDestinationAndReportsTheView)
{
    ASSERT_TRUE(startRunning());
    const Context c = destination();
    TriggerSet triggers;
    triggers.half = QStringLiteral(";");
    monitor->pollUnified(c, triggers);
    monitor->pollUnified(c, triggers);
    std::optional<Context> seen;
    TriggerSet installed;
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) {
        seen = tap.state.context;
        installed = tap.state.triggers();
    }));
    EXPECT_EQ(seen, c);
    EXPECT_EQ(installed, triggers);
    world.queue.runUntilIdle();
    // Unchanged polls report too: the coordinator's panel follows the tap through them.
    ASSERT_EQ(states.size(), 2);
    EXPECT_EQ(states[1], (std::pair<std::optional<ViewState>, std::optional<Request>>{}));

    const ViewState view = showQuery(); // polls once more
    auto pollAndSee = [&] {
        monitor->pollUnified(view.context, TriggerSet());
        EXPECT_TRUE(onTap([](UnifiedInputTap&) {}));
        world.queue.runUntilIdle();
        return states.last().first;
    };
    EXPECT_EQ(pollAndSee(), view);
    monitor->selectUnified(1);
    EXPECT_TRUE(onTap([](UnifiedInputTap&) {}));
    world.queue.runUntilIdle();
    EXPECT_EQ(states.size(), 4) << "a selection reports nothing of its own";
    const auto selected = pollAndSee();
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(selected->selected, 1);
    monitor->dismissUnified();
    EXPECT_TRUE(onTap([](UnifiedInputTap&) {}));
    world.queue.runUntilIdle();
    EXPECT_EQ(states.size(), 5) << "a dismissal reports nothing of its own";
    EXPECT_EQ(pollAndSee(), std::nullopt);
}

TEST_F(KeyboardMonitorBridge, AChoiceIsAdmittedUnderTheTapGenerationAndFinishedWithoutReplaying)
{
    ASSERT_TRUE(startRunning());
    const ViewState view = showQuery();
    const auto request = choose(view);
    ASSERT_TRUE(request.has_value()) << "a choice reaches the coordinator at once";
    EXPECT_EQ(request->value, QStringLiteral("😀"));
    EXPECT_EQ(request->deadline, world.clock.uptime() + UnifiedInputState::requestWindow);

    auto mutations = poster(editor.app->pid());
    Answers<std::optional<int64_t>> admitted;
    monitor->beginUnified(*request, mutations, admitted.callback());
    std::optional<QUuid> active;
    std::shared_ptr<UnifiedEventMutations> kept;
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) {
        active = tap.activeTransaction;
        kept = tap.mutations;
    }));
    world.queue.runAll();
    EXPECT_EQ(admitted.values, (QList<std::optional<int64_t>>{1})) << "once, with the generation";
    EXPECT_EQ(active, request->id);
    EXPECT_EQ(kept, mutations);
    EXPECT_FALSE(mutations->isCancelled());

    world.sim.keyboard().clearDeliveries();
    monitor->finishUnified(request->id, editor.app->pid());
    bool stillActive = true;
    std::optional<Request> pending;
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) {
        stillActive = tap.activeTransaction.has_value();
        pending = tap.state.request;
    }));
    world.queue.runAll();
    EXPECT_FALSE(stillActive);
    EXPECT_EQ(pending, std::nullopt);
    EXPECT_TRUE(world.sim.keyboard().deliveries().isEmpty()) << "nothing is posted to the replay target";
}

TEST_F(KeyboardMonitorBridge, ARejectedProposalIsForgottenOnTheTap)
{
    ASSERT_TRUE(startRunning());
    const auto request = choose(showQuery());
    ASSERT_TRUE(request.has_value());
    monitor->rejectUnifiedProposal(request->id);
    std::optional<Request> pending = request;
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) { pending = tap.state.request; }));
    EXPECT_EQ(pending, std::nullopt);
}

TEST_F(KeyboardMonitorBridge, ARequestPastItsDeadlineGetsNothing)
{
    ASSERT_TRUE(startRunning());
    const auto request = choose(showQuery());
    ASSERT_TRUE(request.has_value());
    world.queue.advance(UnifiedInputState::requestWindow + 0.05);
    auto mutations = poster(editor.app->pid());
    Answers<std::optional<int64_t>> admitted;
    monitor->beginUnified(*request, mutations, admitted.callback());
    std::optional<QUuid> active;
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) { active = tap.activeTransaction; }));
    world.queue.runAll();
    EXPECT_EQ(admitted.values, (QList<std::optional<int64_t>>{std::nullopt}));
    EXPECT_EQ(active, std::nullopt);
}

TEST_F(KeyboardMonitorBridge, WhenTheDeadlineWinsAfterTheTapBeganTheTransactionIsRejectedThere)
{
    ASSERT_TRUE(startRunning());
    const ViewState view = showQuery();
    // A pending request whose deadline lies beyond the admission's longest wait.
    const Request request{QUuid::createUuid(), view, QStringLiteral("😀"), world.clock.uptime() + 1.0, std::nullopt};
    ASSERT_TRUE(onTap([request](UnifiedInputTap& tap) { tap.state.request = request; }));

    // The tap thread stops in its reading of the time for begin, after its other checks passed.
    clock.arm();
    auto mutations = poster(editor.app->pid());
    Answers<std::optional<int64_t>> admitted;
    monitor->beginUnified(request, mutations, admitted.callback());
    ASSERT_TRUE(clock.waitUntilEntered());
    world.queue.advance(KeyboardMonitor::admissionWaitLimit);
    EXPECT_EQ(admitted.values, (QList<std::optional<int64_t>>{std::nullopt})) << "the wait is 0.35 s at most";

    clock.release();
    bool active = true;
    std::optional<Request> pending = request;
    std::shared_ptr<UnifiedEventMutations> kept = mutations;
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) {
        active = tap.activeTransaction.has_value();
        pending = tap.state.request;
        kept = tap.mutations;
    }));
    world.queue.runAll();
    EXPECT_EQ(admitted.values.size(), 1) << "the late admission answers nothing more";
    EXPECT_FALSE(active);
    EXPECT_EQ(pending, std::nullopt);
    EXPECT_EQ(kept, nullptr);
    EXPECT_TRUE(mutations->isCancelled()) << "the transaction had begun with this poster before it was undone";
}

TEST_F(KeyboardMonitorBridge, AnAdmissionTheDeadlineAnsweredFirstBeginsNothing)
{
    ASSERT_TRUE(startRunning());
    const ViewState view = showQuery();
    const Request request{QUuid::createUuid(), view, QStringLiteral("😀"), world.clock.uptime() + 1.0, std::nullopt};
    ASSERT_TRUE(onTap([request](UnifiedInputTap& tap) { tap.state.request = request; }));
    holdTap();
    auto mutations = poster(editor.app->pid());
    Answers<std::optional<int64_t>> admitted;
    monitor->beginUnified(request, mutations, admitted.callback());
    world.queue.advance(KeyboardMonitor::admissionWaitLimit);
    releaseTap();
    bool active = true;
    std::optional<Request> pending;
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) {
        active = tap.activeTransaction.has_value();
        pending = tap.state.request;
    }));
    world.queue.runAll();
    EXPECT_EQ(admitted.values, (QList<std::optional<int64_t>>{std::nullopt}));
    EXPECT_FALSE(active);
    EXPECT_EQ(pending, request) << "the request stays pending for the coordinator to settle";
    EXPECT_FALSE(mutations->isCancelled());
}

TEST_F(KeyboardMonitorBridge, NativeQueryStepsAnswerOnlyForTheOpenQuery)
{
    ASSERT_TRUE(startRunning());
    const QUuid id = openNativeQuery();
    Answers<std::optional<Drain>> drained;
    monitor->drainNativeQuery(QUuid::createUuid(), true, drained.callback());
    monitor->drainNativeQuery(id, true, drained.callback());
    ASSERT_TRUE(onTap([](UnifiedInputTap&) {}));
    world.queue.runUntilIdle();
    ASSERT_EQ(drained.values.size(), 2);
    EXPECT_EQ(drained.values[0], std::nullopt);
    ASSERT_TRUE(drained.values[1] && drained.values[1]->batch);
    const auto batch = *drained.values[1]->batch;
    EXPECT_EQ(batch.events.size(), 1);

    // The batch matches, but the query named is not the open one.
    Answers<std::optional<bool>> acknowledged;
    monitor->acknowledgeNativeQuery(QUuid::createUuid(), batch.id, 1, acknowledged.callback());
    monitor->acknowledgeNativeQuery(id, batch.id, 1, acknowledged.callback());
    ASSERT_TRUE(onTap([](UnifiedInputTap&) {}));
    world.queue.runUntilIdle();
    EXPECT_EQ(acknowledged.values, (QList<std::optional<bool>>{std::nullopt, true}));

    Answers<std::optional<LineNativeQueryCapture::Closing>> closed;
    monitor->closeNativeQuery(id, nullptr, closed.callback());
    Answers<std::optional<QList<KeyEvent>>> tails;
    monitor->finishOrTakeNativeQueryTail(id, tails.callback());
    Answers<bool> abandoned;
    monitor->abandonNativeQuery(id, abandoned.callback());
    ASSERT_TRUE(onTap([](UnifiedInputTap&) {}));
    world.queue.runUntilIdle();
    ASSERT_EQ(closed.values.size(), 1);
    ASSERT_TRUE(closed.values[0].has_value());
    EXPECT_EQ(closed.values[0]->opening.id, id);
    EXPECT_EQ(closed.values[0]->deliveredCount, 1);
    EXPECT_EQ(tails.values, (QList<std::optional<QList<KeyEvent>>>{QList<KeyEvent>()})) << "finished, nothing left";
    EXPECT_EQ(abandoned.values, (QList<bool>{false})) << "the capture was already finished";
}

TEST_F(KeyboardMonitorBridge, ADrainTheTapAnswersAfterTheTimeOutReachesTheCoordinatorAsNothing)
{
    ASSERT_TRUE(startRunning());
    const QUuid id = openNativeQuery();
    holdTap();
    Answers<std::optional<Drain>> drained;
    monitor->drainNativeQuery(id, true, drained.callback());
    world.queue.advance(0.6);
    EXPECT_EQ(drained.values, (QList<std::optional<Drain>>{std::nullopt}));

    releaseTap();
    std::optional<LineNativeQueryCapture::Batch> inFlight;
    qsizetype gathered = 0;
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) {
        inFlight = tap.nativeQuery.inFlight;
        gathered = tap.nativeQuery.events.size();
    }));
    world.queue.runAll();
    EXPECT_EQ(drained.values.size(), 1) << "answered once";
    // Answered already when its turn came: the work did not run, so no batch went in flight unseen.
    EXPECT_EQ(inFlight, std::nullopt);
    EXPECT_EQ(gathered, 1);
}

TEST_F(KeyboardMonitorBridge, AnAnswerTheTapFinishesAfterTheTimeOutIsDropped)
{
    ASSERT_TRUE(startRunning());
    const QUuid id = openNativeQuery();
    // The rearm's work reads the time on the tap thread: it stops there until the time-out has answered.
    clock.arm();
    Answers<std::optional<bool>> rearmed;
    monitor->rearmNativeQuery(id, {}, rearmed.callback());
    ASSERT_TRUE(clock.waitUntilEntered());
    world.queue.advance(0.6);
    EXPECT_EQ(rearmed.values, (QList<std::optional<bool>>{std::nullopt}));
    clock.release();
    ASSERT_TRUE(onTap([](UnifiedInputTap&) {}));
    world.queue.runAll();
    EXPECT_EQ(rearmed.values.size(), 1) << "the work's own answer came too late";
}

TEST_F(KeyboardMonitorBridge, RetainedEventsReportTheWholeTextAndKeepTheTapIdleUntilCleared)
{
    ASSERT_TRUE(startRunning());
    monitor->retainUnifiedEvents({typed(QStringLiteral("a")), typed(QStringLiteral("a"), EventType::KeyUp)});
    monitor->retainUnifiedEvents({typed(QStringLiteral("b"))});
    world.queue.runUntilIdle();
    EXPECT_EQ(recoveries, (QStringList{"a", "ab"}));

    const Context c = destination();
    std::optional<Context> seen = c;
    monitor->pollUnified(c, TriggerSet());
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) { seen = tap.state.context; }));
    EXPECT_EQ(seen, std::nullopt);

    // Key-ups alone still hold the tap back and report what was kept so far.
    monitor->retainUnifiedEvents({typed(QStringLiteral("c"), EventType::KeyUp)});
    world.queue.runUntilIdle();
    EXPECT_EQ(recoveries.last(), "ab");

    monitor->clearUnifiedRecovery();
    EXPECT_EQ(monitor->unifiedRecovery(), QString());
    monitor->pollUnified(c, TriggerSet());
    ASSERT_TRUE(onTap([&](UnifiedInputTap& tap) { seen = tap.state.context; }));
    EXPECT_EQ(seen, c);
}

TEST_F(KeyboardMonitorBridge, WithoutATapEveryReplyAnswersNothingAtOnce)
{
    Answers<std::optional<Drain>> drained;
    Answers<std::optional<bool>> acknowledged;
    Answers<std::optional<int64_t>> admitted;
    Answers<bool> abandoned;
    const QUuid id = QUuid::createUuid();
    monitor->drainNativeQuery(id, true, drained.callback());
    monitor->acknowledgeNativeQuery(id, id, 0, acknowledged.callback());
    monitor->beginUnified(Request{id, {}, QStringLiteral("x"), world.clock.uptime() + 1, std::nullopt},
                          poster(editor.app->pid()), admitted.callback());
    monitor->abandonNativeQuery(id, abandoned.callback());
    monitor->finishUnified(id, editor.app->pid());
    monitor->pollUnified(destination(), TriggerSet());
    EXPECT_TRUE(drained.values.isEmpty()) << "never inside the caller's stack";
    world.queue.runUntilIdle(); // no time passes
    EXPECT_EQ(drained.values, (QList<std::optional<Drain>>{std::nullopt}));
    EXPECT_EQ(acknowledged.values, (QList<std::optional<bool>>{std::nullopt}));
    EXPECT_EQ(admitted.values, (QList<std::optional<int64_t>>{std::nullopt}));
    EXPECT_EQ(abandoned.values, (QList<bool>{false}));
    EXPECT_TRUE(states.isEmpty()) << "a poll without a tap reports nothing";
    world.queue.runAll();
    EXPECT_EQ(drained.values.size() + acknowledged.values.size() + admitted.values.size() + abandoned.values.size(),
              4u);
}

TEST_F(KeyboardMonitorBridge, WorkPostedAsTheTapSessionEndsNeverRunsAndItsRepliesAnswerOnce)
{
    ASSERT_TRUE(startRunning());
    const QUuid id = openNativeQuery();
    holdTap();
    // The retirement queues the session's teardown behind the busy block; the
    // work below queues behind the teardown, which ends the loop.
    {
        std::lock_guard lock(monitor->lock());
        monitor->setDesiredWhileLocked(false);
        monitor->retireWhileLocked(QStringLiteral("stopped"));
    }
    std::atomic<bool> ran{false};
    monitor->performOwnedLINE([&ran](UnifiedInputTap&) { ran = true; });
    Answers<std::optional<Drain>> drained;
    monitor->drainNativeQuery(id, true, drained.callback());
    Answers<bool> abandoned;
    monitor->abandonNativeQuery(id, abandoned.callback());
    Answers<std::optional<int64_t>> admitted;
    monitor->beginUnified(Request{id, {}, QStringLiteral("x"), world.clock.uptime() + 1, std::nullopt},
                          poster(editor.app->pid()), admitted.callback());

    releaseTap();
    ASSERT_TRUE(waitForTeardown());
    // Real time only: the virtual clock stands still, so no time-out answers meanwhile.
    EXPECT_TRUE(settle([&] { return !abandoned.values.isEmpty(); })) << "answered once the loop dropped it";
    EXPECT_EQ(abandoned.values, (QList<bool>{false}));
    EXPECT_TRUE(drained.values.isEmpty()) << "a reply waits for its time-out";
    world.queue.runAll();
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(drained.values, (QList<std::optional<Drain>>{std::nullopt}));
    EXPECT_EQ(admitted.values, (QList<std::optional<int64_t>>{std::nullopt}));
    EXPECT_EQ(abandoned.values.size(), 1);

    // The session is gone now: everything answers at once.
    monitor->drainNativeQuery(id, true, drained.callback());
    monitor->abandonNativeQuery(id, abandoned.callback());
    world.queue.runUntilIdle();
    EXPECT_EQ(drained.values.size(), 2);
    EXPECT_EQ(abandoned.values, (QList<bool>{false, false}));
}

TEST_F(KeyboardMonitorBridge, WorkPostedToARetiredSessionIsDroppedWhenItRuns)
{
    ASSERT_TRUE(startRunning());
    const QUuid id = openNativeQuery();
    holdTap();
    // The generation moves on first; the work then finds its session stale on the tap.
    monitor->ownedLifecycle->store(0);
    std::atomic<bool> ran{false};
    monitor->performOwnedLINE([&ran](UnifiedInputTap&) { ran = true; });
    Answers<std::optional<Drain>> drained;
    monitor->drainNativeQuery(id, true, drained.callback());
    Answers<bool> abandoned;
    monitor->abandonNativeQuery(id, abandoned.callback());
    releaseTap();
    // Real time only: the virtual clock stands still, so no time-out can answer.
    ASSERT_TRUE(settle([&] { return !drained.values.isEmpty() && !abandoned.values.isEmpty(); }));
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(drained.values, (QList<std::optional<Drain>>{std::nullopt})) << "before the time-out";
    EXPECT_EQ(abandoned.values, (QList<bool>{true})) << "the abandon does not ask whether the session is current";
    monitor->ownedLifecycle->store(monitor->status().generation);
}

} // namespace
} // namespace pictokey::testing
