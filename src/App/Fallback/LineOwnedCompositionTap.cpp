#include "App/Fallback/LineOwnedCompositionTap.h"

#include "App/OwnEventMarkers.h"

namespace pictokey {

LineOwnedCompositionTap::LineOwnedCompositionTap(int32_t ownPID) : ownPID(ownPID) { }

bool LineOwnedCompositionTap::receive(EventType type, const KeyEvent& event, double now)
{
    if (event.integerValueField(EventField::EventSourceUserData) == OwnEventMarker::ownedComposition)
        return false;
    const auto pid = static_cast<int32_t>(event.integerValueField(EventField::EventTargetUnixProcessID));
    if (isTapDisabled(type)) {
        state.retire();
        return false;
    }
    using Event = LineOwnedComposition::Event;
    if (isMouseDown(type)) {
        Event pointer;
        pointer.kind = Event::Kind::PointerDown;
        pointer.inOwnProcess = pid == ownPID;
        return state.receive(pointer, pid, now);
    }
    const int64_t code = event.integerValueField(EventField::KeyboardEventKeycode);
    const EventFlags flags = event.flags;
    const bool shortcut = code == KeyCode::Tab || (flags & EventFlag::CommandOptionControl)
        || (!isArrowKey(code) && (flags & EventFlag::SecondaryFn))
        || ((flags & EventFlag::Shift)
            && (code == KeyCode::Return || code == KeyCode::KeypadEnter || code == KeyCode::Escape
                || code == KeyCode::DownArrow || code == KeyCode::UpArrow));
    switch (type) {
    case EventType::KeyDown: {
        Event key;
        key.kind = Event::Kind::KeyDown;
        key.keyCode = code;
        key.shortcut = shortcut;
        key.autorepeat = event.integerValueField(EventField::KeyboardEventAutorepeat) != 0;
        // The character is read only for LINE's process or the one a session is typed into.
        if ((linePID && *linePID == pid) || state.isEditingFor(pid)) {
            const auto typed = event.keyboardGetUnicodeString(2);
            const QString& text = typed.text;
            if (typed.actualLength == 1 && text[0].unicode() >= 0x20 && text[0].unicode() <= 0x7E) {
                key.character = static_cast<char>(text[0].unicode());
                key.unreadable = false;
            }
        }
        return state.receive(key, pid, now);
    }
    case EventType::KeyUp: {
        Event key;
        key.kind = Event::Kind::KeyUp;
        key.keyCode = code;
        return state.receive(key, pid, now);
    }
    case EventType::FlagsChanged:
        if (shortcut) {
            Event change;
            change.kind = Event::Kind::FlagsChanged;
            state.receive(change, pid, now);
        }
        return false;
    default: return false;
    }
}

} // namespace pictokey
