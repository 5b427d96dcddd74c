// The fallback path's tap side inside the running keyboard monitor, on the
// simulated desktop: a destination published through the monitor's poll, keys
// typed by the user, the panel's acknowledgements, and the keys declared to the
// tap, which must always cover what the tap takes.
#include "App/Fallback/UnifiedEventMutations.h"
#include "App/Fallback/UnifiedInputTap.h"
#include "App/Inline/KeyboardMonitorTestSupport.h"

namespace pictokey::testing {
namespace {

using Context = UnifiedInputState::Context;
using ViewState = UnifiedInputState::ViewState;
using Request = UnifiedInputState::Request;
using Transport = UnifiedInputState::Transport;
using Candidate = LineOwnedComposition::Candidate;

class UnifiedInputTapSimTest : public RunningKeyboardMonitorTest {
protected:
    void SetUp() override
    {
        RunningKeyboardMonitorTest::SetUp();
        monitor->onUnifiedState = [this](const std::optional<ViewState>& view, const std::optional<Request>& request) {
            views.append(view);
            requests.append(request);
        };
        monitor->onNativeQueryStart = [this](const LineNativeQueryCapture::Opening& opening) {
            openings.append(opening);
        };
    }

    Context destination(Transport transport = Transport::LiteralReceipt) const
    {
        Context c;
        c.pid = pid;
        c.window = window;
        c.source = QStringLiteral("com.apple.keylayout.US");
        c.focus = focus;
        c.expires = world.clock.uptime() + 100;
        c.focusKnown = true;
        c.transport = transport;
        return c;
    }
    // One coordinator poll, and its answer back on the main queue.
    void poll(const std::optional<Context>& context)
    {
        const qsizetype before = views.size();
        monitor->pollUnified(context, TriggerSet());
        ASSERT_TRUE(settle([&] { return views.size() > before; }));
    }
    // The panel shows the view the last poll reported, with these candidates.
    void acknowledge(const QList<Candidate>& candidates)
    {
        poll(destination());
        ASSERT_TRUE(views.last());
        ViewState shown = *views.last();
        shown.candidates = candidates;
        monitor->acknowledgeUnified(shown);
        poll(destination());
        ASSERT_EQ(views.last(), shown);
    }

    QUuid window = QUuid::createUuid();
    QUuid focus = QUuid::createUuid();
    QList<std::optional<ViewState>> views;
    QList<std::optional<Request>> requests;
    QList<LineNativeQueryCapture::Opening> openings;
};

const QList<Candidate> smileys{Candidate{QStringLiteral("grin"), QStringLiteral("😀"), QStringLiteral("grin")},
                               Candidate{QStringLiteral("smile"), QStringLiteral("😃"), QStringLiteral("smile")}};

TEST_F(UnifiedInputTapSimTest, AReturnThatChoseNeverReachesTheFieldNorDoItsRepeats)
{
    poll(destination());
    world.sim.type(QStringLiteral(":smi"));
    EXPECT_EQ(editor.field->text(), QStringLiteral(":smi"));
    acknowledge(smileys);
    world.sim.press(KeyCode::Return);
    EXPECT_TRUE(swallowed(KeyCode::Return));
    poll(destination());
    ASSERT_TRUE(requests.last());
    EXPECT_EQ(requests.last()->value, QStringLiteral("😀"));
    EXPECT_EQ(editor.field->text(), QStringLiteral(":smi"));
    for (const auto& key : editor.field->receivedKeys())
        EXPECT_NE(key.keyCode, KeyCode::Return);
}

TEST_F(UnifiedInputTapSimTest, AReturnOnAShownViewWithoutCandidatesReachesTheField)
{
    poll(destination());
    world.sim.type(QStringLiteral("see you at 10:30"));
    acknowledge({});
    world.sim.press(KeyCode::Return);
    const auto delivery = lastKeyDown(KeyCode::Return);
    ASSERT_TRUE(delivery);
    EXPECT_FALSE(delivery->swallowedBy);
    EXPECT_TRUE(delivery->reachedField);
    poll(destination());
    EXPECT_FALSE(views.last());
    EXPECT_FALSE(requests.last());
}

TEST_F(UnifiedInputTapSimTest, EscapeAndTheArrowsAreTakenOnlyWhileTheyMeanSomething)
{
    poll(destination());
    world.sim.type(QStringLiteral(":smi"));
    acknowledge(smileys);
    world.sim.press(KeyCode::DownArrow);
    EXPECT_TRUE(swallowed(KeyCode::DownArrow));
    poll(destination());
    EXPECT_EQ(views.last()->selected, 1);
    world.sim.press(KeyCode::Escape);
    EXPECT_TRUE(swallowed(KeyCode::Escape));
    world.sim.press(KeyCode::Escape);
    EXPECT_FALSE(swallowed(KeyCode::Escape)); // no query: the field's own
    world.sim.press(KeyCode::DownArrow);
    EXPECT_FALSE(swallowed(KeyCode::DownArrow));
}

TEST_F(UnifiedInputTapSimTest, WithNothingPublishedALongTypingRunReachesTheFieldUnchanged)
{
    editor.field->setText(QString());
    const QString script = QStringLiteral(
        "Dear team: the :smile shortcut, 10:30 tomorrow; see https://example.org/a?b=c#d (ok) - thanks! ::: done");
    QString typed;
    for (int round = 0; round < 4; ++round) {
        world.sim.type(script);
        world.sim.press(KeyCode::Escape);
        world.sim.press(KeyCode::DownArrow);
        typed += script;
    }
    EXPECT_EQ(editor.field->text().toStdString(), typed.toStdString());
    for (const auto& delivery : world.sim.keyboard().deliveries())
        EXPECT_FALSE(delivery.swallowedBy) << delivery.event.keyCode;
}

TEST_F(UnifiedInputTapSimTest, ANativeCaptureTakesEveryKeyAndModifierUntilItIsAbandoned)
{
    poll(destination(Transport::LineNativeQuery));
    editor.field->setText(QString());
    world.sim.keyboard().clearDeliveries();
    world.sim.type(QStringLiteral(":abc"));
    world.sim.keyboard().pressModifiers(EventFlag::Shift); // a lone Shift switches many input methods
    EXPECT_TRUE(settle([&] { return !openings.isEmpty(); }));
    EXPECT_EQ(editor.field->text(), QString());
    // Everything from the trigger on (the Shift that types ":" went down before it).
    bool fromTrigger = false;
    int taken = 0;
    for (const auto& delivery : world.sim.keyboard().deliveries()) {
        fromTrigger = fromTrigger || delivery.event.type == EventType::KeyDown;
        if (!fromTrigger)
            continue;
        EXPECT_TRUE(delivery.swallowedBy) << int(delivery.event.type) << " " << delivery.event.keyCode;
        ++taken;
    }
    EXPECT_EQ(taken, 11); // ":" down and up, Shift up, three letters down and up, the lone Shift down and up

    std::optional<bool> abandoned;
    monitor->abandonNativeQuery(openings[0].id, [&](bool answer) { abandoned = answer; });
    ASSERT_TRUE(settle([&] { return abandoned.has_value(); }));
    EXPECT_TRUE(*abandoned);
    poll(destination(Transport::LineNativeQuery));
    world.sim.type(QStringLiteral("ok"));
    EXPECT_EQ(editor.field->text(), QStringLiteral("ok"));
}

// A key of the delivery's process that went past the grab at admission is in the field already: the
// guard hears of it as a key it did not hold, and the delivery stops before its Backspaces or its
// selection take that key for the token's. A key into another process leaves the delivery running.
TEST_F(UnifiedInputTapSimTest, AKeyThatWentPastTheGrabAtAdmissionStopsTheDeliveryInItsProcess)
{
    struct Case {
        const char* name;
        Transport transport;
        bool ownProcess;
        bool stops;
    };
    const QList<Case> cases{
        {"tracked paste, its process", Transport::LineTrackedPaste, true, true},
        {"literal receipt, its process", Transport::LiteralReceipt, true, true},
        {"tracked paste, another process", Transport::LineTrackedPaste, false, false},
        {"literal receipt, another process", Transport::LiteralReceipt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnifiedInputTap tap(std::make_shared<LineOwnedLifecycleGate>(), SimDesktop::ownPid);
        tap.updateContext(destination(c.transport));
        tap.state.view = ViewState{QUuid::createUuid(), 1, destination(c.transport), QStringLiteral(":smi"), 0, {}};
        ViewState shown = *tap.state.view;
        shown.candidates = smileys;
        const double now = world.clock.uptime();
        tap.state.acknowledge(shown, now);
        ASSERT_TRUE(tap.state.chooseDisplayedCandidate(0, shown, now));
        ASSERT_TRUE(tap.begin(*tap.state.request, now));
        UnifiedEventMutations::Environment environment;
        environment.poster = world.platform->facilities().eventPoster;
        environment.mainQueue = &world.queue;
        const auto valid = [] { return true; };
        tap.mutations = std::make_shared<UnifiedEventMutations>(pid, valid, valid, valid, environment);

        KeyEvent slipped;
        slipped.type = EventType::KeyDown;
        slipped.keyCode = KeyCode::A;
        slipped.text = QStringLiteral("a");
        slipped.targetPid = c.ownProcess ? pid : pid + 1;
        slipped.alreadyDelivered = true;
        SwallowableKeys everyKey;
        everyKey.allKeys = true;
        EXPECT_FALSE(
            monitor->receive(EventType::KeyDown, slipped, now, monitor->status().generation, nullptr, &tap, &everyKey))
            << "it is in the field: nothing can take it back";
        EXPECT_EQ(tap.mutations->isCancelled(), c.stops);
        EXPECT_EQ(tap.interruption->load(), c.stops ? 1 : 0);
        EXPECT_EQ(tap.mutations->pendingReplay->load(), 0) << "never replayed: it would be typed twice";
    }
}

} // namespace
} // namespace pictokey::testing
