// A fallback delivery's poster on the real desktop, into the Qt and GTK3
// targets: user keys given back by key code, so the field's own layout types
// them, and a replay the desktop refuses once the focus moved away.
#include <gtest/gtest.h>

#include "App/Fallback/UnifiedEventMutations.h"
#include "KeyboardTestSupport.h"

namespace pictokey::testing {
namespace {

class FallbackPostingDesktopTest : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
        ASSERT_TRUE(target->setText(QStringLiteral("line"), QString()));
    }
    void TearDown() override
    {
        if (!IsSkipped())
            expectNoKeyDownOnXTestKeyboard(); // every key a replay pressed was let go
        EditorTest::TearDown();
    }

    std::shared_ptr<UnifiedEventMutations> mutations()
    {
        UnifiedEventMutations::Environment environment;
        environment.poster = platform->facilities().eventPoster;
        auto made = std::make_shared<UnifiedEventMutations>(
            target->pid(), [] { return true; }, [] { return true; }, UnifiedEventMutations::Validity(), environment);
        made->onUnreplayedEvent = [this](const KeyEvent& event) {
            std::lock_guard lock(mutex);
            unreplayed.append(event);
        };
        return made;
    }

    // A key the user typed into the target, as the tap captured it.
    KeyEvent typed(EventType type, uint16_t code, EventFlags flags, const QString& text) const
    {
        KeyEvent event;
        event.type = type;
        event.keyCode = code;
        event.flags = flags;
        event.text = text;
        event.targetPid = target->pid();
        return event;
    }

    QList<KeyEvent> press(uint16_t code, EventFlags flags, const QString& text) const
    {
        return {typed(EventType::KeyDown, code, flags, text), typed(EventType::KeyUp, code, flags, text)};
    }

    std::mutex mutex;
    QList<KeyEvent> unreplayed;
};

TEST_P(FallbackPostingDesktopTest, ACapturedTailReplaysByKeyCodeWithItsModifiers)
{
    auto poster = mutations();
    std::optional<int> consumed;
    // The text the tap saw is not what goes out: the key and its Shift do.
    const QList<KeyEvent> tail = press(KeyCode::A, 0, QStringLiteral("x")) + press(KeyCode::B, EventFlag::Shift, {})
        + press(KeyCode::C, 0, QStringLiteral("y"));
    poster->replayNativeTail(
        tail, [] { return true; }, [&](int n) { consumed = n; });
    ASSERT_TRUE(waitFor([&] { return consumed.has_value(); }, 5.0));
    EXPECT_EQ(*consumed, 6);
    EXPECT_TRUE(waitForText(*target, QStringLiteral("line"), QStringLiteral("aBc")))
        << textOf(*target, QStringLiteral("line")).toStdString();
    EXPECT_TRUE(unreplayed.isEmpty());
}

// Keys typed during a delivery and replayed after it are pressed on the XTest keyboard, where only the
// program can let them go: an arrow whose key up the user's keyboard sent instead does not stay down and
// run the caret away, and a Shift the user still holds keeps working for the next keys and is let go on
// the XTest keyboard once the user lets go of it (the test's TearDown finds no key of it down).
TEST_P(FallbackPostingDesktopTest, KeysAReplayPressesAreLetGoOnTheProgramsKeyboard)
{
    XKeyboard person(XKeyboard::Device::Keyboard);
    if (!person.ok())
        GTEST_SKIP() << "the desktop has no keyboard but XTest's";
    struct Case {
        const char* name;
        int64_t held; // held by the user across the replay (-1: none)
        QList<KeyEvent> replayed;
        QString typedWhileHeld;
        QString expected; // after "x" typed once all is let go
    };
    const Case cases[] = {
        {"an arrow whose key up the user's keyboard sent",
         -1,
         {typed(EventType::KeyDown, KeyCode::LeftArrow, EventFlag::SecondaryFn, {})},
         QString(),
         QStringLiteral("axb")},
        {"a Shift held across the replay",
         KeyCode::Shift,
         {typed(EventType::FlagsChanged, KeyCode::Shift, EventFlag::Shift | EventFlag::LeftShiftDevice, {}),
          typed(EventType::KeyDown, KeyCode::A, EventFlag::Shift, QStringLiteral("A"))},
         QStringLiteral("b"),
         QStringLiteral("abABx")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(target->setText(QStringLiteral("line"), QStringLiteral("ab"), 2));
        if (c.held >= 0)
            person.keyDown(c.held);
        auto poster = mutations();
        for (const KeyEvent& event : c.replayed)
            ASSERT_TRUE(poster->cancelTrackedAndReplay(event));
        ASSERT_TRUE(poster->waitUntilQueuedWorkRan(5.0));
        if (!c.typedWhileHeld.isEmpty())
            person.typeText(c.typedWhileHeld);
        if (c.held >= 0)
            person.keyUp(c.held);
        expectNoKeyDownOnXTestKeyboard();
        person.typeText(QStringLiteral("x"));
        EXPECT_TRUE(waitForText(*target, QStringLiteral("line"), c.expected))
            << textOf(*target, QStringLiteral("line")).toStdString();
    }
}

TEST_P(FallbackPostingDesktopTest, AReplayAfterTheFocusMovedAwayIsRefusedAndHandedOn)
{
    QString why;
    auto other = TargetApp::start(GetParam(), &why);
    ASSERT_TRUE(other) << why.toStdString();
    ASSERT_TRUE(focusAndWait(*other, QStringLiteral("line")));
    ASSERT_TRUE(other->setText(QStringLiteral("line"), QString()));

    auto poster = mutations();
    ASSERT_TRUE(poster->cancelTrackedAndReplay(typed(EventType::KeyDown, KeyCode::K, 0, QStringLiteral("k"))));
    ASSERT_TRUE(poster->waitUntilQueuedWorkRan(5.0));
    std::optional<int> consumed;
    poster->replayNativeTail(
        press(KeyCode::J, 0, QStringLiteral("j")), [] { return true; }, [&](int n) { consumed = n; });
    ASSERT_TRUE(waitFor([&] { return consumed.has_value(); }, 5.0));
    EXPECT_EQ(*consumed, 0);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(unreplayed.size(), 1);
        EXPECT_EQ(unreplayed.first().text, QStringLiteral("k"));
    }
    // Refused posts never reached the server: neither window got a key.
    EXPECT_EQ(textOf(*other, QStringLiteral("line")), QString());
    EXPECT_EQ(textOf(*target, QStringLiteral("line")), QString());
}

INSTANTIATE_TEST_SUITE_P(Toolkits, FallbackPostingDesktopTest, ::testing::Values(Toolkit::Qt, Toolkit::Gtk),
                         toolkitParamName);

} // namespace
} // namespace pictokey::testing
