#pragma once
// Password fields: their text is never read, written or typed into by the inline road or the
// library insertion.
#include "Platform/Accessibility.h"

namespace pictokey {

class InputSources;

namespace SecureField {
// True while secure input is on (a password field has the keyboard) or the element is a
// password field (its subrole). Reads no text of the element.
bool isSecure(const AXElement& element, InputSources& sources);
} // namespace SecureField

} // namespace pictokey
