#include "App/PasteChord.h"

#include "Platform/TerminalApplications.h"

namespace pictokey {

EventFlags KeyChord::flags() const
{
    EventFlags all = 0;
    for (const Modifier& modifier : modifiers)
        all |= modifier.flags;
    return all;
}

std::optional<QList<KeyEvent>> KeyChord::events(EventPoster& poster, const std::optional<EventSource>& source,
                                                int64_t marker) const
{
    QList<KeyEvent> down, keys, up;
    EventFlags held = 0;
    for (const Modifier& modifier : modifiers) {
        auto event = poster.createKeyboardEvent(source, modifier.keyCode, true);
        if (!event)
            return std::nullopt;
        held |= modifier.flags;
        event->type = EventType::FlagsChanged;
        event->flags = held;
        down.append(*event);
    }
    for (int press = 0; press < repetitions; ++press) {
        for (bool keyDown : {true, false}) {
            auto event = poster.createKeyboardEvent(source, key, keyDown);
            if (!event)
                return std::nullopt;
            event->flags = held;
            keys.append(*event);
        }
    }
    for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it) {
        auto event = poster.createKeyboardEvent(source, it->keyCode, false);
        if (!event)
            return std::nullopt;
        held &= ~it->flags;
        event->type = EventType::FlagsChanged;
        event->flags = held;
        up.append(*event);
    }
    QList<KeyEvent> all = down + keys + up;
    for (KeyEvent& event : all)
        event.setIntegerValueField(EventField::EventSourceUserData, marker);
    return all;
}

KeyChord KeyChord::shiftLeft(int presses)
{
    return KeyChord{{leftShift}, KeyCode::LeftArrow, presses};
}

namespace PasteChord {

std::optional<uint16_t> vKeyCode(InputSources& inputSources)
{
    const QString v = QStringLiteral("v");
    // The ANSI position first: most layouts keep V there.
    if (inputSources.translateKey(KeyCode::V, 0) == v)
        return KeyCode::V;
    // The character keys of the keyboard have the codes 0 to 50.
    for (uint16_t code = 0; code <= KeyCode::Grave; ++code) {
        if (code != KeyCode::V && inputSources.translateKey(code, 0) == v)
            return code;
    }
    return std::nullopt;
}

std::optional<KeyChord> make(InputSources& inputSources, const std::optional<QString>& bundleIdentifier)
{
    const auto key = vKeyCode(inputSources);
    if (!key)
        return std::nullopt;
    KeyChord chord{{KeyChord::leftCommand}, *key, 1};
    if (bundleIdentifier && isTerminalApplication(*bundleIdentifier))
        chord.modifiers.append(KeyChord::leftShift);
    return chord;
}

} // namespace PasteChord

} // namespace pictokey
