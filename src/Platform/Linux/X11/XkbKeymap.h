#pragma once
// X key codes and modifier state translated to the program's key codes and
// flags, and the XKB keymap (libxkbcommon) that turns a key and its state
// into text.
#include "Platform/Keyboard.h"
#include "Platform/Linux/X11/XConnection.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace pictokey {

namespace LinuxKeyCodes {
// Keys without a place in the program's table get codes from this base up.
inline constexpr int64_t unplacedBase = 0x1000;
// The program's key code of an X key code (evdev layout, by position).
int64_t toKeyCode(unsigned xKeycode);
// The X key code at the position of a program key code.
std::optional<unsigned> toXKeycode(int64_t keyCode);
// The flags a key carries by itself (keypad, arrows and function keys).
EventFlags intrinsicFlags(int64_t keyCode);
// Modifier keys by the program's key code: the role flag and the device bit.
EventFlags modifierRoleFlag(int64_t keyCode);
EventFlags modifierDeviceFlag(int64_t keyCode);
bool isModifierKey(int64_t keyCode);
} // namespace LinuxKeyCodes

// X modifier state <-> event flags, by role: Control is Command, Alt is
// Option, Super is Control, Shift is Shift, Lock is Caps Lock.
EventFlags flagsFromXState(unsigned state, const XConnection::ModifierMasks& masks);
unsigned xStateFromFlags(EventFlags flags, const XConnection::ModifierMasks& masks);

// The core keyboard's XKB keymap. Not thread-safe: one owner thread.
class XkbKeymap {
public:
    // Null when the server has no XKB or the keymap cannot be read.
    static std::unique_ptr<XkbKeymap> load(XConnection& connection);
    ~XkbKeymap();
    XkbKeymap(const XkbKeymap&) = delete;
    XkbKeymap& operator=(const XkbKeymap&) = delete;

    // What the key types in the given core state (modifiers in bits 0-7, the
    // layout group in bits 13-14). Control is left out so that a shortcut
    // reads as its letter.
    QString text(unsigned xKeycode, unsigned xState);
    uint32_t keysym(unsigned xKeycode, unsigned group, unsigned level = 0) const;

    // A key that types the character in the group, plain or with Shift.
    struct Stroke {
        unsigned xKeycode = 0;
        bool shift = false;
        bool operator==(const Stroke&) const = default;
    };
    std::optional<Stroke> strokeFor(char32_t character, unsigned group) const;
    // The key code typing the key symbol at level 0 of any group (modifier keys, Return, ...).
    std::optional<unsigned> keycodeForKeysym(uint32_t keysym) const;

private:
    XkbKeymap() = default;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
};

} // namespace pictokey
