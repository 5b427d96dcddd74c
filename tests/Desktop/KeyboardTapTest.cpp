// The keyboard tap on the real X11 desktop: what it reports of the user's
// keys, what a filtering tap swallows, how the program's own events come
// back, how the tap ends when its connection or its callback fails, and
// how it keeps up with a slow callback or a fast typist.
#include <gtest/gtest.h>

#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Foundation/Semaphore.h"
#include "KeyboardTestSupport.h"
#include "Platform/Linux/LinuxEventPoster.h"
#include "Platform/Linux/LinuxKeyboard.h"
#include "Platform/Linux/X11/XkbKeymap.h"
#include "Platform/TestTapProbe.h"

#include <QFile>
#include <X11/keysym.h>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace pictokey::testing {
namespace {

constexpr int64_t testMarker = 0x5049'4354'4B45'5901;

EventTapSpec listenOnly()
{
    EventTapSpec tapSpec;
    tapSpec.options = EventTapOptions::ListenOnly;
    return tapSpec;
}

EventTapSpec filtering()
{
    EventTapSpec tapSpec;
    tapSpec.options = EventTapOptions::Default;
    return tapSpec;
}

QString typed(const QList<KeyEvent>& downs)
{
    QString text;
    for (const auto& e : downs)
        text += e.text;
    return text;
}

class KeyboardTapBase {
protected:
    void setUpDesktop(Toolkit kind)
    {
        ledger = std::make_shared<PostedEventLedger>();
        makeFactory(1.0);
        LinuxEventPoster::Options posterOptions;
        posterOptions.ledger = ledger;
        poster = LinuxEventPoster::create(posterOptions);
        target = TargetApp::start(kind, &whyNot);
    }

    void makeFactory(double answerTimeout)
    {
        LinuxEventTapFactory::Options options;
        options.ledger = ledger;
        options.secureInput = [this] { return secure.load(); };
        options.answerTimeout = answerTimeout;
        factory = std::make_unique<LinuxEventTapFactory>(options);
    }

    bool post(int64_t keyCode, bool down, EventFlags flags = 0, const QString& text = {}, int64_t marker = testMarker)
    {
        auto event = poster->createKeyboardEvent(poster->createSource(EventSourceStateID::HIDSystem), keyCode, down);
        if (!event)
            return false;
        event->flags = flags;
        event->sourceUserData = marker;
        if (!text.isEmpty())
            event->keyboardSetUnicodeString(text);
        return poster->post(EventTapLocation::HID, *event);
    }

    std::atomic<bool> secure{false};
    std::shared_ptr<PostedEventLedger> ledger;
    std::unique_ptr<LinuxEventTapFactory> factory;
    std::unique_ptr<LinuxEventPoster> poster;
    std::unique_ptr<TargetApp> target;
    QString whyNot;
    XKeyboard user;
};

// In both toolkits.
class KeyboardTap : public KeyboardTapBase, public ::testing::TestWithParam<Toolkit> {
protected:
    void SetUp() override
    {
        if (!onX11Desktop())
            GTEST_SKIP() << "needs the headless X11 desktop";
        setUpDesktop(GetParam());
        ASSERT_TRUE(poster);
        ASSERT_TRUE(target) << "the " << toolkitName(GetParam()) << " editor did not start: " << whyNot.toStdString();
        ASSERT_TRUE(user.ok());
    }
};

TEST_P(KeyboardTap, TheTriggerTypedByTheUserArrivesWithTheTargetPid)
{
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
    TapProbe probe(*factory, listenOnly());
    ASSERT_TRUE(probe.ok());

    user.typeText(QStringLiteral("ci :smi"));
    ASSERT_TRUE(waitForText(*target, QStringLiteral("line"), QStringLiteral("ci :smi")));
    ASSERT_TRUE(waitFor([&] { return probe.events(EventType::KeyUp).size() >= 7; }, 3.0));

    const auto downs = probe.events(EventType::KeyDown);
    ASSERT_EQ(downs.size(), 7);
    EXPECT_EQ(typed(downs), QStringLiteral("ci :smi"));
    for (const auto& e : downs) {
        EXPECT_EQ(e.targetPid, target->pid());
        EXPECT_EQ(e.sourceUserData, 0);
        EXPECT_FALSE(e.autorepeat);
    }
    const KeyEvent& colon = downs[3];
    EXPECT_EQ(colon.text, QStringLiteral(":"));
    EXPECT_EQ(colon.keyCode, KeyCode::Semicolon);
    EXPECT_EQ(colon.flags & EventFlag::ShiftControlOptionCommand, EventFlag::Shift);
    EXPECT_TRUE(colon.flags & EventFlag::LeftShiftDevice);
    EXPECT_EQ(downs[0].keyCode, KeyCode::C);
    EXPECT_EQ(downs[2].keyCode, KeyCode::Space);

    // Shift alone is a modifier change: pressed, then released.
    const auto flags = probe.events(EventType::FlagsChanged);
    ASSERT_EQ(flags.size(), 2);
    EXPECT_EQ(flags[0].keyCode, KeyCode::Shift);
    EXPECT_TRUE(flags[0].flags & EventFlag::Shift);
    EXPECT_FALSE(flags[1].flags & EventFlag::Shift);
}

TEST_P(KeyboardTap, ALeaseSwallowsDownAndReturnAndAfterwardsBothReachTheTarget)
{
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("area")));
    ASSERT_TRUE(target->setText(QStringLiteral("area"), QStringLiteral("ab\ncd"), 1));
    std::atomic<bool> lease{true};
    auto decide = [&](const KeyEvent& e) {
        const bool leased = e.keyCode == KeyCode::DownArrow || e.keyCode == KeyCode::Return;
        return lease && leased && e.sourceUserData == 0 ? TapAnswer::Swallow : TapAnswer::Pass;
    };
    TapProbe probe(*factory, filtering(), decide, SwallowableKeys::of({KeyCode::DownArrow, KeyCode::Return}));
    ASSERT_TRUE(probe.ok());

    user.pressKey(KeyCode::DownArrow, 0);
    user.pressKey(KeyCode::Return, 0);
    user.typeText(QStringLiteral("x"));
    // Neither moved the caret nor broke the line: x lands where the caret was.
    ASSERT_TRUE(waitForText(*target, QStringLiteral("area"), QStringLiteral("axb\ncd")));
    pauseFor(0.2);
    EXPECT_EQ(textOf(*target, QStringLiteral("area")), QStringLiteral("axb\ncd"));
    QList<int64_t> seen;
    for (const auto& e : probe.events(EventType::KeyDown))
        seen.append(e.keyCode);
    EXPECT_EQ(seen, (QList<int64_t>{KeyCode::DownArrow, KeyCode::Return, KeyCode::X}));

    // The lease ends: the keys are no longer reserved and reach the field.
    lease = false;
    probe.tap().setSwallowableKeys({});
    user.pressKey(KeyCode::DownArrow, 0);
    user.pressKey(KeyCode::Return, 0);
    user.typeText(QStringLiteral("y"));
    EXPECT_TRUE(waitForText(*target, QStringLiteral("area"), QStringLiteral("axb\ncd\ny")));
}

TEST_P(KeyboardTap, APassedReservedKeyArrivesOnceAndInOrder)
{
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
    ASSERT_TRUE(target->setText(QStringLiteral("line"), QString()));
    // Reserved but answered Pass: replayed to the field, exactly once.
    TapProbe probe(*factory, filtering(), {}, SwallowableKeys::of({KeyCode::Q, KeyCode::Delete}));
    ASSERT_TRUE(probe.ok());

    user.typeText(QStringLiteral("aqbq"));
    user.pressKey(KeyCode::Delete, 0);
    user.typeText(QStringLiteral("c"));
    EXPECT_TRUE(waitForText(*target, QStringLiteral("line"), QStringLiteral("aqbc")));
    pauseFor(0.2);
    EXPECT_EQ(textOf(*target, QStringLiteral("line")), QStringLiteral("aqbc"));
    EXPECT_EQ(probe.events(EventType::KeyDown).size(), 6);
}

TEST_P(KeyboardTap, TheProgramsOwnEventsComeBackWithItsMarkerAndNeverAsTheUsersKeys)
{
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
    ASSERT_TRUE(target->setText(QStringLiteral("line"), QString()));
    TapProbe probe(*factory, listenOnly());
    ASSERT_TRUE(probe.ok());

    user.typeText(QStringLiteral("a"));
    ASSERT_TRUE(waitForText(*target, QStringLiteral("line"), QStringLiteral("a")));
    ASSERT_TRUE(post(KeyCode::B, true, EventFlag::Shift));
    ASSERT_TRUE(post(KeyCode::B, false, EventFlag::Shift));
    // Text off the layout, through a remapped spare key: one event, reported once.
    ASSERT_TRUE(post(KeyCode::A, true, 0, QStringLiteral("é😃")));
    ASSERT_TRUE(post(KeyCode::A, false, 0, QStringLiteral("é😃")));
    ASSERT_TRUE(waitForText(*target, QStringLiteral("line"), QStringLiteral("aBé😃")));
    pauseFor(0.2);

    const auto downs = probe.events(EventType::KeyDown);
    ASSERT_EQ(downs.size(), 3);
    EXPECT_EQ(downs[0].sourceUserData, 0);
    EXPECT_EQ(downs[0].text, QStringLiteral("a"));
    EXPECT_EQ(downs[1].sourceUserData, testMarker);
    EXPECT_EQ(downs[1].text, QStringLiteral("B"));
    EXPECT_EQ(downs[2].sourceUserData, testMarker);
    EXPECT_EQ(downs[2].keyCode, KeyCode::A);
    EXPECT_EQ(downs[2].text, QStringLiteral("é😃"));
    EXPECT_EQ(downs[2].targetPid, target->pid());
    // Every other event (the Shift the poster pressed, the key ups) is the program's too.
    int unmarked = 0;
    for (const auto& e : probe.events()) {
        if (e.sourceUserData == 0)
            ++unmarked;
        else
            EXPECT_EQ(e.sourceUserData, testMarker);
    }
    EXPECT_EQ(unmarked, 2); // the user's a: down and up
}

TEST_P(KeyboardTap, APostedKeyPassesTheGrabThatHoldsTheSameKeyForTheUser)
{
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("area")));
    ASSERT_TRUE(target->setText(QStringLiteral("area"), QStringLiteral("ab"), 2));
    auto swallowUsersReturn = [](const KeyEvent& e) {
        return e.keyCode == KeyCode::Return && e.sourceUserData == 0 ? TapAnswer::Swallow : TapAnswer::Pass;
    };
    TapProbe probe(*factory, filtering(), swallowUsersReturn, SwallowableKeys::of({KeyCode::Return}));
    ASSERT_TRUE(probe.ok());

    user.pressKey(KeyCode::Return, 0);
    ASSERT_TRUE(post(KeyCode::Return, true));
    ASSERT_TRUE(post(KeyCode::Return, false));
    user.typeText(QStringLiteral("c"));
    EXPECT_TRUE(waitForText(*target, QStringLiteral("area"), QStringLiteral("ab\nc")))
        << textOf(*target, QStringLiteral("area")).toStdString();
    const auto downs = probe.events(EventType::KeyDown);
    ASSERT_EQ(downs.size(), 3);
    EXPECT_EQ(downs[0].sourceUserData, 0);
    EXPECT_EQ(downs[1].sourceUserData, testMarker);
}

TEST_P(KeyboardTap, UnderSecureInputNoKeyIsReportedButTheFieldStillGetsThem)
{
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("password")));
    ASSERT_TRUE(target->setText(QStringLiteral("password"), QString()));
    TapProbe probe(*factory, listenOnly());
    ASSERT_TRUE(probe.ok());

    secure = true;
    user.typeText(QStringLiteral("Pw1"));
    ASSERT_TRUE(waitForText(*target, QStringLiteral("password"), QStringLiteral("Pw1")));
    pauseFor(0.2);
    EXPECT_TRUE(probe.events().isEmpty());

    secure = false;
    user.typeText(QStringLiteral("2"));
    ASSERT_TRUE(waitForText(*target, QStringLiteral("password"), QStringLiteral("Pw12")));
    EXPECT_TRUE(waitFor([&] { return probe.events(EventType::KeyDown).size() == 1; }, 2.0));
}

TEST_P(KeyboardTap, InAPasswordFieldOfTheDesktopNoKeyIsReported)
{
    QString whyNot;
    auto platform = desktopPlatform(&whyNot);
    if (!platform)
        GTEST_SKIP() << whyNot.toStdString();
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("password")));
    ASSERT_TRUE(waitFor([&] { return platform->inputSources().isSecureEventInputEnabled(); }, 5.0));
    TapProbe probe(platform->eventTaps(), listenOnly());
    ASSERT_TRUE(probe.ok());

    user.typeText(QStringLiteral("s3cret:"));
    ASSERT_TRUE(waitForText(*target, QStringLiteral("password"), QStringLiteral("s3cret:")));
    pauseFor(0.3);
    for (const auto& e : probe.events())
        ADD_FAILURE() << "reported from a password field: event type " << toInt(e.type);

    // Out of it, keys are reported again.
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
    ASSERT_TRUE(waitFor([&] { return !platform->inputSources().isSecureEventInputEnabled(); }, 5.0));
    user.typeText(QStringLiteral("x"));
    EXPECT_TRUE(waitFor([&] { return probe.events(EventType::KeyDown).size() == 1; }, 3.0));
}

// An answer that takes too long disables the tap and thaws the keyboard at once, without the key it
// decides: that late answer alone says whether the key reaches the field (a swallow may already have
// acted on it), so it arrives once or never, not twice.
TEST_P(KeyboardTap, AnAnswerThatTakesTooLongDisablesTheTapAndDecidesItsKeyAlone)
{
    struct Case {
        const char* name;
        TapAnswer late;
        QString expected; // "x" typed while the answer hangs, "y" after it
    };
    const Case cases[] = {
        {"a late swallow keeps the key", TapAnswer::Swallow, QStringLiteral("axybcdef")},
        {"a late pass types it once", TapAnswer::Pass, QStringLiteral("axbycdef")},
    };
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeFactory(0.3); // a short answer time
        ASSERT_TRUE(target->setText(QStringLiteral("line"), QStringLiteral("abcdef"), 1));
        Semaphore release;
        auto hang = [&](const KeyEvent& e) {
            if (e.type != EventType::KeyDown || e.keyCode != KeyCode::RightArrow)
                return TapAnswer::Pass;
            release.waitFor(10.0);
            return c.late;
        };
        TapProbe probe(*factory, filtering(), hang, SwallowableKeys::of({KeyCode::RightArrow}));
        ASSERT_TRUE(probe.ok());

        user.pressKey(KeyCode::RightArrow, 0);
        // The keyboard is not held hostage: once the tap is disabled, a key typed meanwhile reaches the field.
        ASSERT_TRUE(waitFor([&] { return !probe.tap().isEnabled(); }, 3.0));
        user.typeText(QStringLiteral("x"));
        EXPECT_TRUE(waitForText(*target, QStringLiteral("line"), QStringLiteral("axbcdef")))
            << textOf(*target, QStringLiteral("line")).toStdString();
        release.signal();
        ASSERT_TRUE(waitFor([&] { return !probe.events(EventType::TapDisabledByTimeout).isEmpty(); }, 3.0));
        EXPECT_TRUE(probe.tap().isValid());
        if (c.late == TapAnswer::Pass) {
            EXPECT_TRUE(waitForCaret(*target, QStringLiteral("line"), 3));
        }
        user.typeText(QStringLiteral("y"));
        EXPECT_TRUE(waitForText(*target, QStringLiteral("line"), c.expected))
            << textOf(*target, QStringLiteral("line")).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Toolkits, KeyboardTap, ::testing::Values(Toolkit::Qt, Toolkit::Gtk),
                         [](const auto& info) { return std::string(toolkitName(info.param)); });

// With the Qt editor only: the tap's own life.
class KeyboardTapLife : public KeyboardTapBase, public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!onX11Desktop())
            GTEST_SKIP() << "needs the headless X11 desktop";
        setUpDesktop(Toolkit::Qt);
        ASSERT_TRUE(target);
        ASSERT_TRUE(user.ok());
    }
};

TEST_F(KeyboardTapLife, ALostRecordingConnectionDisablesTheTapOnce)
{
    TapProbe probe(*factory, listenOnly());
    ASSERT_TRUE(probe.ok());
    auto* tap = dynamic_cast<LinuxEventTap*>(&probe.tap());
    ASSERT_NE(tap, nullptr);
    ASSERT_TRUE(factory->tapList().has_value());
    EXPECT_EQ(factory->tapList()->size(), 1);

    auto killer = XConnection::open();
    ASSERT_TRUE(killer);
    XKillClient(killer->display(), tap->recordingConnectionResource());
    XSync(killer->display(), False);

    ASSERT_TRUE(waitFor([&] { return !probe.events(EventType::TapDisabledByUserInput).isEmpty(); }, 3.0));
    EXPECT_FALSE(probe.tap().isValid());
    EXPECT_FALSE(probe.tap().isEnabled());
    EXPECT_TRUE(factory->tapList()->isEmpty());
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
    user.typeText(QStringLiteral("z"));
    ASSERT_TRUE(waitForText(*target, QStringLiteral("line"), QStringLiteral("z")));
    pauseFor(0.2);
    EXPECT_EQ(probe.events().size(), 1); // the one tap-disabled event, nothing after it
}

TEST_F(KeyboardTapLife, AKeyHeldByAnotherClientIsNotTakenAndTheRestStillWorks)
{
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
    ASSERT_TRUE(target->setText(QStringLiteral("line"), QString()));
    auto other = XConnection::open();
    ASSERT_TRUE(other);
    const unsigned escape = *LinuxKeyCodes::toXKeycode(KeyCode::Escape);
    XGrabKey(other->display(), int(escape), 0, other->rootWindow(), False, GrabModeAsync, GrabModeAsync);
    XSync(other->display(), False);

    CapturingLogSink logs;
    auto swallowQ = [](const KeyEvent& e) { return e.keyCode == KeyCode::Q ? TapAnswer::Swallow : TapAnswer::Pass; };
    TapProbe probe(*factory, filtering(), swallowQ, SwallowableKeys::of({KeyCode::Escape, KeyCode::Q}));
    ASSERT_TRUE(probe.ok());
    EXPECT_TRUE(probe.tap().isValid());
    EXPECT_TRUE(logs.lines().join(u'\n').contains(QStringLiteral("event=grab-refused")));

    user.typeText(QStringLiteral("aqb"));
    user.pressKey(KeyCode::Escape, 0);
    ASSERT_TRUE(waitForText(*target, QStringLiteral("line"), QStringLiteral("ab")));
    // Escape went to the client that holds it, and was still observed.
    ASSERT_TRUE(waitFor([&] { return probe.events(EventType::KeyDown).size() >= 4; }, 2.0));
    EXPECT_EQ(probe.events(EventType::KeyDown).last().keyCode, KeyCode::Escape);
    XUngrabKey(other->display(), int(escape), 0, other->rootWindow());
    XSync(other->display(), False);
}

TEST_F(KeyboardTapLife, TheWholeKeyboardIsTakenKeyByKeyWhenAnotherClientHoldsAChord)
{
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
    ASSERT_TRUE(target->setText(QStringLiteral("line"), QString()));
    // As a window manager's shortcut: one chord of Q belongs to another client.
    auto other = XConnection::open();
    ASSERT_TRUE(other);
    const unsigned q = *LinuxKeyCodes::toXKeycode(KeyCode::Q);
    XGrabKey(other->display(), int(q), ControlMask | Mod1Mask, other->rootWindow(), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other->display(), False);

    CapturingLogSink logs;
    auto passA = [](const KeyEvent& e) { return e.keyCode == KeyCode::A ? TapAnswer::Pass : TapAnswer::Swallow; };
    SwallowableKeys everything;
    everything.allKeys = true;
    TapProbe probe(*factory, filtering(), passA, everything);
    ASSERT_TRUE(probe.ok());
    EXPECT_TRUE(logs.lines().join(u'\n').contains(QStringLiteral("event=every-key-grabbed-separately")));

    // Q alone and with Shift are still taken; the modifiers themselves pass.
    user.typeText(QStringLiteral("aqbQa"));
    ASSERT_TRUE(waitFor([&] { return probe.events(EventType::KeyDown).size() >= 5; }, 2.0));
    pauseFor(0.2);
    EXPECT_EQ(textOf(*target, QStringLiteral("line")), QStringLiteral("aa"));
    XUngrabKey(other->display(), int(q), ControlMask | Mod1Mask, other->rootWindow());
    XSync(other->display(), False);
}

TEST_F(KeyboardTapLife, AKeyAnotherClientLetsGoSoonIsTakenAfterAll)
{
    // As when a tap of ours that is closing still holds the key as the next one starts.
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
    ASSERT_TRUE(target->setText(QStringLiteral("line"), QString()));
    auto other = XConnection::open();
    ASSERT_TRUE(other);
    const unsigned q = *LinuxKeyCodes::toXKeycode(KeyCode::Q);
    XGrabKey(other->display(), int(q), 0, other->rootWindow(), False, GrabModeAsync, GrabModeAsync);
    XSync(other->display(), False);

    CapturingLogSink logs;
    auto swallowQ = [](const KeyEvent& e) { return e.keyCode == KeyCode::Q ? TapAnswer::Swallow : TapAnswer::Pass; };
    TapProbe probe(*factory, filtering(), swallowQ, SwallowableKeys::of({KeyCode::Q}));
    ASSERT_TRUE(probe.ok());
    XUngrabKey(other->display(), int(q), 0, other->rootWindow());
    XSync(other->display(), False);
    // The tap tries again and holds the key.
    ASSERT_TRUE(waitFor([] { return !keyIsFree(XK_q, 0); }, 3.0)) << "the tap never took Q";

    user.typeText(QStringLiteral("aqb"));
    EXPECT_TRUE(waitForText(*target, QStringLiteral("line"), QStringLiteral("ab")))
        << textOf(*target, "line").toStdString();
    EXPECT_EQ(logs.lines().join(u'\n').count(QStringLiteral("event=grab-refused")), 1);
}

TEST_F(KeyboardTapLife, TextFollowsTheLayoutWhileKeyCodesKeepTheirPlace)
{
    ASSERT_TRUE(target->setText(QStringLiteral("line"), QString()));
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
    TapProbe probe(*factory, listenOnly());
    ASSERT_TRUE(probe.ok());

    // The key in the place of Q types ü now (as on another layout).
    auto x = XConnection::open();
    ASSERT_TRUE(x);
    const int code = int(*LinuxKeyCodes::toXKeycode(KeyCode::Q));
    int per = 0;
    KeySym* saved = XGetKeyboardMapping(x->display(), static_cast<::KeyCode>(code), 1, &per);
    ASSERT_NE(saved, nullptr);
    std::vector<KeySym> umlaut(size_t(per), NoSymbol);
    umlaut[0] = XK_udiaeresis;
    umlaut[1] = XK_Udiaeresis;
    XChangeKeyboardMapping(x->display(), code, per, umlaut.data(), 1);
    XSync(x->display(), False);

    user.pressKey(KeyCode::Q, 0);
    user.pressKey(KeyCode::Q, EventFlag::Shift);
    const bool typed = waitFor([&] { return probe.events(EventType::KeyDown).size() >= 2; }, 3.0);
    const bool arrived = waitForText(*target, QStringLiteral("line"), QStringLiteral("üÜ"));
    XChangeKeyboardMapping(x->display(), code, per, saved, 1);
    XSync(x->display(), False);
    XFree(saved);
    ASSERT_TRUE(typed);
    EXPECT_TRUE(arrived);
    const auto downs = probe.events(EventType::KeyDown);
    EXPECT_EQ(downs[0].keyCode, KeyCode::Q);
    EXPECT_EQ(downs[0].text, QStringLiteral("ü"));
    EXPECT_EQ(downs[1].keyCode, KeyCode::Q);
    EXPECT_EQ(downs[1].text, QStringLiteral("Ü"));
}

TEST_F(KeyboardTapLife, MouseDownsCarryTheWindowsPidAndTheirPlace)
{
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
    EventTapSpec tapSpec = listenOnly();
    TapProbe probe(*factory, tapSpec);
    ASSERT_TRUE(probe.ok());

    auto connection = XConnection::open();
    ASSERT_TRUE(connection);
    XConnection& x = *connection;
    const auto window = x.activeWindow();
    ASSERT_NE(window, 0u);
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(x.display(), window, &attributes));
    int rootX = 0, rootY = 0;
    XConnection::Window child = 0;
    XTranslateCoordinates(x.display(), window, x.rootWindow(), attributes.width / 2, attributes.height / 2, &rootX,
                          &rootY, &child);

    clickAt(x, rootX, rootY, 1);
    clickAt(x, rootX, rootY, 4); // a wheel step: no click
    clickAt(x, rootX, rootY, 3);
    ASSERT_TRUE(waitFor([&] { return !probe.events(EventType::RightMouseDown).isEmpty(); }, 3.0));
    const auto left = probe.events(EventType::LeftMouseDown);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].targetPid, target->pid());
    EXPECT_EQ(left[0].location, Point(rootX, x.screenHeight() - rootY));
    EXPECT_TRUE(probe.events(EventType::OtherMouseDown).isEmpty());
    EXPECT_EQ(probe.events(EventType::RightMouseDown).first().targetPid, target->pid());

    // A key mask without mouse types sees no click.
    EventTapSpec keysOnly = listenOnly();
    keysOnly.mask = EventMasks::KeyEvents;
    TapProbe keys(*factory, keysOnly);
    clickAt(x, rootX, rootY, 1);
    pauseFor(0.2);
    EXPECT_TRUE(keys.events().isEmpty());
}

TEST_F(KeyboardTapLife, ATapIsMadeOnlyOnARunLoopThreadAndListedWhileItLives)
{
    EXPECT_EQ(factory->create(listenOnly(), [](const KeyEvent&) { return TapAnswer::Pass; }), nullptr);
    EXPECT_TRUE(factory->preflightListenEventAccess());
    {
        TapProbe first(*factory, listenOnly());
        TapProbe second(*factory, filtering());
        ASSERT_TRUE(first.ok() && second.ok());
        const auto list = factory->tapList();
        ASSERT_TRUE(list.has_value());
        ASSERT_EQ(list->size(), 2);
        for (const auto& info : *list) {
            EXPECT_EQ(info.tappingProcess, int32_t(::getpid()));
            EXPECT_EQ(info.processBeingTapped, 0);
            EXPECT_TRUE(info.enabled);
            EXPECT_EQ(info.eventsOfInterest, EventMasks::KeyboardMonitor);
        }
        EXPECT_EQ(list->at(0).options, EventTapOptions::ListenOnly);
        EXPECT_EQ(list->at(1).options, EventTapOptions::Default);
        second.tap().setEnabled(false);
        EXPECT_FALSE(factory->tapList()->at(1).enabled);
    }
    EXPECT_TRUE(factory->tapList()->isEmpty());
}

TEST_F(KeyboardTapLife, APosterMadeAfterTheTapIsRecognisedToo)
{
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
    ASSERT_TRUE(target->setText(QStringLiteral("line"), QString()));
    TapProbe probe(*factory, listenOnly());
    ASSERT_TRUE(probe.ok());
    // The tap records the XTest requests of the posters only: this one joins now.
    LinuxEventPoster::Options posterOptions;
    posterOptions.ledger = ledger;
    poster = LinuxEventPoster::create(posterOptions);
    ASSERT_TRUE(poster);

    ASSERT_TRUE(post(KeyCode::B, true));
    ASSERT_TRUE(post(KeyCode::B, false));
    user.typeText(QStringLiteral("c"));
    ASSERT_TRUE(waitForText(*target, QStringLiteral("line"), QStringLiteral("bc")));
    ASSERT_TRUE(waitFor([&] { return probe.events(EventType::KeyDown).size() >= 2; }, 2.0));
    const auto downs = probe.events(EventType::KeyDown);
    ASSERT_EQ(downs.size(), 2);
    EXPECT_EQ(downs[0].sourceUserData, testMarker);
    EXPECT_EQ(downs[1].sourceUserData, 0);
}

TEST_F(KeyboardTapLife, UnderAWholeKeyboardGrabEveryPostedChordPassesAsTheProgramsOwn)
{
    // As during a replacement: the whole keyboard is held and every key of the user's is kept,
    // while the program posts its own chords through the same grab.
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
    ASSERT_TRUE(target->setText(QStringLiteral("line"), QString()));
    auto keepUsersKeys = [](const KeyEvent& e) { return e.sourceUserData == 0 ? TapAnswer::Swallow : TapAnswer::Pass; };
    SwallowableKeys everything;
    everything.allKeys = true;
    TapProbe probe(*factory, filtering(), keepUsersKeys, everything);
    ASSERT_TRUE(probe.ok());

    // Each round as the replacement posts its selection: one chord, Shift held over several presses.
    constexpr int rounds = 40;
    QString expected;
    for (int i = 0; i < rounds; ++i) {
        QList<KeyEvent> chord;
        KeyEvent shift = *poster->createKeyboardEvent(std::nullopt, KeyCode::Shift, true);
        shift.type = EventType::FlagsChanged;
        shift.flags = EventFlag::Shift;
        shift.sourceUserData = testMarker;
        chord.append(shift);
        for (int k = 0; k < 4; ++k) {
            KeyEvent down = *poster->createKeyboardEvent(std::nullopt, k % 2 ? KeyCode::X : KeyCode::Y, true);
            down.flags = EventFlag::Shift;
            down.sourceUserData = testMarker;
            KeyEvent up = down;
            up.type = EventType::KeyUp;
            chord.append(down);
            chord.append(up);
            expected += k % 2 ? u'X' : u'Y';
        }
        shift.flags = 0;
        chord.append(shift);
        ASSERT_TRUE(poster->postAll(EventTapLocation::HID, chord));
        if (!waitForText(*target, QStringLiteral("line"), expected, 3.0))
            break;
    }
    EXPECT_EQ(textOf(*target, QStringLiteral("line")), expected);
    int unmarked = 0;
    for (const auto& e : probe.events())
        unmarked += e.sourceUserData == 0;
    EXPECT_EQ(unmarked, 0) << "posted keys taken for the user's";

    // The user's keys are kept, each with its own modifiers, though the keyboard was frozen
    // under the grab when the ones behind the first were recorded.
    auto keyboard = XConnection::open();
    ASSERT_TRUE(keyboard);
    const unsigned b = *LinuxKeyCodes::toXKeycode(KeyCode::B);
    const unsigned a = *LinuxKeyCodes::toXKeycode(KeyCode::A);
    const unsigned shift = XKeysymToKeycode(keyboard->display(), XK_Shift_L);
    // In one burst: b freezes the keyboard under the grab, and Shift+a waits behind it.
    for (const auto& [code, down] : std::initializer_list<std::pair<unsigned, bool>>{
             {b, true}, {b, false}, {shift, true}, {a, true}, {a, false}, {shift, false}})
        XTestFakeKeyEvent(keyboard->display(), code, down ? True : False, CurrentTime);
    XSync(keyboard->display(), False);
    ASSERT_TRUE(waitFor([&] { return probe.events(EventType::KeyDown).size() >= rounds * 4 + 2; }, 3.0));
    QString kept;
    for (const auto& e : probe.events(EventType::KeyDown)) {
        if (e.sourceUserData == 0)
            kept += e.text;
    }
    EXPECT_EQ(kept, QStringLiteral("bA"));
    EXPECT_EQ(textOf(*target, QStringLiteral("line")), expected);
}

// A callback that answers each key slowly (as one waiting on a hung
// application would) while the user keeps typing about 15 keys a second.
class SlowCallback : public KeyboardTapLife {
protected:
    static constexpr double answerTimeout = 0.15;
    static constexpr auto stall = std::chrono::milliseconds(300);
    static constexpr auto keyInterval = std::chrono::milliseconds(66);

    struct Call {
        EventType type;
        int64_t keyCode;
        double enteredAt;
        double timestamp;
    };

    void SetUp() override
    {
        KeyboardTapLife::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        makeFactory(answerTimeout);
        ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
        ASSERT_TRUE(target->setText(QStringLiteral("line"), QString()));
        // 'e' is reserved: some keys freeze the keyboard under the tap's grab while it stalls.
        probe = std::make_unique<TapProbe>(*factory, filtering(), stallingOnEveryKeyDown(),
                                           SwallowableKeys::of({KeyCode::E}));
        ASSERT_TRUE(probe->ok());
        tap = &probe->tap();
    }

    void TearDown() override
    {
        if (typist.joinable())
            typist.join();
        probe.reset();
    }

    TapProbe::Decide stallingOnEveryKeyDown()
    {
        return [this](const KeyEvent& e) {
            const double enteredAt = now();
            {
                std::lock_guard lock(mutex);
                calls.append(Call{e.type, e.keyCode, enteredAt, e.timestamp});
            }
            if (e.type == EventType::KeyDown) {
                stalled.signal();
                std::this_thread::sleep_for(stall);
                std::lock_guard lock(mutex);
                if (!firstStallEnd) {
                    firstStallEnd = now();
                    enabledAtFirstStallEnd = tap.load()->isEnabled();
                }
            }
            return TapAnswer::Swallow;
        };
    }

    // The user types the letters at a steady pace, from a connection of their own.
    void startTyping()
    {
        typist = std::thread([this] {
            auto x = XConnection::open();
            if (!x)
                return;
            for (const QChar c : letters) {
                const ::KeyCode code = XKeysymToKeycode(x->display(), KeySym(c.unicode()));
                XTestFakeKeyEvent(x->display(), code, True, CurrentTime);
                XTestFakeKeyEvent(x->display(), code, False, CurrentTime);
                XSync(x->display(), False);
                std::this_thread::sleep_for(keyInterval);
            }
        });
    }

    static double now() { return Clock::system().uptime(); }

    QList<Call> callsSoFar()
    {
        std::lock_guard lock(mutex);
        return calls;
    }

    const QString letters = QStringLiteral("theslowanswerletseverykeythrough");
    std::unique_ptr<TapProbe> probe;
    std::atomic<EventTap*> tap{nullptr};
    Semaphore stalled;
    std::thread typist;
    std::mutex mutex;
    QList<Call> calls;
    std::optional<double> firstStallEnd;
    bool enabledAtFirstStallEnd = true;
};

TEST_F(SlowCallback, TheTapIsDisabledByTimeOutAtOnceAndItsCallbackSeesNoLaterKey)
{
    startTyping();
    ASSERT_TRUE(stalled.waitFor(3.0));
    // No key is lost: the frozen ones go on, and the rest were never held.
    EXPECT_TRUE(waitForText(*target, QStringLiteral("line"), letters, 6.0))
        << textOf(*target, QStringLiteral("line")).toStdString();
    typist.join();
    ASSERT_TRUE(waitFor([&] { return !probe->events(EventType::TapDisabledByTimeout).isEmpty(); }, 2.0));
    pauseFor(0.2);

    const auto seen = callsSoFar();
    ASSERT_GE(seen.size(), 2);
    const Call& firstSlow = seen[0];
    EXPECT_EQ(firstSlow.type, EventType::KeyDown);
    EXPECT_EQ(firstSlow.keyCode, KeyCode::T);
    // Disabled while the first slow answer was still pending, and reported right after it.
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(enabledAtFirstStallEnd);
    }
    ASSERT_EQ(seen[1].type, EventType::TapDisabledByTimeout);
    EXPECT_LE(seen[1].timestamp - firstSlow.enteredAt, 2 * answerTimeout);
    // The stalled callback acted on nothing typed later.
    for (qsizetype i = 2; i < seen.size(); ++i)
        ADD_FAILURE() << "called after the time-out: event type " << toInt(seen[i].type) << " key " << seen[i].keyCode
                      << " at +" << seen[i].enteredAt - firstSlow.enteredAt << " s";
    EXPECT_FALSE(probe->tap().isEnabled());
    EXPECT_TRUE(probe->tap().isValid());
}

TEST_F(SlowCallback, EveryOwnerCallReturnsAtOnceWhileTheCallbackStalls)
{
    startTyping();
    ASSERT_TRUE(stalled.waitFor(3.0));
    const std::pair<const char*, std::function<void()>> ownerCalls[] = {
        {"swallowableKeys", [&] { EXPECT_EQ(probe->tap().swallowableKeys(), SwallowableKeys::of({KeyCode::E})); }},
        {"setSwallowableKeys",
         [&] {
             probe->tap().setSwallowableKeys(SwallowableKeys::of({KeyCode::E, KeyCode::Return}));
         }},
        {"setEnabled(false)", [&] { probe->tap().setEnabled(false); }},
        {"setEnabled(true)", [&] { probe->tap().setEnabled(true); }},
        {"stop", [&] { probe->tap().stop(); }},
    };
    for (const auto& [name, call] : ownerCalls) {
        const double before = now();
        call();
        EXPECT_LT(now() - before, 0.05) << name;
    }
    const double stoppedAt = now();
    EXPECT_FALSE(probe->tap().isValid());

    // All of that happened inside the first stall.
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard lock(mutex);
            return firstStallEnd.has_value();
        },
        2.0));
    {
        std::lock_guard lock(mutex);
        EXPECT_LT(stoppedAt, *firstStallEnd);
    }
    // No key is lost, and the stopped tap's callback starts no more.
    EXPECT_TRUE(waitForText(*target, QStringLiteral("line"), letters, 6.0))
        << textOf(*target, QStringLiteral("line")).toStdString();
    typist.join();
    pauseFor(0.2);
    for (const Call& call : callsSoFar())
        EXPECT_LT(call.enteredAt, stoppedAt) << "event type " << toInt(call.type) << " after stop";
}

// The X server's resident memory, through the peer of an X connection (its socket is local).
std::optional<qint64> serverResidentKilobytes(XConnection& x)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(x.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0)
        return std::nullopt;
    QFile status(QStringLiteral("/proc/%1/status").arg(peer.pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return std::nullopt;
}

TEST_F(KeyboardTapLife, AtFullTypingSpeedTheTapKeepsUpAndReportsEveryKeyOnceInOrder)
{
    // Nobody has the focus: the keys go only to the tap, and no editor's
    // backlog swells the server.
    auto x = XConnection::open();
    ASSERT_TRUE(x);
    XSetInputFocus(x->display(), None, RevertToNone, CurrentTime);
    XSync(x->display(), False);

    // A long stream does not fit a full record: keep the key codes of the key downs only.
    struct Received {
        std::mutex mutex;
        std::vector<uint8_t> downs;
        size_t ups = 0;
    };
    auto received = std::make_shared<Received>();
    RunLoopThread thread(QStringLiteral("Pictokey.keyboard-events"));
    std::unique_ptr<EventTap> tap;
    Semaphore made;
    thread.perform([&, received] {
        tap = factory->create(filtering(), [received](const KeyEvent& e) {
            std::lock_guard lock(received->mutex);
            if (e.type == EventType::KeyDown)
                received->downs.push_back(uint8_t(e.keyCode));
            else if (e.type == EventType::KeyUp)
                ++received->ups;
            return TapAnswer::Pass;
        });
        if (tap)
            tap->setSwallowableKeys(SwallowableKeys::of({KeyCode::Return}));
        made.signal();
    });
    ASSERT_TRUE(made.waitFor(10.0));
    ASSERT_TRUE(tap);

    std::vector<uint8_t> alphabet;
    std::vector<::KeyCode> xCodes;
    for (char c = 'a'; c <= 'z'; ++c) {
        const auto key = UsKeyboardLayout::keyFor(QChar(c));
        ASSERT_TRUE(key);
        alphabet.push_back(uint8_t(key->keyCode));
        xCodes.push_back(::KeyCode(*LinuxKeyCodes::toXKeycode(key->keyCode)));
    }
    // As fast as the server takes them: the typist waits for it every few
    // keys (a flood that never waits makes the server's recording drop
    // events by itself).
    std::atomic<bool> typing{true};
    size_t sent = 0;
    std::thread typist([&] {
        auto keyboard = XConnection::open();
        if (!keyboard)
            return;
        while (typing) {
            for (int i = 0; i < 8; ++i, ++sent) {
                XTestFakeKeyEvent(keyboard->display(), xCodes[sent % xCodes.size()], True, CurrentTime);
                XTestFakeKeyEvent(keyboard->display(), xCodes[sent % xCodes.size()], False, CurrentTime);
            }
            XSync(keyboard->display(), False);
        }
        XSync(keyboard->display(), False);
    });

    const auto baseline = serverResidentKilobytes(*x);
    qint64 peak = baseline.value_or(0);
    const double end = Clock::system().uptime() + 10.0;
    waitFor(
        [&] {
            peak = std::max(peak, serverResidentKilobytes(*x).value_or(0));
            return Clock::system().uptime() >= end;
        },
        11.0);
    typing = false;
    typist.join();
    auto reported = [&] {
        std::lock_guard lock(received->mutex);
        return received->downs.size();
    };
    const bool caughtUp = waitFor([&] { return reported() >= sent; }, 10.0);
    tap->stop();
    thread.stop();
    thread.join();

    ASSERT_GT(sent, 0u);
    EXPECT_TRUE(caughtUp) << reported() << " of " << sent << " keys reported";
    // What the server holds meanwhile is a memory figure, printed below, not a verdict: at a flood of tens
    // of thousands of keys a second it varies with the machine, while every key arriving once and in order does not.
    if (baseline)
        RecordProperty("server_growth_kb", std::to_string(peak - *baseline));
    std::lock_guard lock(received->mutex);
    EXPECT_EQ(received->downs.size(), sent);
    EXPECT_EQ(received->ups, sent);
    // Once each and in order: the alphabet over and over.
    size_t misplaced = 0;
    std::optional<size_t> firstMisplaced;
    for (size_t i = 0; i < received->downs.size(); ++i) {
        if (received->downs[i] != alphabet[i % alphabet.size()]) {
            ++misplaced;
            if (!firstMisplaced)
                firstMisplaced = i;
        }
    }
    EXPECT_EQ(misplaced, 0u) << "of " << sent << ", the first at " << firstMisplaced.value_or(0);
    std::cout << "[          ] " << sent << " keys in 10 s; the server grew by " << (baseline ? (peak - *baseline) : -1)
              << " kB\n";
}

} // namespace
} // namespace pictokey::testing
