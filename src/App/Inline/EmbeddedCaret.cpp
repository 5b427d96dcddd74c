#include "App/Inline/EmbeddedCaret.h"

#include <optional>

namespace pictokey {

namespace {

// A password field's text is never read, not even a character of it.
bool isPassword(const AXElement& element)
{
    const auto subrole = element.copyAttribute(AX::Subrole);
    return subrole.hasValue() && subrole.value->toString() == AX::SecureTextFieldSubrole;
}

// Where the element's caret or selection starts, when it has one. A selection inside a paragraph
// is the paragraph's U+FFFC selected in the block around it.
std::optional<int64_t> caretOf(const AXElement& element)
{
    const auto selection = element.copyAttribute(AX::SelectedTextRange);
    const auto range = selection.hasValue() ? selection.value->toRange() : std::nullopt;
    if (!range || range->length < 0 || range->location < 0)
        return std::nullopt;
    return range->location;
}

} // namespace

AXElement EmbeddedCaret::holder(const AXElement& element, double messagingTimeout)
{
    if (isPassword(element))
        return element;
    AXElement current = element;
    std::optional<int64_t> caret = caretOf(current);
    for (int depth = 0; caret && depth < maximumDepth; ++depth) {
        // The object at the caret, or, with the caret at the end of a paragraph, the one before it
        // (Gecko reports either): only the one with a caret or selection of its own holds it (not a
        // picture standing in the text, not another paragraph).
        std::optional<AXElement> inner;
        std::optional<int64_t> innerCaret;
        for (const int64_t at : {*caret, *caret - 1}) {
            if (at < 0)
                continue;
            // Past the end of the text there is no character: the read fails.
            const auto read = current.copyParameterizedAttribute(AX::StringForRange, AXValue::range({at, 1}));
            const auto character = read.hasValue() ? read.value->toString() : std::nullopt;
            if (!character || *character != QString(QChar(objectReplacement)))
                continue;
            const auto embedded =
                current.copyParameterizedAttribute(AX::EmbeddedElementForIndex, AXValue::number(double(at)));
            auto child = embedded.hasValue() ? embedded.value->toElement() : std::nullopt;
            if (!child || child->isNull() || *child == current)
                continue;
            child->setMessagingTimeout(messagingTimeout);
            if (isPassword(*child))
                continue;
            if ((innerCaret = caretOf(*child))) {
                inner = child;
                break;
            }
        }
        if (!inner)
            break;
        current = *inner;
        caret = innerCaret;
    }
    return current;
}

} // namespace pictokey
