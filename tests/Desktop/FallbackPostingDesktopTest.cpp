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
