#pragma once
#include "Platform/EventPoster.h"
#include "Platform/InputSources.h"
#include "Platform/Keyboard.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace pictokey {

// Modifiers held around a key pressed one or more times, as the program
// synthesizes it: a flags-changed event per modifier going down, a key down
// and key up per press carrying every modifier's flags, and a flags-changed
// event per modifier coming up, in reverse order.
struct KeyChord {
    struct Modifier {
        uint16_t keyCode = 0;
        EventFlags flags = 0; // its mask and device bit
        bool operator==(const Modifier&) const = default;
    };
    QList<Modifier> modifiers;
    uint16_t key = 0;
    int repetitions = 1;
    bool operator==(const KeyChord&) const = default;

    EventFlags flags() const;
    // The events in order, each carrying the marker as its source user data;
    // nothing when any event cannot be made.
    std::optional<QList<KeyEvent>> events(EventPoster& poster, const std::optional<EventSource>& source,
                                          int64_t marker) const;

    static inline constexpr Modifier leftShift{KeyCode::Shift, EventFlag::Shift | EventFlag::LeftShiftDevice};
    static inline constexpr Modifier leftCommand{KeyCode::Command, EventFlag::Command | EventFlag::LeftCommandDevice};
    // Shift+Left Arrow, pressed that many times.
    static KeyChord shiftLeft(int presses);
};

// The paste chord: Command-V (the X Control key), with Shift as well in
// terminals. The V key is the one that types "v" in the current
// ASCII-capable layout, wherever that layout puts it.
namespace PasteChord {
std::optional<uint16_t> vKeyCode(InputSources& inputSources);
// Nothing when no key of the layout types "v".
std::optional<KeyChord> make(InputSources& inputSources, const std::optional<QString>& bundleIdentifier);
} // namespace PasteChord

} // namespace pictokey
