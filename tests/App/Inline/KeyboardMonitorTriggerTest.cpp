// Which key events typed the trigger: the event's own text, or a few physical keys.
#include "App/Inline/KeyboardMonitor.h"

#include <gtest/gtest.h>

namespace pictokey::testing {
namespace {

class TriggerKeysTest : public ::testing::Test {
protected:
    void TearDown() override { KeyboardMonitor::setTriggerKeys(TriggerSet()); }

    static KeyEvent key(int64_t keyCode, EventFlags flags, const QString& text)
    {
        KeyEvent event;
        event.keyCode = keyCode;
        event.flags = flags;
        event.text = text;
        return event;
    }
};

TEST_F(TriggerKeysTest, TheSharedSetStartsAsTheColonWithoutItsFullWidthForm)
{
    auto& keys = KeyboardMonitor::triggerKeys();
    std::lock_guard lock(keys.lock);
    EXPECT_EQ(keys.value, TriggerSet());
    EXPECT_EQ(keys.value.half, QStringLiteral(":"));
    EXPECT_FALSE(keys.value.allowsFullWidth);
}

TEST_F(TriggerKeysTest, TheDefaultTriggerByItsTextOrByShiftAndTheSemicolonKey)
{
    EXPECT_TRUE(KeyboardMonitor::isTrigger(key(KeyCode::Semicolon, EventFlag::Shift, QStringLiteral(":"))));
    // Whatever the layout or the input method reports.
    EXPECT_TRUE(KeyboardMonitor::isTrigger(key(KeyCode::Semicolon, EventFlag::Shift, QStringLiteral("Ö"))));
    EXPECT_TRUE(KeyboardMonitor::isTrigger(key(KeyCode::Semicolon, EventFlag::Shift, QString())));
    EXPECT_TRUE(KeyboardMonitor::isTrigger(key(KeyCode::Period, EventFlag::Shift, QStringLiteral(":"))));
    EXPECT_FALSE(KeyboardMonitor::isTrigger(key(KeyCode::Semicolon, 0, QStringLiteral(";"))));
    EXPECT_FALSE(KeyboardMonitor::isTrigger(key(KeyCode::A, 0, QStringLiteral("a"))));
}

TEST_F(TriggerKeysTest, TheFullWidthColonCountsOnlyWhenAllowed)
{
    const KeyEvent fullWidth = key(KeyCode::A, 0, QStringLiteral("："));
    EXPECT_FALSE(KeyboardMonitor::isTrigger(fullWidth));
    KeyboardMonitor::setTriggerKeys(TriggerSet{QStringLiteral(":"), true});
    EXPECT_TRUE(KeyboardMonitor::isTrigger(fullWidth));
    EXPECT_TRUE(KeyboardMonitor::isTrigger(key(KeyCode::Semicolon, EventFlag::Shift, QString())));
}

TEST_F(TriggerKeysTest, ACustomTriggerCountsByTextOnly)
{
    KeyboardMonitor::setTriggerKeys(TriggerSet{QStringLiteral(";"), false});
    EXPECT_TRUE(KeyboardMonitor::isTrigger(key(KeyCode::Semicolon, 0, QStringLiteral(";"))));
    EXPECT_FALSE(KeyboardMonitor::isTrigger(key(KeyCode::Semicolon, 0, QString())));
    EXPECT_FALSE(KeyboardMonitor::isTrigger(key(KeyCode::Semicolon, EventFlag::Shift, QStringLiteral(":"))));
}

TEST_F(TriggerKeysTest, TheQuoteAndGraveTriggersAlsoByTheirKeysWithoutShift)
{
    KeyboardMonitor::setTriggerKeys(TriggerSet{QStringLiteral("'"), false});
    EXPECT_TRUE(KeyboardMonitor::isTrigger(key(KeyCode::Quote, 0, QString())));
    EXPECT_FALSE(KeyboardMonitor::isTrigger(key(KeyCode::Quote, EventFlag::Shift, QStringLiteral("\""))));
    KeyboardMonitor::setTriggerKeys(TriggerSet{QStringLiteral("`"), false});
    EXPECT_TRUE(KeyboardMonitor::isTrigger(key(KeyCode::Grave, 0, QString())));
    EXPECT_FALSE(KeyboardMonitor::isTrigger(key(KeyCode::Grave, EventFlag::Shift, QStringLiteral("~"))));
}

TEST_F(TriggerKeysTest, TwoCharactersNeverMatchASingleCharacterTrigger)
{
    EXPECT_FALSE(KeyboardMonitor::isTrigger(key(KeyCode::A, 0, QStringLiteral("`:"))));
    EXPECT_FALSE(KeyboardMonitor::isTrigger(key(KeyCode::A, 0, QStringLiteral("::"))));
}

TEST_F(TriggerKeysTest, TheTextIsReadIntoFourUnitsWithIllFormedUnitsReplaced)
{
    EXPECT_EQ(KeyboardMonitor::characters(key(KeyCode::A, 0, QStringLiteral("abcdef"))), QStringLiteral("abcd"));
    EXPECT_EQ(KeyboardMonitor::characters(key(KeyCode::A, 0, QStringLiteral("😃"))), QStringLiteral("😃"));
    const QString lone(QChar(0xD83D));
    EXPECT_EQ(KeyboardMonitor::characters(key(KeyCode::A, 0, lone)), QString(QChar(QChar::ReplacementCharacter)));
    EXPECT_EQ(KeyboardMonitor::characters(key(KeyCode::A, 0, QString())), QString());
}

} // namespace
} // namespace pictokey::testing
