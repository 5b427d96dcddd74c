#pragma once
#include "Platform/Keyboard.h"

#include <cstdint>

namespace pictokey {

// The program's own key events carry one of two fixed values in their source
// user-data field (event field 42), and every tap of the program lets such
// events pass unobserved.
namespace OwnEventMarker {
// Stamped by the replacement host and the fallback path's posters on every event they synthesize.
inline constexpr int64_t synthesized = 0x5049'4354'4B45'5901; // "PICTKEY" 01
// Reserved for the owned-composition path: tested by the taps, stamped by no poster.
inline constexpr int64_t ownedComposition = 0x5049'4354'4B45'5902;
static_assert(synthesized != ownedComposition);

inline bool isOwn(const KeyEvent& event)
{
    const int64_t value = event.integerValueField(EventField::EventSourceUserData);
    return value == synthesized || value == ownedComposition;
}
} // namespace OwnEventMarker

} // namespace pictokey
