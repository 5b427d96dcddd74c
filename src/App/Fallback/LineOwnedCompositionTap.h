#pragma once
#include "App/Fallback/LineOwnedComposition.h"
#include "Platform/Keyboard.h"

#include <optional>

namespace pictokey {

// The owned-composition handler of one tap run: classifies every tapped event
// and feeds the state. Tap thread only.
class LineOwnedCompositionTap {
public:
    explicit LineOwnedCompositionTap(int32_t ownPID);

    // True means swallow. Events carrying the owned-composition marker pass untouched.
    bool receive(EventType type, const KeyEvent& event, double now);
    SwallowableKeys swallowableKeys() const { return state.swallowableKeys(); }

    LineOwnedComposition state; // no context, no session, empty sets
    int32_t ownPID = 0;
    std::optional<int32_t> linePID; // absent in this system
};

} // namespace pictokey
