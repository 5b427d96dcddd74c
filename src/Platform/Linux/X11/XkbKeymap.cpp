#include "Platform/Linux/X11/XkbKeymap.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <utility>

namespace pictokey {

namespace LinuxKeyCodes {
namespace {

// X key code (evdev + 8) -> the program's key code at that position.
constexpr std::pair<uint8_t, uint16_t> keysByXKeycode[] = {
    {9, KeyCode::Escape},
    {10, KeyCode::Digit1},
    {11, KeyCode::Digit2},
    {12, KeyCode::Digit3},
    {13, KeyCode::Digit4},
    {14, KeyCode::Digit5},
    {15, KeyCode::Digit6},
    {16, KeyCode::Digit7},
    {17, KeyCode::Digit8},
    {18, KeyCode::Digit9},
    {19, KeyCode::Digit0},
    {20, KeyCode::Minus},
    {21, KeyCode::Equal},
    {22, KeyCode::Delete},
    {23, KeyCode::Tab},
    {24, KeyCode::Q},
    {25, KeyCode::W},
    {26, KeyCode::E},
    {27, KeyCode::R},
    {28, KeyCode::T},
    {29, KeyCode::Y},
    {30, KeyCode::U},
    {31, KeyCode::I},
    {32, KeyCode::O},
    {33, KeyCode::P},
    {34, KeyCode::LeftBracket},
    {35, KeyCode::RightBracket},
    {36, KeyCode::Return},
    {37, KeyCode::Command},
    {38, KeyCode::A},
    {39, KeyCode::S},
    {40, KeyCode::D},
    {41, KeyCode::F},
    {42, KeyCode::G},
    {43, KeyCode::H},
    {44, KeyCode::J},
    {45, KeyCode::K},
    {46, KeyCode::L},
    {47, KeyCode::Semicolon},
    {48, KeyCode::Quote},
    {49, KeyCode::Grave},
    {50, KeyCode::Shift},
    {51, KeyCode::Backslash},
    {52, KeyCode::Z},
    {53, KeyCode::X},
    {54, KeyCode::C},
    {55, KeyCode::V},
    {56, KeyCode::B},
    {57, KeyCode::N},
    {58, KeyCode::M},
    {59, KeyCode::Comma},
    {60, KeyCode::Period},
    {61, KeyCode::Slash},
    {62, KeyCode::RightShift},
    {63, 67 /* keypad * */},
    {64, KeyCode::Option},
    {65, KeyCode::Space},
    {66, KeyCode::CapsLock},
    {67, 122 /* F1 */},
    {68, 120},
    {69, 99},
    {70, 118},
    {71, 96},
    {72, 97},
    {73, 98},
    {74, 100},
    {75, 101},
    {76, 109 /* F10 */},
    {77, 71 /* Num Lock: keypad Clear */},
    {79, 89 /* keypad 7 */},
    {80, 91},
    {81, 92},
    {82, 78 /* keypad - */},
    {83, 86},
    {84, 87},
    {85, 88},
    {86, 69 /* keypad + */},
    {87, 83},
    {88, 84},
    {89, 85},
    {90, 82 /* keypad 0 */},
    {91, 65 /* keypad . */},
    {94, 10 /* ISO section */},
    {95, 103 /* F11 */},
    {96, 111 /* F12 */},
    {104, KeyCode::KeypadEnter},
    {105, KeyCode::RightCommand},
    {106, 75 /* keypad / */},
    {108, KeyCode::RightOption},
    {110, KeyCode::Home},
    {111, KeyCode::UpArrow},
    {112, KeyCode::PageUp},
    {113, KeyCode::LeftArrow},
    {114, KeyCode::RightArrow},
    {115, KeyCode::End},
    {116, KeyCode::DownArrow},
    {117, KeyCode::PageDown},
    {118, 114 /* Insert: Help */},
    {119, KeyCode::ForwardDelete},
    {125, 81 /* keypad = */},
    {133, KeyCode::Control},
    {134, KeyCode::RightControl},
};

bool isKeypad(int64_t keyCode)
{
    switch (keyCode) {
    case 65:
    case 67:
    case 69:
    case 71:
    case 75:
    case 76:
    case 78:
    case 81:
    case 82:
    case 83:
    case 84:
    case 85:
    case 86:
    case 87:
    case 88:
    case 89:
    case 91:
    case 92: return true;
    default: return false;
    }
}

bool isFunctionKey(int64_t keyCode)
{
    switch (keyCode) {
    case 122:
    case 120:
    case 99:
    case 118:
    case 96:
    case 97:
    case 98:
    case 100:
    case 101:
    case 109:
    case 103:
    case 111: return true;
    default: return false;
    }
}

} // namespace

int64_t toKeyCode(unsigned xKeycode)
{
    for (const auto& [x, code] : keysByXKeycode) {
        if (x == xKeycode)
            return code;
    }
    return unplacedBase + xKeycode;
}

std::optional<unsigned> toXKeycode(int64_t keyCode)
{
    for (const auto& [x, code] : keysByXKeycode) {
        if (code == keyCode)
            return x;
    }
    if (keyCode > unplacedBase && keyCode < unplacedBase + 256)
        return unsigned(keyCode - unplacedBase);
    return std::nullopt;
}

EventFlags intrinsicFlags(int64_t keyCode)
{
    if (isArrowKey(keyCode))
        return EventFlag::NumericPad | EventFlag::SecondaryFn;
    if (isKeypad(keyCode))
        return EventFlag::NumericPad;
    if (isFunctionKey(keyCode))
        return EventFlag::SecondaryFn;
    switch (keyCode) {
    case KeyCode::Home:
    case KeyCode::End:
    case KeyCode::PageUp:
    case KeyCode::PageDown:
    case KeyCode::ForwardDelete:
    case 114: return EventFlag::SecondaryFn;
    default: return 0;
    }
}

EventFlags modifierRoleFlag(int64_t keyCode)
{
    switch (keyCode) {
    case KeyCode::Shift:
    case KeyCode::RightShift: return EventFlag::Shift;
    case KeyCode::Command:
    case KeyCode::RightCommand: return EventFlag::Command;
    case KeyCode::Option:
    case KeyCode::RightOption: return EventFlag::Option;
    case KeyCode::Control:
    case KeyCode::RightControl: return EventFlag::Control;
    case KeyCode::CapsLock: return EventFlag::AlphaShift;
    case KeyCode::Function: return EventFlag::SecondaryFn;
    default: return 0;
    }
}

EventFlags modifierDeviceFlag(int64_t keyCode)
{
    switch (keyCode) {
    case KeyCode::Shift: return EventFlag::LeftShiftDevice;
    case KeyCode::RightShift: return EventFlag::RightShiftDevice;
    case KeyCode::Command: return EventFlag::LeftCommandDevice;
    case KeyCode::RightCommand: return EventFlag::RightCommandDevice;
    case KeyCode::Option: return EventFlag::LeftOptionDevice;
    case KeyCode::RightOption: return EventFlag::RightOptionDevice;
    case KeyCode::Control: return EventFlag::LeftControlDevice;
    case KeyCode::RightControl: return EventFlag::RightControlDevice;
    default: return 0;
    }
}

bool isModifierKey(int64_t keyCode)
{
    return modifierRoleFlag(keyCode) != 0;
}

} // namespace LinuxKeyCodes

EventFlags flagsFromXState(unsigned state, const XConnection::ModifierMasks& masks)
{
    EventFlags flags = 0;
    if (state & ShiftMask)
        flags |= EventFlag::Shift;
    if (state & LockMask)
        flags |= EventFlag::AlphaShift;
    if (state & ControlMask)
        flags |= EventFlag::Command;
    if (state & masks.alt)
        flags |= EventFlag::Option;
    if (state & masks.super)
        flags |= EventFlag::Control;
    return flags;
}

unsigned xStateFromFlags(EventFlags flags, const XConnection::ModifierMasks& masks)
{
    unsigned state = 0;
    if (flags & EventFlag::Shift)
        state |= ShiftMask;
    if (flags & EventFlag::AlphaShift)
        state |= LockMask;
    if (flags & EventFlag::Command)
        state |= ControlMask;
    if (flags & EventFlag::Option)
        state |= masks.alt;
    if (flags & EventFlag::Control)
        state |= masks.super;
    return state;
}

// XkbKeymap

std::unique_ptr<XkbKeymap> XkbKeymap::load(XConnection& connection)
{
    if (connection.isBroken())
        return nullptr;
    xcb_connection_t* xcb = XGetXCBConnection(connection.display());
    if (!xcb)
        return nullptr;
    uint16_t major = 0, minor = 0;
    uint8_t event = 0, error = 0;
    if (!xkb_x11_setup_xkb_extension(xcb, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &event, &error))
        return nullptr;
    const int32_t device = xkb_x11_get_core_keyboard_device_id(xcb);
    if (device < 0)
        return nullptr;
    std::unique_ptr<XkbKeymap> result(new XkbKeymap);
    result->context_ =
        xkb_context_new(xkb_context_flags(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!result->context_)
        return nullptr;
    result->keymap_ = xkb_x11_keymap_new_from_device(result->context_, xcb, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!result->keymap_)
        return nullptr;
    result->state_ = xkb_state_new(result->keymap_);
    if (!result->state_)
        return nullptr;
    return result;
}

XkbKeymap::~XkbKeymap()
{
    if (state_)
        xkb_state_unref(state_);
    if (keymap_)
        xkb_keymap_unref(keymap_);
    if (context_)
        xkb_context_unref(context_);
}

QString XkbKeymap::text(unsigned xKeycode, unsigned xState)
{
    // The state of the event itself: the keyboard may have moved on since.
    const unsigned mods = xState & 0xff & ~unsigned(ControlMask);
    const unsigned group = (xState >> 13) & 3;
    xkb_state_update_mask(state_, mods, 0, 0, 0, 0, group);
    char buffer[64];
    const int length = xkb_state_key_get_utf8(state_, xKeycode, buffer, sizeof buffer);
    if (length <= 0 || length >= int(sizeof buffer))
        return {};
    return QString::fromUtf8(buffer, length);
}

uint32_t XkbKeymap::keysym(unsigned xKeycode, unsigned group, unsigned level) const
{
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, xKeycode);
    if (layouts == 0)
        return XKB_KEY_NoSymbol;
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap_, xKeycode, group % layouts, level, &syms);
    return count > 0 ? syms[0] : XKB_KEY_NoSymbol;
}

std::optional<XkbKeymap::Stroke> XkbKeymap::strokeFor(char32_t character, unsigned group) const
{
    xkb_keysym_t wanted = character == U'\n' ? xkb_keysym_t(XKB_KEY_Return) : xkb_utf32_to_keysym(character);
    if (wanted == XKB_KEY_NoSymbol)
        return std::nullopt;
    const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
    const xkb_mod_mask_t shift = shiftIndex == XKB_MOD_INVALID ? 0 : (1u << shiftIndex);
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap_);
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), 255);
    for (xkb_keycode_t code = first; code <= last; ++code) {
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, code);
        if (layouts == 0)
            continue;
        const xkb_layout_index_t layout = group % layouts;
        for (xkb_level_index_t level = 0; level < 2; ++level) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap_, code, layout, level, &syms) != 1 || syms[0] != wanted)
                continue;
            xkb_mod_mask_t masks[8];
            const size_t n = xkb_keymap_key_get_mods_for_level(keymap_, code, layout, level, masks, 8);
            for (size_t i = 0; i < n; ++i) {
                if (masks[i] == 0)
                    return Stroke{code, false};
                if (masks[i] == shift)
                    return Stroke{code, true};
            }
        }
    }
    return std::nullopt;
}

std::optional<unsigned> XkbKeymap::keycodeForKeysym(uint32_t wanted) const
{
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap_);
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), 255);
    for (xkb_keycode_t code = first; code <= last; ++code) {
        if (keysym(code, 0, 0) == wanted)
            return code;
    }
    return std::nullopt;
}

} // namespace pictokey
