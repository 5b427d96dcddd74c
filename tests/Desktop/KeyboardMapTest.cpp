// X key codes and modifier state against the program's key codes and flags:
// positions of a US keyboard, modifiers by role. No display needed.
#include <gtest/gtest.h>

#include "Platform/Linux/X11/XkbKeymap.h"

#include <X11/X.h>

namespace pictokey {
namespace {

TEST(LinuxKeyCodes, KeysMapByTheirPlaceOnTheKeyboardBothWays)
{
    struct Case {
        unsigned x;
        int64_t code;
    };
    // X key codes of the evdev layout (evdev + 8).
    const Case cases[] = {
        {38, KeyCode::A},
        {24, KeyCode::Q},
        {52, KeyCode::Z},
        {10, KeyCode::Digit1},
        {19, KeyCode::Digit0},
        {47, KeyCode::Semicolon},
        {65, KeyCode::Space},
        {36, KeyCode::Return},
        {104, KeyCode::KeypadEnter},
        {9, KeyCode::Escape},
        {23, KeyCode::Tab},
        {22, KeyCode::Delete},
        {119, KeyCode::ForwardDelete},
        {113, KeyCode::LeftArrow},
        {114, KeyCode::RightArrow},
        {116, KeyCode::DownArrow},
        {111, KeyCode::UpArrow},
        {110, KeyCode::Home},
        {115, KeyCode::End},
        {112, KeyCode::PageUp},
        {117, KeyCode::PageDown},
        {50, KeyCode::Shift},
        {62, KeyCode::RightShift},
        {37, KeyCode::Command},
        {105, KeyCode::RightCommand},
        {64, KeyCode::Option},
        {108, KeyCode::RightOption},
        {133, KeyCode::Control},
        {134, KeyCode::RightControl},
        {66, KeyCode::CapsLock},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LinuxKeyCodes::toKeyCode(c.x), c.code) << "X key " << c.x;
        EXPECT_EQ(LinuxKeyCodes::toXKeycode(c.code), c.x) << "key code " << c.code;
    }
    // Every key of the US layout has its place.
    for (char16_t c = 0x20; c < 0x7f; ++c) {
        const auto key = UsKeyboardLayout::keyFor(QChar(c));
        ASSERT_TRUE(key.has_value()) << char(c);
        const auto x = LinuxKeyCodes::toXKeycode(key->keyCode);
        ASSERT_TRUE(x.has_value()) << char(c);
        EXPECT_EQ(LinuxKeyCodes::toKeyCode(*x), key->keyCode) << char(c);
    }
    // A key without a place keeps its own number, away from every real key code.
    EXPECT_EQ(LinuxKeyCodes::toKeyCode(200), LinuxKeyCodes::unplacedBase + 200);
    EXPECT_EQ(LinuxKeyCodes::toXKeycode(LinuxKeyCodes::unplacedBase + 200), 200u);
    EXPECT_EQ(LinuxKeyCodes::toXKeycode(0x7fff), std::nullopt);
}

TEST(LinuxKeyCodes, ModifiersMapByRole)
{
    const XConnection::ModifierMasks masks; // Alt Mod1, Super Mod4, Num Lock Mod2, level 3 Mod5
    struct Case {
        unsigned state;
        EventFlags flags;
    };
    const Case cases[] = {
        {0, 0},
        {ShiftMask, EventFlag::Shift},
        {ControlMask, EventFlag::Command},
        {Mod1Mask, EventFlag::Option},
        {Mod4Mask, EventFlag::Control},
        {LockMask, EventFlag::AlphaShift},
        {ShiftMask | ControlMask | Mod1Mask | Mod4Mask, EventFlag::ShiftControlOptionCommand},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flagsFromXState(c.state, masks), c.flags) << std::hex << c.state;
        EXPECT_EQ(xStateFromFlags(c.flags, masks), c.state) << std::hex << c.flags;
    }
    // Num Lock and the level-3 shift are not roles of their own.
    EXPECT_EQ(flagsFromXState(Mod2Mask | Mod5Mask, masks), 0u);
    // Where Alt sits on another bit, Option follows it.
    XConnection::ModifierMasks moved;
    moved.alt = Mod3Mask;
    EXPECT_EQ(flagsFromXState(Mod3Mask, moved), EventFlag::Option);
    EXPECT_EQ(flagsFromXState(Mod1Mask, moved), 0u);

    EXPECT_EQ(LinuxKeyCodes::modifierRoleFlag(KeyCode::RightCommand), EventFlag::Command);
    EXPECT_EQ(LinuxKeyCodes::modifierDeviceFlag(KeyCode::RightCommand), EventFlag::RightCommandDevice);
    EXPECT_EQ(LinuxKeyCodes::modifierDeviceFlag(KeyCode::Shift), EventFlag::LeftShiftDevice);
    EXPECT_FALSE(LinuxKeyCodes::isModifierKey(KeyCode::A));
}

TEST(LinuxKeyCodes, ArrowKeypadAndFunctionKeysCarryTheirOwnFlags)
{
    for (int64_t arrow : {KeyCode::LeftArrow, KeyCode::RightArrow, KeyCode::DownArrow, KeyCode::UpArrow})
        EXPECT_EQ(LinuxKeyCodes::intrinsicFlags(arrow), EventFlag::NumericPad | EventFlag::SecondaryFn);
    EXPECT_EQ(LinuxKeyCodes::intrinsicFlags(KeyCode::KeypadEnter), EventFlag::NumericPad);
    EXPECT_EQ(LinuxKeyCodes::intrinsicFlags(KeyCode::Home), EventFlag::SecondaryFn);
    EXPECT_EQ(LinuxKeyCodes::intrinsicFlags(KeyCode::ForwardDelete), EventFlag::SecondaryFn);
    EXPECT_EQ(LinuxKeyCodes::intrinsicFlags(LinuxKeyCodes::toKeyCode(67)), EventFlag::SecondaryFn); // F1
    EXPECT_EQ(LinuxKeyCodes::intrinsicFlags(KeyCode::Return), 0u);
    EXPECT_EQ(LinuxKeyCodes::intrinsicFlags(KeyCode::A), 0u);
}

} // namespace
} // namespace pictokey
