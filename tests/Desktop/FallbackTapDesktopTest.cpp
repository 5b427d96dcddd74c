// The fallback path's tap side on the real desktop, in the Qt and GTK3
// targets' text areas: a destination published every 0.03 s as the
// coordinator does, views acknowledged as its panel does, and what the target
// then gets of Return, of a native query's keys and of the tail given back.
#include <gtest/gtest.h>

#include "App/Fallback/UnifiedEventMutations.h"
#include "App/Fallback/UnifiedInputTap.h"
#include "App/Inline/KeyboardMonitor.h"
#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"
#include "Support/TempDir.h"

#include "KeyboardTestSupport.h"

#include <atomic>

namespace pictokey::testing {
namespace {

using Context = UnifiedInputState::Context;
using ViewState = UnifiedInputState::ViewState;
using Request = UnifiedInputState::Request;
using Transport = UnifiedInputState::Transport;
using Candidate = LineOwnedComposition::Candidate;

const QString area = QStringLiteral("area");

class FallbackTapDesktopTest : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(user.ok());
        ASSERT_TRUE(focusAndWait(*target, area));
        ASSERT_TRUE(target->setText(area, QString(), 0));
        KeyboardMonitor::Environment env;
        env.eventTaps = platform->facilities().eventTaps;
        env.eventPoster = platform->facilities().eventPoster;
        env.diagnostics = std::make_shared<KeyboardMonitorDiagnostics>(true, temp.file("keyboard-monitor.json"));
        monitor = KeyboardMonitor::create(env, 1.0);
        monitor->onUnifiedState = [this](const std::optional<ViewState>& view, const std::optional<Request>& request) {
            received(view, request);
        };
        monitor->onNativeQueryStart = [this](const LineNativeQueryCapture::Opening& o) { openings.append(o); };
        ASSERT_TRUE(monitor->start(false));
    }

    void TearDown() override
    {
        if (!IsSkipped() && monitor)
            expectNoKeyDownOnXTestKeyboard(); // what the program replayed is let go
        if (poll)
            poll->invalidate();
        if (monitor) {
            {
                std::lock_guard lock(monitor->lock());
                monitor->setDesiredWhileLocked(false);
                monitor->retireWhileLocked(QStringLiteral("stopped"));
            }
            EXPECT_TRUE(waitFor([&] { return !monitor->status().hasWorker; }, 5.0));
            monitor.reset();
        }
        EditorTest::TearDown();
    }

    // Publishes the target as a destination with this transport every 0.03 s, valid for 0.2 s.
    void publish(Transport transport)
    {
        poll = MainQueue::shared().scheduleRepeating(0.03, [this, transport] {
            Context c;
            c.pid = target->pid();
            c.window = window;
            c.source = QStringLiteral("com.apple.keylayout.US");
            c.focus = focus;
            c.expires = Clock::system().uptime() + 0.2;
            c.focusKnown = true;
            c.transport = transport;
            monitor->pollUnified(c, TriggerSet());
        });
        // The tap has the destination once a poll has come back.
        ASSERT_TRUE(waitFor([&] { return states > 0; }, 5.0));
    }

    // The panel: each view the tap reports is shown with the candidates for its query and acknowledged.
    void received(const std::optional<ViewState>& view, const std::optional<Request>& request)
    {
        ++states;
        lastView = view;
        lastRequest = request;
        if (!view || request)
            return;
        ViewState shown = *view;
        shown.candidates = view->literal == QStringLiteral(":smi") ? smileys : QList<Candidate>();
        if (!acknowledged || acknowledged->epoch != shown.epoch || acknowledged->revision != shown.revision) {
            acknowledged = shown;
            acknowledgedAt = states;
        }
        monitor->acknowledgeUnified(shown);
    }
    // The tap reported, after an acknowledgement of it, the view of this query.
    bool shown(const QString& literal) const
    {
        return lastView && lastView->literal == literal && acknowledged && acknowledged->epoch == lastView->epoch
            && acknowledged->revision == lastView->revision && states > acknowledgedAt;
    }
    std::string describe() const
    {
        return QStringLiteral(
                   "target %8 states %1, view %2 rev %3, acknowledged rev %4 at %5, holds Return %6, field %7")
            .arg(states)
            .arg(lastView ? lastView->literal : QStringLiteral("-"))
            .arg(lastView ? lastView->revision : -1)
            .arg(acknowledged ? acknowledged->revision : -1)
            .arg(acknowledgedAt)
            .arg(tapHolds(KeyCode::Return))
            .arg(textOf(*target, area))
            .arg(target->pid())
            .toStdString();
    }
    bool tapHolds(int64_t keyCode, EventFlags flags = 0) const
    {
        return monitor->status().tapKeys.contains(keyCode, flags);
    }

    const QList<Candidate> smileys{Candidate{QStringLiteral("grin"), QStringLiteral("😀"), QStringLiteral("grin")},
                                   Candidate{QStringLiteral("smile"), QStringLiteral("😃"), QStringLiteral("smile")}};
    TempDir temp;
    // The user's keyboard is another device than the XTest one the program posts through.
    XKeyboard user{XKeyboard::Device::Keyboard};
    std::shared_ptr<KeyboardMonitor> monitor;
    TimerHandle poll;
    QUuid window = QUuid::createUuid();
    QUuid focus = QUuid::createUuid();
    int states = 0;
    std::optional<ViewState> lastView;
    std::optional<Request> lastRequest;
    std::optional<ViewState> acknowledged;
    int acknowledgedAt = 0;
    QList<LineNativeQueryCapture::Opening> openings;
};

TEST_P(FallbackTapDesktopTest, AReturnThatChoseAddsNoLineNorDoItsRepeats)
{
    publish(Transport::LiteralReceipt);
    user.typeText(QStringLiteral(":smi"));
    ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral(":smi")) && tapHolds(KeyCode::Return); }, 5.0)) << describe();
    user.holdKey(KeyCode::Return, 3);
    ASSERT_TRUE(waitFor([&] { return lastRequest.has_value(); }, 5.0));
    EXPECT_EQ(lastRequest->value, QStringLiteral("😀"));
    // A key typed after them lands right after the query: no line came before it.
    user.typeText(QStringLiteral("x"));
    EXPECT_TRUE(waitForText(*target, area, QStringLiteral(":smix"))) << textOf(*target, area).toStdString();
}

TEST_P(FallbackTapDesktopTest, AReturnOnAShownViewWithoutCandidatesAddsItsLine)
{
    publish(Transport::LiteralReceipt);
    // The test's main thread publishes the destination: while it types, nothing is published, and a
    // destination is valid for 0.2 s only. The sentence goes in two parts, the second after the first arrived.
    user.typeText(QStringLiteral("see you at 10"));
    ASSERT_TRUE(waitForText(*target, area, QStringLiteral("see you at 10")));
    user.typeText(QStringLiteral(":30"));
    ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral(":30")) && tapHolds(KeyCode::Return); }, 5.0)) << describe();
    user.pressKey(KeyCode::Return, 0);
    user.typeText(QStringLiteral("ok"));
    EXPECT_TRUE(waitForText(*target, area, QStringLiteral("see you at 10:30\nok")))
        << textOf(*target, area).toStdString();
    EXPECT_FALSE(lastRequest);
}

TEST_P(FallbackTapDesktopTest, ANativeQueryTakesEveryKeyUntilItIsAbandoned)
{
    publish(Transport::LineNativeQuery);
    ASSERT_TRUE(waitFor([&] { return tapHolds(KeyCode::Semicolon, EventFlag::Shift); }, 5.0));
    user.typeText(QStringLiteral(":"));
    ASSERT_TRUE(waitFor([&] { return !openings.isEmpty() && monitor->status().tapKeys.allKeys; }, 5.0));
    const QUuid id = openings[0].id;
    user.typeText(QStringLiteral("abc"));
    user.pressKey(KeyCode::Shift, 0); // alone: it switches many input methods
    // Everything since the trigger is in the capture, and nothing reached the field.
    std::optional<LineNativeQueryCapture::Drain> drain;
    monitor->drainNativeQuery(id, true, [&](const auto& answer) { drain = answer; });
    ASSERT_TRUE(waitFor([&] { return drain.has_value(); }, 5.0));
    ASSERT_TRUE(drain->batch);
    QString captured;
    int modifierChanges = 0;
    for (const KeyEvent& event : drain->batch->events) {
        if (event.type == EventType::KeyDown)
            captured += event.text;
        modifierChanges += event.type == EventType::FlagsChanged ? 1 : 0;
    }
    EXPECT_EQ(captured, QStringLiteral(":abc"));
    EXPECT_GE(modifierChanges, 2); // the lone Shift, down and up
    EXPECT_EQ(textOf(*target, area), QString());

    std::optional<bool> abandoned;
    monitor->abandonNativeQuery(id, [&](bool answer) { abandoned = answer; });
    ASSERT_TRUE(waitFor([&] { return abandoned.has_value(); }, 5.0));
    EXPECT_TRUE(*abandoned);
    ASSERT_TRUE(waitFor([&] { return !monitor->status().tapKeys.allKeys; }, 5.0));
    user.typeText(QStringLiteral("ok"));
    EXPECT_TRUE(waitForText(*target, area, QStringLiteral("ok"))) << textOf(*target, area).toStdString();
}

TEST_P(FallbackTapDesktopTest, TheCapturedTailGoesBackByKeyCodeOrIsRefusedOnceTheFocusMoved)
{
    publish(Transport::LineNativeQuery);
    ASSERT_TRUE(waitFor([&] { return tapHolds(KeyCode::Semicolon, EventFlag::Shift); }, 5.0));
    user.typeText(QStringLiteral(":"));
    ASSERT_TRUE(waitFor([&] { return !openings.isEmpty() && monitor->status().tapKeys.allKeys; }, 5.0));
    const QUuid id = openings[0].id;
    user.typeText(QStringLiteral("aBc"));

    // The session decides at once: everything captured is the tail.
    UnifiedEventMutations::Environment environment;
    environment.poster = platform->facilities().eventPoster;
    auto poster = std::make_shared<UnifiedEventMutations>(
        target->pid(), [] { return true; }, [] { return true; }, UnifiedEventMutations::Validity(), environment);
    std::optional<LineNativeQueryCapture::Closing> closing;
    monitor->closeNativeQuery(id, poster, [&](const auto& answer) { closing = answer; });
    ASSERT_TRUE(waitFor([&] { return closing.has_value(); }, 5.0));
    QList<KeyEvent> tail;
    for (const KeyEvent& event : closing->events) {
        // The trigger opened the query; the keys after it go back (their Shift rides in their flags).
        const bool key = event.type == EventType::KeyDown || event.type == EventType::KeyUp;
        if (key && event.keyCode != KeyCode::Semicolon)
            tail.append(event);
    }
    ASSERT_EQ(tail.size(), 6);
    std::optional<QList<KeyEvent>> rest;
    monitor->finishOrTakeNativeQueryTail(id, [&](const auto& answer) { rest = answer; });
    ASSERT_TRUE(waitFor([&] { return rest.has_value(); }, 5.0));
    ASSERT_TRUE(waitFor([&] { return !monitor->status().tapKeys.allKeys; }, 5.0));

    // The tail types what the user typed, Shift included.
    std::optional<int> consumed;
    poster->replayNativeTail(
        tail, [] { return true; }, [&](int n) { consumed = n; });
    ASSERT_TRUE(waitFor([&] { return consumed.has_value(); }, 5.0));
    EXPECT_EQ(*consumed, int(tail.size()));
    EXPECT_TRUE(waitForText(*target, area, QStringLiteral("aBc"))) << textOf(*target, area).toStdString();

    // With the focus elsewhere the desktop refuses the first key and nothing goes out.
    QString why;
    auto other = TargetApp::start(GetParam(), &why);
    ASSERT_TRUE(other) << why.toStdString();
    ASSERT_TRUE(focusAndWait(*other, area));
    ASSERT_TRUE(other->setText(area, QString(), 0));
    auto late = std::make_shared<UnifiedEventMutations>(
        target->pid(), [] { return true; }, [] { return true; }, UnifiedEventMutations::Validity(), environment);
    consumed.reset();
    late->replayNativeTail(
        tail, [] { return true; }, [&](int n) { consumed = n; });
    ASSERT_TRUE(waitFor([&] { return consumed.has_value(); }, 5.0));
    EXPECT_EQ(*consumed, 0);
    // A single key given back after a delivery is refused the same way, and said so once.
    std::atomic<int> unreplayed{0};
    late->onUnreplayedEvent = [&](const KeyEvent&) { ++unreplayed; };
    ASSERT_TRUE(late->enqueueReplay(tail.first(), [] { return true; }));
    ASSERT_TRUE(waitFor([&] { return late->pendingReplay->load() == 0; }, 5.0));
    EXPECT_EQ(unreplayed.load(), 1);
    EXPECT_EQ(textOf(*other, area), QString());
    EXPECT_EQ(textOf(*target, area), QStringLiteral("aBc"));
}

INSTANTIATE_TEST_SUITE_P(Toolkits, FallbackTapDesktopTest, ::testing::Values(Toolkit::Qt, Toolkit::Gtk),
                         toolkitParamName);

} // namespace
} // namespace pictokey::testing
