#include "App/Inline/FieldPlace.h"

namespace pictokey {

std::optional<FieldPlace> FieldPlace::of(const AXElement& element)
{
    const auto role = element.copyAttribute(AX::Role);
    const auto parent = element.copyAttribute(AX::Parent);
    if (!role.hasValue() || !parent.hasValue())
        return std::nullopt;
    const auto roleName = role.value->toString();
    const auto parentElement = parent.value->toElement();
    if (!roleName || !parentElement)
        return std::nullopt;
    const auto index = element.copyAttribute(AX::IndexInParent);
    const auto number = index.hasValue() ? index.value->toNumber() : std::nullopt;
    if (!number || *number < 0)
        return std::nullopt;
    return FieldPlace{*roleName, *parentElement, int64_t(*number)};
}

bool FieldPlace::isSameField(const AXElement& known, const std::optional<FieldPlace>& knownPlace, const AXElement& now)
{
    if (known == now)
        return true;
    return knownPlace && FieldPlace::of(now) == knownPlace;
}

} // namespace pictokey
