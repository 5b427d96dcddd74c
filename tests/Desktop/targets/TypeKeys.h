#pragma once
// The editors type like a user at a moment of their own: keys sent to the X
// server the instant something happens in the editor, as fast as a person
// with key rollover could never beat.
#include <string>

namespace pictokey::targets {

// Presses and releases the keys of the printable ASCII text through XTest, then waits for the server to
// have them. False when the display cannot be opened or a character has no key.
bool typeThroughServer(const std::string& text);

// Sets PICTOKEY_TYPED_ON_SELECTION on the root window to this process's id: the editor has typed
// on a selection, for a test that waits for that moment.
void reportTypedOnSelection();

// On a thread of its own, so that the editor goes on handling what it gets: types the text as
// above, then presses Return the given milliseconds after the last key (a fast typist's rollover).
void typeThenReturnSoon(const std::string& text, int milliseconds);

} // namespace pictokey::targets
