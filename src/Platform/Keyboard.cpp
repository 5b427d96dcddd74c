#include "Platform/Keyboard.h"

#include <algorithm>
#include <array>

namespace pictokey {

// KeyEvent

int64_t KeyEvent::integerValueField(EventField field) const
{
    switch (field) {
    case EventField::KeyboardEventAutorepeat: return autorepeat ? 1 : 0;
    case EventField::KeyboardEventKeycode: return keyCode;
    case EventField::KeyboardEventKeyboardType: return 40; // ANSI
    case EventField::EventTargetUnixProcessID: return targetPid;
    case EventField::EventSourceUserData: return sourceUserData;
    case EventField::EventSourceStateID: return static_cast<int64_t>(sourceStateID);
    }
    return 0;
}

void KeyEvent::setIntegerValueField(EventField field, int64_t value)
{
    switch (field) {
    case EventField::KeyboardEventAutorepeat: autorepeat = value != 0; break;
    case EventField::KeyboardEventKeycode: keyCode = value; break;
    case EventField::KeyboardEventKeyboardType: break;
    case EventField::EventTargetUnixProcessID: targetPid = static_cast<int32_t>(value); break;
    case EventField::EventSourceUserData: sourceUserData = value; break;
    case EventField::EventSourceStateID: sourceStateID = static_cast<EventSourceStateID>(value); break;
    }
}

KeyEvent::UnicodeString KeyEvent::keyboardGetUnicodeString(int maxLength) const
{
    UnicodeString result;
    result.actualLength = static_cast<int>(text.size());
    result.text = text.left(std::max(0, maxLength));
    return result;
}

// SwallowableKeys

bool SwallowableKeys::contains(int64_t keyCode, EventFlags flags) const
{
    if (allKeys)
        return true;
    const EventFlags modifiers = flags & relevantModifiers;
    for (const auto& key : keys) {
        if (key.keyCode == keyCode && (key.modifiers & relevantModifiers) == modifiers)
            return true;
    }
    return false;
}

bool SwallowableKeys::operator==(const SwallowableKeys& other) const
{
    if (allKeys != other.allKeys || keys.size() != other.keys.size())
        return false;
    // Neither list repeats a key (of() and add() never do).
    return std::all_of(keys.cbegin(), keys.cend(), [&](const SwallowableKey& key) { return other.keys.contains(key); });
}

bool SwallowableKeys::covers(const KeyEvent& event) const
{
    if (event.type == EventType::FlagsChanged)
        return allKeys;
    if (event.type != EventType::KeyDown && event.type != EventType::KeyUp)
        return false;
    return contains(event.keyCode, event.flags);
}

SwallowableKeys SwallowableKeys::of(const QList<int64_t>& keyCodes, const QList<EventFlags>& modifierCombinations)
{
    SwallowableKeys result;
    for (int64_t code : keyCodes) {
        for (EventFlags modifiers : modifierCombinations) {
            const SwallowableKey key{code, modifiers & relevantModifiers};
            if (!result.keys.contains(key))
                result.keys.append(key);
        }
    }
    return result;
}

SwallowableKeys SwallowableKeys::withAnyModifiers(const QList<int64_t>& keyCodes)
{
    static const QList<EventFlags> combinations = [] {
        QList<EventFlags> all;
        // Shift, Control, Option and Command are four neighbouring bits.
        for (EventFlags flags = 0; flags <= relevantModifiers; flags += EventFlag::Shift)
            all.append(flags);
        return all;
    }();
    return of(keyCodes, combinations);
}

SwallowableKeys& SwallowableKeys::add(const SwallowableKeys& other)
{
    allKeys = allKeys || other.allKeys;
    for (const auto& key : other.keys) {
        if (!keys.contains(key))
            keys.append(key);
    }
    return *this;
}

// US layout

namespace UsKeyboardLayout {
namespace {

struct Entry {
    uint16_t keyCode;
    char16_t plain;
    char16_t shifted;
};

constexpr std::array<Entry, 49> usKeys{{
    {KeyCode::A, u'a', u'A'},         {KeyCode::S, u's', u'S'},          {KeyCode::D, u'd', u'D'},
    {KeyCode::F, u'f', u'F'},         {KeyCode::H, u'h', u'H'},          {KeyCode::G, u'g', u'G'},
    {KeyCode::Z, u'z', u'Z'},         {KeyCode::X, u'x', u'X'},          {KeyCode::C, u'c', u'C'},
    {KeyCode::V, u'v', u'V'},         {KeyCode::B, u'b', u'B'},          {KeyCode::Q, u'q', u'Q'},
    {KeyCode::W, u'w', u'W'},         {KeyCode::E, u'e', u'E'},          {KeyCode::R, u'r', u'R'},
    {KeyCode::Y, u'y', u'Y'},         {KeyCode::T, u't', u'T'},          {KeyCode::Digit1, u'1', u'!'},
    {KeyCode::Digit2, u'2', u'@'},    {KeyCode::Digit3, u'3', u'#'},     {KeyCode::Digit4, u'4', u'$'},
    {KeyCode::Digit6, u'6', u'^'},    {KeyCode::Digit5, u'5', u'%'},     {KeyCode::Equal, u'=', u'+'},
    {KeyCode::Digit9, u'9', u'('},    {KeyCode::Digit7, u'7', u'&'},     {KeyCode::Minus, u'-', u'_'},
    {KeyCode::Digit8, u'8', u'*'},    {KeyCode::Digit0, u'0', u')'},     {KeyCode::RightBracket, u']', u'}'},
    {KeyCode::O, u'o', u'O'},         {KeyCode::U, u'u', u'U'},          {KeyCode::LeftBracket, u'[', u'{'},
    {KeyCode::I, u'i', u'I'},         {KeyCode::P, u'p', u'P'},          {KeyCode::L, u'l', u'L'},
    {KeyCode::J, u'j', u'J'},         {KeyCode::Quote, u'\'', u'"'},     {KeyCode::K, u'k', u'K'},
    {KeyCode::Semicolon, u';', u':'}, {KeyCode::Backslash, u'\\', u'|'}, {KeyCode::Comma, u',', u'<'},
    {KeyCode::Slash, u'/', u'?'},     {KeyCode::N, u'n', u'N'},          {KeyCode::M, u'm', u'M'},
    {KeyCode::Period, u'.', u'>'},    {KeyCode::Space, u' ', u' '},      {KeyCode::Grave, u'`', u'~'},
    {KeyCode::Tab, u'\t', u'\t'},
}};

} // namespace

std::optional<Key> keyFor(QChar character)
{
    const char16_t c = character.unicode();
    if (c == u'\n' || c == u'\r')
        return Key{KeyCode::Return, false};
    for (const auto& e : usKeys) {
        if (e.plain == c)
            return Key{e.keyCode, false};
        if (e.shifted == c)
            return Key{e.keyCode, true};
    }
    return std::nullopt;
}

std::optional<QChar> character(int64_t keyCode, bool shift)
{
    if (keyCode == KeyCode::Return || keyCode == KeyCode::KeypadEnter)
        return QChar(u'\r');
    for (const auto& e : usKeys) {
        if (e.keyCode == keyCode)
            return QChar(shift ? e.shifted : e.plain);
    }
    return std::nullopt;
}

} // namespace UsKeyboardLayout

} // namespace pictokey
