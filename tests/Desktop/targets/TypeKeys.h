#pragma once
// The editors type like a user at a moment of their own: keys sent to the X
// server the instant something happens in the editor, as fast as a person
// with key rollover could never beat.
#include <string>

namespace pictokey::targets {

// Presses and releases the keys of the printable ASCII text through XTest, then waits for the server to
// have them. False when the display cannot be opened or a character has no key.
bool typeThroughServer(const std::string& text);

} // namespace pictokey::targets
