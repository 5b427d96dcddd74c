#include "Platform/Sim/SimTestFixture.h"
#include "Platform/TestTapProbe.h"

namespace pictokey::testing {
namespace {

constexpr int64_t marker = 0x0123'4567'89AB'CDEF;

class SimKeyboardTest : public ::testing::Test {
protected:
    SimKeyboardTest() { editor = world.sim.openTextEditor(QStringLiteral("hi")); }

    SimKeyboard& keyboard() { return world.sim.keyboard(); }
    EventPoster& poster() { return world.platform->eventPoster(); }

    static EventTapSpec listenOnly(EventMask mask = EventMasks::KeyboardMonitor)
    {
        EventTapSpec tapSpec;
        tapSpec.options = EventTapOptions::ListenOnly;
        tapSpec.mask = mask;
        return tapSpec;
    }
    static EventTapSpec filtering(EventMask mask = EventMasks::KeyboardMonitor)
    {
        EventTapSpec tapSpec;
        tapSpec.mask = mask;
        return tapSpec;
    }

    // Posts a marked key press at the HID level.
    void postKey(int64_t keyCode, EventFlags flags, const QString& text = {})
    {
        for (bool down : {true, false}) {
            auto event =
                poster().createKeyboardEvent(poster().createSource(EventSourceStateID::Private), keyCode, down);
            ASSERT_TRUE(event.has_value());
            event->flags = flags;
            event->sourceUserData = marker;
            event->keyboardSetUnicodeString(text);
            ASSERT_TRUE(poster().post(EventTapLocation::HID, *event));
        }
    }

    SimWorld world;
    SimDesktop::Editor editor;
};

TEST_F(SimKeyboardTest, TypingProducesTheEventsOfARealKeyboard)
{
    TapProbe probe(world.platform->eventTaps(), listenOnly());
    ASSERT_TRUE(probe.ok());
    world.sim.type(QStringLiteral(":"));
    world.sim.press(KeyCode::LeftArrow);

    const auto events = probe.events();
    ASSERT_EQ(events.size(), 6);
    EXPECT_EQ(events[0].type, EventType::FlagsChanged);
    EXPECT_EQ(events[0].keyCode, KeyCode::Shift);
    EXPECT_TRUE(events[0].flags & EventFlag::Shift);
    EXPECT_EQ(events[1].type, EventType::KeyDown);
    EXPECT_EQ(events[1].keyCode, KeyCode::Semicolon);
    EXPECT_EQ(events[1].flags & EventFlag::ShiftControlOptionCommand, EventFlag::Shift);
    EXPECT_EQ(events[1].text, QStringLiteral(":"));
    EXPECT_EQ(events[1].targetPid, editor.app->pid());
    EXPECT_EQ(events[2].type, EventType::KeyUp);
    EXPECT_EQ(events[3].type, EventType::FlagsChanged);
    EXPECT_EQ(events[3].flags & EventFlag::Shift, 0u);
    // Arrow keys carry the Fn and numeric-pad flags by themselves.
    EXPECT_EQ(events[4].keyCode, KeyCode::LeftArrow);
    EXPECT_TRUE(events[4].flags & EventFlag::SecondaryFn);
    EXPECT_TRUE(events[4].flags & EventFlag::NumericPad);
    EXPECT_EQ(events[4].flags & EventFlag::ShiftControlOptionCommand, 0u);
    EXPECT_EQ(editor.field->text(), QStringLiteral("hi:"));
    EXPECT_EQ(editor.field->selection(), (TextRange{2, 0}));
}

TEST_F(SimKeyboardTest, SwallowedKeysNeverReachTheFieldNorLaterTaps)
{
    TapProbe filter(world.platform->eventTaps(), filtering(EventMasks::KeyEvents),
                    TapProbe::swallowing(KeyCode::DownArrow),
                    SwallowableKeys::of({KeyCode::DownArrow, KeyCode::UpArrow}));
    TapProbe observer(world.platform->eventTaps(), listenOnly(EventMasks::KeyEvents));
    world.sim.press(KeyCode::DownArrow);
    world.sim.type(QStringLiteral("x"));

    EXPECT_EQ(editor.field->text(), QStringLiteral("hix"));
    ASSERT_EQ(editor.field->receivedKeys().size(), 1);
    EXPECT_EQ(editor.field->receivedKeys()[0].keyCode, KeyCode::X);
    EXPECT_EQ(observer.events(EventType::KeyDown).size(), 1); // the Down never reached the second tap
    EXPECT_EQ(filter.events(EventType::KeyDown).size(), 2);
    int swallowed = 0;
    for (const auto& d : keyboard().deliveries())
        swallowed += d.swallowedBy == filter.tap().tapID() ? 1 : 0;
    EXPECT_EQ(swallowed, 2); // key down and key up
    EXPECT_TRUE(keyboard().misuses().isEmpty());
}

TEST_F(SimKeyboardTest, TheWholeKeyboardCoversModifierChangesToo)
{
    const auto modifiersOnly = [](const KeyEvent& e) {
        return e.type == EventType::FlagsChanged ? TapAnswer::Swallow : TapAnswer::Pass;
    };
    TapProbe filter(world.platform->eventTaps(), filtering(EventMasks::KeyboardMonitor), modifiersOnly,
                    SwallowableKeys{{}, true});
    TapProbe observer(world.platform->eventTaps(), listenOnly(EventMasks::KeyboardMonitor));
    world.sim.press(KeyCode::A, EventFlag::Shift);

    EXPECT_TRUE(observer.events(EventType::FlagsChanged).isEmpty());
    EXPECT_EQ(filter.events(EventType::FlagsChanged).size(), 2); // Shift down and up
    EXPECT_EQ(editor.field->text(), QStringLiteral("hiA"));
    EXPECT_TRUE(keyboard().misuses().isEmpty());
}

TEST_F(SimKeyboardTest, SwallowsTheDesktopCannotHonourPassAndAreRecorded)
{
    struct Case {
        const char* name;
        EventTapOptions options;
        SwallowableKeys declared;
        std::function<void(SimDesktop&)> act;
        SimTapMisuse::Kind kind;
        bool fieldGetsTheKey;
    };
    const Case cases[] = {
        {"an undeclared key", EventTapOptions::Default, SwallowableKeys::of({KeyCode::Return}),
         [](SimDesktop& s) { s.type(QStringLiteral("q")); }, SimTapMisuse::Kind::NotDeclared, true},
        {"a declared key with other modifiers", EventTapOptions::Default, SwallowableKeys::of({KeyCode::Q}),
         [](SimDesktop& s) { s.press(KeyCode::Q, EventFlag::Shift); }, SimTapMisuse::Kind::NotDeclared, true},
        {"a listen-only tap", EventTapOptions::ListenOnly, SwallowableKeys{{}, true},
         [](SimDesktop& s) { s.type(QStringLiteral("q")); }, SimTapMisuse::Kind::ListenOnly, true},
        {"a modifier change without the whole keyboard", EventTapOptions::Default,
         SwallowableKeys::withAnyModifiers({KeyCode::Command}),
         [](SimDesktop& s) { s.press(KeyCode::Q, EventFlag::Command); }, SimTapMisuse::Kind::NotDeclared, false},
        {"a click", EventTapOptions::Default, SwallowableKeys{{}, true},
         [](SimDesktop& s) {
             s.click({300, 300});
         },
         SimTapMisuse::Kind::NotAKey, false},
    };
    keyboard().setMisusesExpected(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keyboard().clearMisuses();
        editor.field->setText(QString());
        EventTapSpec tapSpec;
        tapSpec.options = c.options;
        tapSpec.mask = EventMasks::KeyboardMonitor;
        TapProbe probe(
            world.platform->eventTaps(), tapSpec,
            [&](const KeyEvent& e) {
                // The modifier and click cases swallow only those events, the others only keys.
                const bool key = e.type == EventType::KeyDown || e.type == EventType::KeyUp;
                if (c.kind == SimTapMisuse::Kind::NotAKey || !c.fieldGetsTheKey)
                    return key ? TapAnswer::Pass : TapAnswer::Swallow;
                return key ? TapAnswer::Swallow : TapAnswer::Pass;
            },
            c.declared);
        c.act(world.sim);
        const auto misuses = keyboard().misuses();
        ASSERT_FALSE(misuses.isEmpty());
        EXPECT_EQ(misuses[0].kind, c.kind);
        EXPECT_EQ(misuses[0].tapID, probe.tap().tapID());
        if (c.fieldGetsTheKey) {
            EXPECT_EQ(editor.field->text().toLower(), QStringLiteral("q"));
        }
    }
}

TEST_F(SimKeyboardTest, PostedEventsArriveAfterTheirLatencyThroughTheTapsWithTheirMarker)
{
    TapProbe probe(world.platform->eventTaps(), listenOnly(EventMasks::KeyEvents));
    keyboard().setPostedEventLatency(0.01);
    postKey(KeyCode::A, 0, QStringLiteral("😀"));
    EXPECT_EQ(editor.field->text(), QStringLiteral("hi")); // nothing before the queue runs
    EXPECT_TRUE(probe.events().isEmpty());

    world.queue.advance(0.01);
    EXPECT_EQ(editor.field->text(), QStringLiteral("hi😀"));
    const auto downs = probe.events(EventType::KeyDown);
    ASSERT_EQ(downs.size(), 1);
    EXPECT_EQ(downs[0].sourceUserData, marker);
    EXPECT_EQ(downs[0].targetPid, editor.app->pid());
    EXPECT_EQ(downs[0].keyboardGetUnicodeString(4).actualLength, 2);
}

TEST_F(SimKeyboardTest, PostingToAProcessNeedsItToHaveTheFocus)
{
    auto event = poster().createKeyboardEvent(std::nullopt, KeyCode::B, true);
    ASSERT_TRUE(event.has_value());
    EXPECT_TRUE(poster().postToPid(editor.app->pid(), *event));
    EXPECT_FALSE(poster().postToPid(world.sim.ownApplication().pid(), *event));
    EXPECT_FALSE(poster().postToPid(0, *event));

    // Focus moves before the accepted event arrives: it is dropped, not typed elsewhere.
    auto other = world.sim.openTextEditor(QString(), QStringLiteral("org.example.Other"));
    world.queue.runAll();
    EXPECT_EQ(editor.field->text(), QStringLiteral("hi"));
    EXPECT_EQ(other.field->text(), QString());
    EXPECT_EQ(keyboard().refusedPostCount(), 3);
}

TEST_F(SimKeyboardTest, KeysEditTheFieldLikeARealOne)
{
    struct Case {
        const char* name;
        QString text;
        TextRange selection;
        QList<std::pair<int64_t, EventFlags>> keys;
        QString expectedText;
        TextRange expectedSelection;
    };
    const EventFlags shift = EventFlag::Shift;
    const EventFlags control = EventFlag::Control;
    const Case cases[] = {
        {"Shift+Left extends by grapheme clusters",
         QStringLiteral("a 👍🏽\u00E9"),
         {7, 0},
         {{KeyCode::LeftArrow, shift}, {KeyCode::LeftArrow, shift}},
         QStringLiteral("a 👍🏽\u00E9"),
         {2, 5}},
        {"Left collapses a selection to its start",
         QStringLiteral("abcd"),
         {1, 2},
         {{KeyCode::LeftArrow, 0}},
         QStringLiteral("abcd"),
         {1, 0}},
        {"Backspace deletes one cluster",
         QStringLiteral("x👍🏽"),
         {5, 0},
         {{KeyCode::Delete, 0}},
         QStringLiteral("x"),
         {1, 0}},
        {"Backspace deletes the selection",
         QStringLiteral("hello"),
         {1, 3},
         {{KeyCode::Delete, 0}},
         QStringLiteral("ho"),
         {1, 0}},
        {"Forward delete", QStringLiteral("abc"), {0, 0}, {{KeyCode::ForwardDelete, 0}}, QStringLiteral("bc"), {0, 0}},
        {"Control-B and Control-F move the caret",
         QStringLiteral("abc"),
         {3, 0},
         {{KeyCode::B, control}, {KeyCode::B, control}, {KeyCode::F, control}},
         QStringLiteral("abc"),
         {2, 0}},
        {"Return in a single-line field inserts nothing",
         QStringLiteral("ab"),
         {2, 0},
         {{KeyCode::Return, 0}},
         QStringLiteral("ab"),
         {2, 0}},
        {"Up and Down go to the ends",
         QStringLiteral("abc"),
         {1, 0},
         {{KeyCode::DownArrow, 0}},
         QStringLiteral("abc"),
         {3, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        editor.field->setText(c.text);
        editor.field->setSelection(c.selection);
        for (const auto& [key, flags] : c.keys)
            world.sim.press(key, flags);
        EXPECT_EQ(editor.field->text(), c.expectedText);
        EXPECT_EQ(editor.field->selection(), c.expectedSelection);
    }
}

TEST_F(SimKeyboardTest, CommandCXVGoThroughThePasteboard)
{
    SimPasteboard& board = world.sim.pasteboard();
    editor.field->setText(QStringLiteral("hello world"));
    editor.field->setSelection({0, 5});
    const int64_t before = board.changeCount();
    world.sim.press(KeyCode::C, EventFlag::Command);
    EXPECT_EQ(board.contentString(), QStringLiteral("hello"));
    EXPECT_GT(board.changeCount(), before);

    editor.field->setSelection({6, 5});
    world.sim.press(KeyCode::X, EventFlag::Command);
    EXPECT_EQ(editor.field->text(), QStringLiteral("hello "));
    EXPECT_EQ(board.contentString(), QStringLiteral("world"));

    world.sim.press(KeyCode::V, EventFlag::Command);
    EXPECT_EQ(editor.field->text(), QStringLiteral("hello world"));
    EXPECT_EQ(editor.field->selection(), (TextRange{11, 0}));

    // Shortcuts follow the layout's letters: on Dvorak the V key is elsewhere.
    ASSERT_TRUE(world.sim.system().selectInputSource(SimSystem::dvorakLayout));
    world.sim.press(KeyCode::Period, EventFlag::Command);
    EXPECT_EQ(editor.field->text(), QStringLiteral("hello worldworld"));
}

TEST_F(SimKeyboardTest, PasteFaultsLeaveTheSelectionAsAFieldThatDropsThePasteWould)
{
    world.sim.pasteboard().writeForeignString(QStringLiteral("X"));
    editor.field->setText(QStringLiteral("a :b"));
    editor.field->setSelection({2, 2});
    editor.field->options.paste = SimTextField::PasteBehavior::Ignore;
    world.sim.press(KeyCode::V, EventFlag::Command);
    EXPECT_EQ(editor.field->selection(), (TextRange{2, 2}));
    editor.field->options.paste = SimTextField::PasteBehavior::IgnoreAndCollapse;
    world.sim.press(KeyCode::V, EventFlag::Command);
    EXPECT_EQ(editor.field->text(), QStringLiteral("a :b"));
    EXPECT_EQ(editor.field->selection(), (TextRange{4, 0}));
    EXPECT_EQ(editor.field->pasteCount(), 2);
}

TEST_F(SimKeyboardTest, DisabledTapHearsWhyAndGetsNothingUntilReenabled)
{
    for (EventType reason : {EventType::TapDisabledByTimeout, EventType::TapDisabledByUserInput}) {
        TapProbe probe(world.platform->eventTaps(), filtering());
        ASSERT_TRUE(keyboard().disableTap(probe.tap().tapID(), reason));
        const auto events = probe.events();
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events[0].type, reason);
        EXPECT_FALSE(probe.tap().isEnabled());
        EXPECT_TRUE(probe.tap().isValid());

        world.sim.type(QStringLiteral("a"));
        EXPECT_EQ(probe.events().size(), 1);
        probe.tap().setEnabled(true);
        world.sim.type(QStringLiteral("b"));
        EXPECT_EQ(probe.events(EventType::KeyDown).size(), 1);
    }
    EXPECT_FALSE(keyboard().disableTap(9999, EventType::TapDisabledByTimeout));
}

TEST_F(SimKeyboardTest, ACallbackTooSlowGetsItsTapDisabledAndTheKeyPasses)
{
    keyboard().setTapAnswerLimit(0.01);
    auto release = std::make_shared<Semaphore>();
    auto told = std::make_shared<Semaphore>();
    TapProbe probe(
        world.platform->eventTaps(), filtering(EventMasks::KeyEvents),
        [release, told](const KeyEvent& e) {
            if (e.type == EventType::KeyDown)
                release->waitFor(5.0); // held until the test lets go
            if (e.type == EventType::TapDisabledByTimeout)
                told->signal();
            return TapAnswer::Swallow;
        },
        SwallowableKeys{{}, true});
    world.sim.type(QStringLiteral("a"));
    release->signal();
    EXPECT_EQ(editor.field->text(), QStringLiteral("hia"));
    EXPECT_FALSE(probe.tap().isEnabled());
    EXPECT_TRUE(told->waitFor(5.0));
}

TEST_F(SimKeyboardTest, ATapWhoseLoopEndedIsTimedOutAndKeysPass)
{
    TapProbe probe(
        world.platform->eventTaps(), filtering(EventMasks::KeyEvents),
        [](const KeyEvent&) { return TapAnswer::Swallow; }, SwallowableKeys{{}, true});
    probe.thread().stop();
    world.sim.type(QStringLiteral("a"));
    EXPECT_EQ(editor.field->text(), QStringLiteral("hia"));
    EXPECT_FALSE(probe.tap().isEnabled());
    EXPECT_TRUE(probe.events().isEmpty());
}

TEST_F(SimKeyboardTest, TapListShowsOwnTapsAndWhatTheSystemWithholds)
{
    keyboard().addForeignTap(
        {77, EventTapLocation::Session, EventTapOptions::ListenOnly, EventMasks::KeyEvents, 123, 0, true});
    TapProbe interactive(world.platform->eventTaps(), filtering());
    keyboard().setListenEventAccess(false);
    TapProbe listening(world.platform->eventTaps(), listenOnly());

    const auto list = world.platform->eventTaps().tapList();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 3);
    auto entry = [&](uint32_t id) {
        for (const auto& e : *list)
            if (e.eventTapID == id)
                return e;
        return EventTapInfo{};
    };
    const auto mine = entry(interactive.tap().tapID());
    EXPECT_EQ(mine.tappingProcess, SimDesktop::ownPid);
    EXPECT_EQ(mine.options, EventTapOptions::Default);
    EXPECT_EQ(mine.tapPoint, EventTapLocation::AnnotatedSession);
    EXPECT_EQ(mine.processBeingTapped, 0);
    EXPECT_TRUE(mine.enabled);
    EXPECT_TRUE(mine.eventsOfInterest & eventMaskBit(EventType::KeyDown));
    // Without Input Monitoring the listen-only tap's key events are stripped, and none arrive.
    const auto stripped = entry(listening.tap().tapID());
    EXPECT_FALSE(stripped.eventsOfInterest & eventMaskBit(EventType::KeyDown));
    EXPECT_TRUE(stripped.eventsOfInterest & eventMaskBit(EventType::LeftMouseDown));
    world.sim.type(QStringLiteral("a"));
    EXPECT_TRUE(listening.events().isEmpty());
    EXPECT_FALSE(interactive.events().isEmpty());
    EXPECT_FALSE(world.platform->eventTaps().preflightListenEventAccess());
    EXPECT_FALSE(world.platform->eventTaps().requestListenEventAccess());
    EXPECT_EQ(keyboard().listenAccessRequests(), 1);

    keyboard().setTapListReadable(false);
    EXPECT_FALSE(world.platform->eventTaps().tapList().has_value());
}

TEST_F(SimKeyboardTest, TapsAreMadeOnlyOnARunLoopThread)
{
    EXPECT_TRUE(world.platform->eventTaps().create(filtering(), [](const KeyEvent&) { return TapAnswer::Pass; })
                == nullptr);
    keyboard().setTapCreationFails(true);
    TapProbe failed(world.platform->eventTaps(), filtering());
    EXPECT_FALSE(failed.ok());
}

TEST_F(SimKeyboardTest, AStoppedTapGetsNoCallbackEvenWhenStoppedFromItsOwnCallback)
{
    std::shared_ptr<EventTap*> self = std::make_shared<EventTap*>(nullptr);
    TapProbe probe(world.platform->eventTaps(), listenOnly(EventMasks::KeyEvents), [self](const KeyEvent&) {
        if (*self)
            (*self)->stop();
        return TapAnswer::Pass;
    });
    *self = &probe.tap();
    world.sim.type(QStringLiteral("ab"));
    EXPECT_EQ(probe.events().size(), 1);
    EXPECT_FALSE(probe.tap().isValid());
    EXPECT_EQ(editor.field->text(), QStringLiteral("hiab"));
    EXPECT_TRUE(keyboard().liveTapIDs().isEmpty());
}

TEST_F(SimKeyboardTest, SecureInputHidesKeysFromTapsButNotFromTheField)
{
    TapProbe probe(world.platform->eventTaps(), listenOnly());
    SimTextField::Options secret;
    secret.secure = true;
    auto password = std::make_shared<SimTextField>(Rect(220, 240, 600, 24), QString(), secret);
    editor.window->addChild(password);
    editor.app->focus(password);
    EXPECT_TRUE(world.platform->inputSources().isSecureEventInputEnabled());
    world.sim.type(QStringLiteral("pw"));
    EXPECT_EQ(password->text(), QStringLiteral("pw"));
    EXPECT_TRUE(probe.events().isEmpty());

    editor.app->focus(editor.field);
    EXPECT_FALSE(world.platform->inputSources().isSecureEventInputEnabled());
    world.sim.setSecureEventInput(true);
    EXPECT_TRUE(world.platform->inputSources().isSecureEventInputEnabled());
}

TEST_F(SimKeyboardTest, AClickReachesTheTapsThenActivatesAndFocusesWhatIsUnderIt)
{
    auto other = world.sim.openTextEditor(QStringLiteral("abcdef"), QStringLiteral("org.example.Other"));
    other.window->frame = Rect(700, 500, 500, 200);
    other.field->frame = Rect(710, 540, 400, 24);
    TapProbe probe(world.platform->eventTaps(), listenOnly());
    QList<int32_t> activated;
    auto token = world.platform->workspace().addObserver(
        WorkspaceNotification::ApplicationActivated,
        [&](WorkspaceNotification, const std::optional<RunningApplication>& app) { activated.append(app->pid); });

    // The first window's field, between its third and fourth characters.
    editor.field->setText(QStringLiteral("abcdef"));
    const Rect f = *editor.field->frame;
    world.sim.click(world.sim.toScreen({f.x() + 4 + 3 * 8 + 1, f.midY()}));
    const auto downs = probe.events(EventType::LeftMouseDown);
    ASSERT_EQ(downs.size(), 1);
    EXPECT_EQ(downs[0].targetPid, editor.app->pid());
    EXPECT_EQ(world.sim.frontmostPid(), editor.app->pid());
    EXPECT_EQ(editor.field->selection(), (TextRange{3, 0}));
    EXPECT_EQ(world.platform->screens().mouseLocation(), world.sim.toScreen({f.x() + 4 + 3 * 8 + 1, f.midY()}));
    EXPECT_TRUE(activated.isEmpty()); // announced on the main queue
    world.queue.runUntilIdle();
    EXPECT_EQ(activated, QList<int32_t>{editor.app->pid()});
}

TEST_F(SimKeyboardTest, EventCreationCanFail)
{
    keyboard().setEventSourceCreationFails(true);
    EXPECT_FALSE(poster().createSource(EventSourceStateID::HIDSystem).has_value());
    keyboard().setEventSourceCreationFails(false);
    const auto source = poster().createSource(EventSourceStateID::CombinedSession);
    ASSERT_TRUE(source.has_value());
    const auto event = poster().createKeyboardEvent(source, KeyCode::V, true);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->sourceStateID, EventSourceStateID::CombinedSession);
    EXPECT_EQ(event->integerValueField(EventField::KeyboardEventKeycode), KeyCode::V);
    keyboard().setEventCreationFails(true);
    EXPECT_FALSE(poster().createKeyboardEvent(source, KeyCode::V, true).has_value());
}

TEST_F(SimKeyboardTest, AnInputMethodComposesLettersAndCommitsWithReturn)
{
    TapProbe probe(world.platform->eventTaps(), listenOnly(EventMasks::KeyEvents));
    ASSERT_TRUE(world.sim.system().selectInputSource(SimSystem::zhuyinMethod));
    editor.field->setText(QStringLiteral("a"));
    world.sim.type(QStringLiteral("ni"));
    EXPECT_EQ(editor.field->text(), QStringLiteral("ani"));
    EXPECT_EQ(editor.field->markedRange(), (TextRange{1, 2}));

    world.sim.press(KeyCode::Return);
    EXPECT_EQ(editor.field->markedRange(), std::nullopt);
    EXPECT_EQ(editor.field->text(), QStringLiteral("ani"));
    EXPECT_EQ(probe.events(EventType::KeyDown).size(), 3); // the taps saw the Return the input method took

    // Punctuation comes out full width; text handed over whole is inserted as it is.
    world.sim.type(QStringLiteral(":"));
    EXPECT_EQ(editor.field->text(), QStringLiteral("ani："));
    postKey(KeyCode::A, 0, QStringLiteral(":x"));
    world.queue.runAll();
    EXPECT_EQ(editor.field->text(), QStringLiteral("ani：:x"));
}

TEST_F(SimKeyboardTest, KeystrokeIntervalLetsTheMainQueueRunBetweenKeys)
{
    int ran = 0;
    world.queue.postAfter(0.05, [&] { ran = int(editor.field->text().size()); });
    keyboard().setKeystrokeInterval(0.04);
    world.sim.type(QStringLiteral("abc"));
    EXPECT_EQ(ran, 4); // between the second and third key: "hi" + "ab"
}

} // namespace
} // namespace pictokey::testing
