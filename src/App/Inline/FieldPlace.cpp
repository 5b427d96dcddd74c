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

std::optional<AXElement> FieldPlace::current(const AXElement& known, const std::optional<FieldPlace>& knownPlace)
{
    // A replaced paragraph may still answer for a while, out of its place.
    if (!known.isNull()
        && (knownPlace ? FieldPlace::of(known) == knownPlace : known.copyAttribute(AX::Role).hasValue()))
        return known;
    if (!knownPlace)
        return std::nullopt;
    const auto children = knownPlace->parent.copyAttribute(AX::Children);
    const auto list = children.hasValue() ? children.value->toElementList() : std::nullopt;
    if (!list || knownPlace->index >= list->size())
        return std::nullopt;
    const AXElement& candidate = list->at(knownPlace->index);
    const auto role = candidate.copyAttribute(AX::Role);
    if (!role.hasValue() || role.value->toString() != knownPlace->role)
        return std::nullopt;
    return candidate;
}

} // namespace pictokey
