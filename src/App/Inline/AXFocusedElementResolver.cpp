#include "App/Inline/AXFocusedElementResolver.h"

#include "Platform/Platform.h"

namespace pictokey {

std::optional<AXElement> AXFocusedElementResolver::focusedElement(int32_t pid, Platform& platform)
{
    if (pid < 1)
        return std::nullopt;
    const auto app = platform.workspace().runningApplication(pid);
    if (!app || app->bundleIdentifier != lineBundleIdentifier)
        return std::nullopt;
    Accessibility& ax = platform.accessibility();
    auto systemFocus = [&] {
        // The system-wide time-out is the whole program's default: put it back after this one read.
        const AXElement systemWide = ax.systemWide();
        auto focused = readFocused(systemWide);
        systemWide.setMessagingTimeout(0);
        return focused;
    };
    return resolve(
        pid, [&] { return readFocused(ax.application(pid)); }, systemFocus,
        [](const AXElement& element) { return readMetadata(element); });
}

AXFocusedElementResolver::ReadResult<AXElement> AXFocusedElementResolver::readFocused(const AXElement& element)
{
    element.setMessagingTimeout(messagingTimeout);
    const auto result = element.copyAttribute(AX::FocusedUIElement);
    if (!result.ok())
        return ReadResult<AXElement>::failure(result.error);
    const std::optional<AXElement> focused = result.value ? result.value->toElement() : std::nullopt;
    if (!focused || focused->isNull())
        return ReadResult<AXElement>::failure(AXError::IllegalArgument);
    return ReadResult<AXElement>::success(*focused);
}

AXFocusedElementResolver::Metadata AXFocusedElementResolver::readMetadata(const AXElement& element)
{
    element.setMessagingTimeout(messagingTimeout);
    const auto pid = element.pid();
    if (pid.error != AXError::Success)
        return {0, pid.error, std::nullopt, AXError::Failure};
    const auto role = element.copyAttribute(AX::Role);
    Metadata metadata{pid.pid, AXError::Success, std::nullopt, role.error};
    if (role.hasValue())
        metadata.role = role.value->toString();
    return metadata;
}

std::optional<AXError> AXFocusedElementResolver::validationError(const Metadata& metadata, int32_t pid)
{
    if (metadata.pidError != AXError::Success)
        return metadata.pidError;
    if (metadata.pid != pid)
        return AXError::IllegalArgument;
    if (metadata.roleError != AXError::Success)
        return metadata.roleError;
    const auto& role = metadata.role;
    if (role && role->startsWith(QLatin1String("AX")) && role->size() >= 3 && role->size() <= 64)
        return std::nullopt;
    return AXError::Failure;
}

} // namespace pictokey
