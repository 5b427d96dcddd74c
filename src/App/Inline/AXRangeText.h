#pragma once
#include "App/Inline/InlineToken.h"
#include "Platform/Accessibility.h"

#include <QString>
#include <optional>

namespace pictokey {

// The two small Accessibility reads behind the inline token: a range of a
// field's text, and the token ending at the end of such a range. The caller
// sets the element's messaging time-out. Main thread.
class AXRangeText {
public:
    AXRangeText() = delete;

    // The element's text in that range (UTF-16 units): "AXStringForRange", or the
    // matching part of "AXValue" where the element does not support the former.
    // Nothing when the answer is shorter or longer than the range.
    // `readError`, when given, gets the error of a read that failed (Success otherwise).
    static std::optional<QString> string(const AXElement& element, TextRange range, AXError* readError = nullptr);
    // The token ending at the end of `text`, which must be exactly the field's
    // text in `window`; its range in field positions.
    static std::optional<InlineToken> token(const QString& text, TextRange window, const TriggerSet& triggers);
};

} // namespace pictokey
