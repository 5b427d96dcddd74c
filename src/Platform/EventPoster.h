#pragma once
#include "Platform/Keyboard.h"

#include <optional>

namespace pictokey {

// An event source: where synthesized events take their modifier state from.
struct EventSource {
    EventSourceStateID stateID = EventSourceStateID::Private;
    bool operator==(const EventSource&) const = default;
};

// Synthesized keyboard events. Thread-safe: the fallback path posts from its
// own serial queues. Posted events come back through the taps (with their
// source user data, so the program's taps can recognise its own) and then
// reach the focused element of the process they are aimed at.
class EventPoster {
public:
    virtual ~EventPoster() = default;
    // Nothing when the source cannot be made.
    virtual std::optional<EventSource> createSource(EventSourceStateID stateID) = 0;
    // A key-down or key-up event for the key code, with no flags and no text
    // (text is then what the layout types for the key code and flags);
    // nothing when the event cannot be made.
    virtual std::optional<KeyEvent> createKeyboardEvent(const std::optional<EventSource>& source, int64_t keyCode,
                                                        bool keyDown) = 0;
    // Posts at a tap location (HID: as if typed on the keyboard; Session), aimed
    // at the frontmost application. False when the backend refused the event.
    virtual bool post(EventTapLocation location, const KeyEvent& event) = 0;
    // Posts to one process. False when that process cannot receive it now
    // (unknown, or not the one with keyboard focus).
    virtual bool postToPid(int32_t pid, const KeyEvent& event) = 0;
    // Posts the events in order at a tap location, each as post() would, and
    // every one even after a refusal (so that a refused key still lets its
    // modifiers up). False when any was refused. A backend may send them in one go.
    virtual bool postAll(EventTapLocation location, const QList<KeyEvent>& events)
    {
        bool delivered = true;
        for (const KeyEvent& event : events)
            delivered = post(location, event) && delivered;
        return delivered;
    }
};

} // namespace pictokey
