#include "App/Inline/PageAccessibility.h"

namespace pictokey {

bool PageAccessibility::showsOnlyItsFrame(const AXElement& application)
{
    const auto toolkit = application.copyAttribute(AX::ToolkitName);
    if (!toolkit.hasValue() || toolkit.value->toString() != chromiumToolkit)
        return false;
    const auto window = application.copyAttribute(AX::FocusedWindow);
    const auto frame = window.hasValue() ? window.value->toElement() : std::nullopt;
    if (!frame || frame->isNull())
        return false;
    const auto children = frame->copyAttribute(AX::Children);
    if (!children.ok())
        return false;
    if (!children.value)
        return true;
    const auto list = children.value->toArray();
    return list && list->isEmpty();
}

} // namespace pictokey
