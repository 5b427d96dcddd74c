#include "App/Inline/AXRangeText.h"

namespace pictokey {

std::optional<QString> AXRangeText::string(const AXElement& element, TextRange range, AXError* readError)
{
    if (readError)
        *readError = AXError::Success;
    if (!range.isWellFormed())
        return std::nullopt;
    const auto result = element.copyParameterizedAttribute(AX::StringForRange, AXValue::range(range));
    if (result.ok()) {
        auto text = result.value ? result.value->toString() : std::nullopt;
        if (!text || text->size() != range.length)
            return std::nullopt;
        return text;
    }
    if (result.error != AXError::ParameterizedAttributeUnsupported && result.error != AXError::NotImplemented
        && result.error != AXError::AttributeUnsupported) {
        if (readError)
            *readError = result.error;
        return std::nullopt;
    }
    const auto whole = element.copyAttribute(AX::Value);
    if (readError && !whole.hasValue())
        *readError = whole.error;
    const auto text = whole.hasValue() ? whole.value->toString() : std::nullopt;
    if (!text || text->size() < range.location || text->size() - range.location < range.length)
        return std::nullopt;
    return text->mid(range.location, range.length);
}

std::optional<InlineToken> AXRangeText::token(const QString& text, TextRange window, const TriggerSet& triggers)
{
    if (!window.isWellFormed() || window.length != text.size())
        return std::nullopt;
    auto token = InlineToken::find(text, text.size(), triggers);
    if (!token)
        return std::nullopt;
    const InlineToken::Range r = token->range;
    if (r.location < 0 || r.length < 0 || r.location > window.length - r.length)
        return std::nullopt;
    token->range.location += window.location;
    return token;
}

} // namespace pictokey
