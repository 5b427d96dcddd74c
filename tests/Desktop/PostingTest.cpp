// Synthesized keys through XTest into real Qt and GTK fields: text off the
// layout, chords, the Shift+Left selection and paste of the inline road with
// the clipboard given back, and posting to a process.
#include <gtest/gtest.h>

#include "KeyboardTestSupport.h"
#include "Platform/Linux/LinuxEventPoster.h"
#include "Platform/Linux/X11/XkbKeymap.h"
#include "Platform/Linux/LinuxPasteboard.h"

#include <X11/keysym.h>
#include <unistd.h>

namespace pictokey::testing {
namespace {

constexpr int64_t marker = 0x5049'4354'4B45'5901;

class Posting : public ::testing::TestWithParam<Toolkit> {
protected:
    void SetUp() override
    {
        if (!onX11Desktop())
            GTEST_SKIP() << "needs the headless X11 desktop";
        LinuxEventPoster::Options options;
        options.remapIdleSeconds = 30; // given back by the test itself
        poster = LinuxEventPoster::create(options);
        ASSERT_TRUE(poster);
        QString whyNot;
        target = TargetApp::start(GetParam(), &whyNot);
        ASSERT_TRUE(target) << whyNot.toStdString();
        ASSERT_TRUE(user.ok());
    }

    KeyEvent event(EventType type, int64_t keyCode, EventFlags flags, const QString& text = {})
    {
        auto event = poster->createKeyboardEvent(poster->createSource(EventSourceStateID::HIDSystem), keyCode,
                                                 type != EventType::KeyUp);
        EXPECT_TRUE(event.has_value()) << keyCode;
        if (!event)
            return KeyEvent();
        event->type = type;
        event->flags = flags;
        event->sourceUserData = marker;
        if (!text.isEmpty())
            event->keyboardSetUnicodeString(text);
        return *event;
    }

    bool send(EventType type, int64_t keyCode, EventFlags flags, const QString& text = {})
    {
        return poster->post(EventTapLocation::HID, event(type, keyCode, flags, text));
    }

    // Key down and up, the modifier (when given) held around it like a real chord; in one go
    // (one request batch) or event by event.
    bool chord(int64_t modifierKey, EventFlags flags, int64_t keyCode, int presses = 1, bool inOneGo = false)
    {
        QList<KeyEvent> events;
        if (modifierKey >= 0)
            events.append(event(EventType::FlagsChanged, modifierKey, flags));
        for (int i = 0; i < presses; ++i) {
            events.append(event(EventType::KeyDown, keyCode, flags));
            events.append(event(EventType::KeyUp, keyCode, flags));
        }
        if (modifierKey >= 0)
            events.append(event(EventType::FlagsChanged, modifierKey, 0));
        if (inOneGo)
            return poster->postAll(EventTapLocation::HID, events);
        for (const KeyEvent& each : events) {
            if (!poster->post(EventTapLocation::HID, each))
                return false;
        }
        return true;
    }

    bool keyIsDown(unsigned xKeycode)
    {
        auto x = XConnection::open();
        char keys[32] = {};
        XQueryKeymap(x->display(), keys);
        return keys[xKeycode / 8] & (1 << (xKeycode % 8));
    }

    // Every key code's symbols.
    QList<KeySym> keyboardMapping()
    {
        auto x = XConnection::open();
        int first = 0, last = 0;
        XDisplayKeycodes(x->display(), &first, &last);
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(x->display(), static_cast<::KeyCode>(first), last - first + 1, &per);
        QList<KeySym> mapping;
        for (int i = 0; syms && i < (last - first + 1) * per; ++i)
            mapping.append(syms[i]);
        if (syms)
            XFree(syms);
        return mapping;
    }

    std::unique_ptr<LinuxEventPoster> poster;
    std::unique_ptr<TargetApp> target;
    XKeyboard user;
};

TEST_P(Posting, TextOffTheLayoutArrivesExactlyAndTheSpareKeysAreGivenBack)
{
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
    ASSERT_TRUE(target->setText(QStringLiteral("line"), QStringLiteral("x")));
    ASSERT_GT(poster->spareKeyCount(), 0);
    const auto before = keyboardMapping();

    const QString text = QStringLiteral("Hi: é€中😃👍🏽!");
    ASSERT_TRUE(send(EventType::KeyDown, KeyCode::A, 0, text));
    ASSERT_TRUE(send(EventType::KeyUp, KeyCode::A, 0, text));
    EXPECT_TRUE(waitForText(*target, QStringLiteral("line"), QStringLiteral("x") + text))
        << textOf(*target, QStringLiteral("line")).toStdString();
    EXPECT_NE(keyboardMapping(), before); // borrowed for the moment

    // Nothing stays pressed, and every borrowed key is given back.
    poster->restoreRemappedKeys();
    EXPECT_EQ(keyboardMapping(), before);
    EXPECT_FALSE(keyIsDown(50));
}

TEST_P(Posting, ShiftLeftSelectsTheTokenAPasteReplacesItAndTheClipboardComesBack)
{
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
    ASSERT_TRUE(target->setText(QStringLiteral("line"), QString()));
    LinuxPasteboard board;
    ASSERT_TRUE(board.writeItems({PasteboardItem{{PasteboardType::String, QByteArray("user clip")},
                                                 {PasteboardType::HTML, QByteArray("<i>user clip</i>")}}}));
    const auto backup = board.readAllItems();
    ASSERT_TRUE(backup.has_value());
    const int64_t saved = board.changeCount();

    user.typeText(QStringLiteral("ci :smi"));
    ASSERT_TRUE(waitForText(*target, QStringLiteral("line"), QStringLiteral("ci :smi")));

    ASSERT_TRUE(chord(KeyCode::Shift, EventFlag::Shift | EventFlag::LeftShiftDevice, KeyCode::LeftArrow, 4));
    ASSERT_TRUE(waitFor(
        [&] {
            const auto field = target->read(QStringLiteral("line"));
            return field && field->selection == TextRange{3, 4};
        },
        3.0));

    const auto written = board.setString(QStringLiteral("😃"));
    ASSERT_TRUE(written.has_value());
    EXPECT_GT(*written, saved);
    // The paste chord as the replacement posts it: in one go.
    ASSERT_TRUE(chord(KeyCode::Command, EventFlag::Command | EventFlag::LeftCommandDevice, KeyCode::V, 1, true));
    ASSERT_TRUE(waitForText(*target, QStringLiteral("line"), QStringLiteral("ci 😃")))
        << textOf(*target, QStringLiteral("line")).toStdString();
    const auto field = target->read(QStringLiteral("line"));
    ASSERT_TRUE(field.has_value());
    EXPECT_EQ(field->caret, 5);               // after the emoji, in UTF-16 units
    EXPECT_EQ(board.changeCount(), *written); // the paste read, it wrote nothing

    const auto restored = board.writeItems(*backup);
    ASSERT_TRUE(restored.has_value());
    EXPECT_GT(*restored, *written);
    EXPECT_EQ(board.changeCount(), *restored);
    EXPECT_EQ(board.readAllItems(), backup);
    EXPECT_EQ(board.string(), QStringLiteral("user clip"));
    EXPECT_FALSE(keyIsDown(50));
    EXPECT_FALSE(keyIsDown(37));
}

TEST_P(Posting, AKeyDownCarryingFlagsPressesItsModifiersAndLetsThemGo)
{
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
    ASSERT_TRUE(target->setText(QStringLiteral("line"), QStringLiteral("ab")));
    // Shift+Home without any modifier event: selects, and leaves no Shift held.
    ASSERT_TRUE(send(EventType::KeyDown, KeyCode::Home, EventFlag::Shift));
    ASSERT_TRUE(send(EventType::KeyUp, KeyCode::Home, EventFlag::Shift));
    EXPECT_TRUE(waitFor(
        [&] {
            const auto field = target->read(QStringLiteral("line"));
            return field && field->selection == TextRange{0, 2};
        },
        3.0));
    EXPECT_FALSE(keyIsDown(50));
    // A key up with nothing down sends nothing.
    EXPECT_TRUE(send(EventType::KeyUp, KeyCode::Z, 0));
    user.typeText(QStringLiteral("c"));
    EXPECT_TRUE(waitForText(*target, QStringLiteral("line"), QStringLiteral("c")));

    // The same in one go: Shift+Home pressed around the key, a lone key up sends nothing,
    // and text in the batch is typed as a single post would type it.
    ASSERT_TRUE(poster->postAll(EventTapLocation::HID,
                                {event(EventType::KeyDown, KeyCode::Home, EventFlag::Shift),
                                 event(EventType::KeyUp, KeyCode::Home, EventFlag::Shift),
                                 event(EventType::KeyUp, KeyCode::Z, 0)}));
    EXPECT_TRUE(waitFor(
        [&] {
            const auto field = target->read(QStringLiteral("line"));
            return field && field->selection == TextRange{0, 1};
        },
        3.0));
    EXPECT_FALSE(keyIsDown(50));
    ASSERT_TRUE(poster->postAll(EventTapLocation::HID,
                                {event(EventType::KeyDown, KeyCode::A, 0, QStringLiteral("é")),
                                 event(EventType::KeyUp, KeyCode::A, 0, QStringLiteral("é")),
                                 event(EventType::KeyDown, KeyCode::Z, 0), event(EventType::KeyUp, KeyCode::Z, 0)}));
    EXPECT_TRUE(waitForText(*target, QStringLiteral("line"), QStringLiteral("éz")))
        << textOf(*target, QStringLiteral("line")).toStdString();
}

// A key posted without modifiers is typed without the ones the user holds on the keyboard (a held Shift
// made the clean-up Right a Shift+Right, a held Control a Backspace a Control+Backspace); they are held
// again after it, so the user's next keys keep them, and let go on the program's device once the user
// lets go of them.
TEST_P(Posting, AKeyPostedWithoutModifiersLeavesOutThoseTheUserHolds)
{
    XKeyboard person(XKeyboard::Device::Keyboard);
    if (!person.ok())
        GTEST_SKIP() << "the desktop has no keyboard but XTest's";
    struct Case {
        const char* name;
        int64_t modifier;
        bool asText;            // posted as a text (typed whole) rather than by key code
        QString typedMeanwhile; // the user's next key, still holding the modifier
        QString expected;
    };
    const Case cases[] = {
        {"Shift, by key code", KeyCode::Shift, false, QStringLiteral("b"), QStringLiteral("aB")},
        {"Shift, as a text", KeyCode::Shift, true, QStringLiteral("b"), QStringLiteral("aB")},
        {"Control, by key code", KeyCode::Control, false, QString(), QStringLiteral("a")},
        {"Control, as a text", KeyCode::Control, true, QString(), QStringLiteral("a")},
    };
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(target->setText(QStringLiteral("line"), QString()));
        person.keyDown(c.modifier);
        const QString text = c.asText ? QStringLiteral("a") : QString();
        ASSERT_TRUE(poster->postToPid(target->pid(), event(EventType::KeyDown, KeyCode::A, 0, text)));
        ASSERT_TRUE(poster->postToPid(target->pid(), event(EventType::KeyUp, KeyCode::A, 0, text)));
        if (!c.typedMeanwhile.isEmpty())
            person.typeText(c.typedMeanwhile);
        EXPECT_TRUE(waitForText(*target, QStringLiteral("line"), c.expected))
            << textOf(*target, QStringLiteral("line")).toStdString();
        person.keyUp(c.modifier);
        std::optional<QList<unsigned>> down;
        EXPECT_TRUE(waitFor(
            [&] {
                down = keysDownOnXTestKeyboard();
                return down && down->isEmpty();
            },
            3.0))
            << "the program's device still holds " << (down ? down->size() : -1) << " keys";
        person.typeText(QStringLiteral("c"));
        EXPECT_TRUE(waitForText(*target, QStringLiteral("line"), c.expected + u'c'))
            << textOf(*target, QStringLiteral("line")).toStdString();
    }
}

TEST_P(Posting, KeysPostedWhileAGrabFreezesTheKeyboardKeepTheirShiftAndTheirKeyUps)
{
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
    ASSERT_TRUE(target->setText(QStringLiteral("line"), QStringLiteral("abc")));
    // Another client (as a tap taking every key does) grabs Shift and Left with the keyboard
    // frozen: the server queues what follows unprocessed, its key state lags behind.
    auto grabber = XConnection::open();
    ASSERT_TRUE(grabber);
    Display* dpy = grabber->display();
    const unsigned shift = XKeysymToKeycode(dpy, XK_Shift_L);
    const unsigned left = XKeysymToKeycode(dpy, XK_Left);
    const Window root = DefaultRootWindow(dpy);
    {
        XConnection::ErrorTrap trap(*grabber);
        XGrabKey(dpy, int(shift), 0, root, False, GrabModeAsync, GrabModeSync);
        for (unsigned modifiers : {0u, unsigned(ShiftMask)})
            XGrabKey(dpy, int(left), modifiers, root, False, GrabModeAsync, GrabModeSync);
        ASSERT_EQ(trap.sync(), 0) << "another client holds Shift or Left";
    }

    // Shift+Left twice, each as the fallback road posts it: a key down and a key up carrying Shift.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(poster->postToPid(target->pid(), event(EventType::KeyDown, KeyCode::LeftArrow, EventFlag::Shift)));
        ASSERT_TRUE(poster->postToPid(target->pid(), event(EventType::KeyUp, KeyCode::LeftArrow, EventFlag::Shift)));
    }
    // The grabber lets every frozen key go on as it comes.
    const bool selected = waitFor(
        [&] {
            while (XPending(dpy) > 0) {
                XEvent discarded;
                XNextEvent(dpy, &discarded);
            }
            XAllowEvents(dpy, ReplayKeyboard, CurrentTime);
            XFlush(dpy);
            const auto field = target->read(QStringLiteral("line"));
            return field && field->selection == TextRange{1, 2};
        },
        3.0);
    XUngrabKey(dpy, AnyKey, AnyModifier, root);
    XAllowEvents(dpy, ReplayKeyboard, CurrentTime);
    XSync(dpy, False);
    EXPECT_TRUE(selected) << "both Lefts arrive with their Shift";
    EXPECT_FALSE(keyIsDown(shift));
    EXPECT_FALSE(keyIsDown(left));
}

TEST_P(Posting, PostingToAProcessNeedsItToHaveTheKeyboard)
{
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
    ASSERT_TRUE(target->setText(QStringLiteral("line"), QString()));
    auto event = poster->createKeyboardEvent(poster->createSource(EventSourceStateID::Private), KeyCode::K, true);
    ASSERT_TRUE(event.has_value());
    auto up = poster->createKeyboardEvent(poster->createSource(EventSourceStateID::Private), KeyCode::K, false);
    ASSERT_TRUE(up.has_value());

    EXPECT_FALSE(poster->postToPid(int32_t(::getpid()), *event)); // this process has no focused window
    EXPECT_FALSE(poster->postToPid(0, *event));
    EXPECT_TRUE(poster->postToPid(target->pid(), *event));
    EXPECT_TRUE(poster->postToPid(target->pid(), *up));
    EXPECT_TRUE(waitForText(*target, QStringLiteral("line"), QStringLiteral("k")));
    pauseFor(0.2);
    EXPECT_EQ(textOf(*target, QStringLiteral("line")), QStringLiteral("k"));
}

INSTANTIATE_TEST_SUITE_P(Toolkits, Posting, ::testing::Values(Toolkit::Qt, Toolkit::Gtk),
                         [](const auto& info) { return std::string(toolkitName(info.param)); });

TEST(PostingEvents, KeyEventsAreMadeOnlyForKeysTheKeyboardHas)
{
    if (!onX11Desktop())
        GTEST_SKIP() << "needs the headless X11 desktop";
    auto poster = LinuxEventPoster::create({});
    ASSERT_TRUE(poster);
    const auto source = poster->createSource(EventSourceStateID::CombinedSession);
    ASSERT_TRUE(source.has_value());
    const auto event = poster->createKeyboardEvent(source, KeyCode::Return, true);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->type, EventType::KeyDown);
    EXPECT_EQ(event->keyCode, KeyCode::Return);
    EXPECT_EQ(event->flags, 0u);
    EXPECT_TRUE(event->text.isEmpty());
    EXPECT_EQ(event->sourceStateID, EventSourceStateID::CombinedSession);
    EXPECT_FALSE(poster->createKeyboardEvent(source, 0x7fff, true).has_value());
    KeyEvent mouse;
    mouse.type = EventType::LeftMouseDown;
    EXPECT_FALSE(poster->post(EventTapLocation::HID, mouse));
}

} // namespace
} // namespace pictokey::testing
