#pragma once
#include "Platform/Accessibility.h"

namespace pictokey::EmbeddedCaret {

// Rich-text editors (Gecko's HTML editors: a mail body, a `contenteditable` page) report their
// editable document focused. Its text is one U+FFFC per paragraph; the typed text and the caret
// live in the paragraph at the caret, which is never reported focused.
//
// The object that holds the caret: while the character at the element's caret (or where its
// selection starts) is U+FFFC and the object embedded there has a caret or selection of its own,
// that object, followed down at most `maximumDepth` levels, each given this messaging time-out;
// the element itself when it holds its caret (or has none).
AXElement holder(const AXElement& element, double messagingTimeout);

constexpr int maximumDepth = 8;
constexpr char16_t objectReplacement = 0xFFFC;

} // namespace pictokey::EmbeddedCaret
