#include "App/Inline/EmbeddedCaret.h"

#include <optional>

namespace pictokey {

namespace {

// A password field's text is never read, not even a character of it.
bool isPassword(const AXElement::CopyResult& subrole)
{
    return subrole.hasValue() && subrole.value->toString() == AX::SecureTextFieldSubrole;
}

// Where the element's caret or selection starts, when it has one. A selection inside a paragraph
// is the paragraph's U+FFFC selected in the block around it.
std::optional<int64_t> caretOf(const AXElement::CopyResult& selection)
{
    const auto range = selection.hasValue() ? selection.value->toRange() : std::nullopt;
    if (!range || range->length < 0 || range->location < 0)
        return std::nullopt;
    return range->location;
}

} // namespace

std::optional<AXElement> EmbeddedCaret::holder(const AXElement& element, double messagingTimeout, AXError* readError)
{
    if (readError)
        *readError = AXError::Success;
    // A read the application did not answer in time (busy with the keys just typed, or slow under
    // load) leaves the holder unknown: the element itself would pass for another field than the
    // paragraph, and the trigger's looks or the taken key would end on it.
    bool unanswered = false;
    const auto answered = [&](AXElement::CopyResult read) {
        unanswered = unanswered || read.error == AXError::CannotComplete;
        return read;
    };
    const auto notKnown = [&]() -> std::optional<AXElement> {
        if (readError)
            *readError = AXError::CannotComplete;
        return std::nullopt;
    };
    if (isPassword(answered(element.copyAttribute(AX::Subrole))))
        return element;
    AXElement current = element;
    std::optional<int64_t> caret = caretOf(answered(current.copyAttribute(AX::SelectedTextRange)));
    for (int depth = 0; caret && depth < maximumDepth; ++depth) {
        // The object at the caret, or, with the caret at the end of a paragraph, the one before it
        // (Gecko reports either): only the one with a caret or selection of its own holds it (not a
        // picture standing in the text, not another paragraph).
        std::optional<AXElement> inner;
        std::optional<int64_t> innerCaret;
        for (const int64_t at : {*caret, *caret - 1}) {
            if (at < 0 || unanswered)
                continue;
            // Past the end of the text there is no character: the read fails.
            const auto read = answered(current.copyParameterizedAttribute(AX::StringForRange, AXValue::range({at, 1})));
            const auto character = read.hasValue() ? read.value->toString() : std::nullopt;
            if (!character || *character != QString(QChar(objectReplacement)))
                continue;
            const auto embedded =
                answered(current.copyParameterizedAttribute(AX::EmbeddedElementForIndex, AXValue::number(double(at))));
            auto child = embedded.hasValue() ? embedded.value->toElement() : std::nullopt;
            if (!child || child->isNull() || *child == current)
                continue;
            child->setMessagingTimeout(messagingTimeout);
            if (isPassword(answered(child->copyAttribute(AX::Subrole))))
                continue;
            if ((innerCaret = caretOf(answered(child->copyAttribute(AX::SelectedTextRange))))) {
                inner = child;
                break;
            }
        }
        if (unanswered)
            return notKnown();
        if (!inner)
            break;
        current = *inner;
        caret = innerCaret;
    }
    return unanswered ? notKnown() : std::optional(current);
}

} // namespace pictokey
