#pragma once
#include "Platform/Accessibility.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

namespace pictokey {

class Platform;

// Finds the focused element of the LINE messenger with short time-outs,
// retrying after an invalid element or a failed message, and accepts only an
// element that belongs to the asked process. Main thread.
class AXFocusedElementResolver {
public:
    AXFocusedElementResolver() = delete;

    static inline const QString lineBundleIdentifier = QStringLiteral("jp.naver.line.mac");
    // Every read waits at most this long, so a hanging LINE cannot hold the main thread.
    static constexpr double messagingTimeout = 0.025;

    // The value read, or the error of the failed read.
    template <typename T> struct ReadResult {
        using ValueType = T;
        std::optional<T> value;
        AXError error = AXError::Failure;

        static ReadResult success(T v) { return {std::move(v), AXError::Success}; }
        static ReadResult failure(AXError e) { return {std::nullopt, e}; }
        bool ok() const { return value.has_value(); }
    };

    // What is learned about a candidate element.
    struct Metadata {
        int32_t pid = 0;                      // 0 when the pid query failed
        AXError pidError = AXError::Success;  // result of the pid query
        std::optional<QString> role;          // "AXRole" when it was read as text
        AXError roleError = AXError::Success; // Failure when the role was not read because the pid query failed
        bool operator==(const Metadata&) const = default;
    };

    // The focused element of a LINE process; nothing for any other application.
    static std::optional<AXElement> focusedElement(int32_t pid, Platform& platform);

    // Up to two reads of the application's focus (the second only after an invalid
    // element or a failed message), then the system-wide focus after the same errors;
    // each candidate must pass validationError for `pid`. The element type is the
    // value type of the application focus read.
    template <typename ApplicationFocus, typename SystemFocus, typename MetadataRead>
    static auto resolve(int32_t pid, ApplicationFocus&& applicationFocus, SystemFocus&& systemFocus,
                        MetadataRead&& metadata)
        -> std::optional<typename std::invoke_result_t<ApplicationFocus&>::ValueType>
    {
        using Element = typename std::invoke_result_t<ApplicationFocus&>::ValueType;
        if (pid <= 0)
            return std::nullopt;
        std::optional<Element> accepted;
        auto attempt = [&](auto& read) -> AXError {
            auto result = read();
            if (!result.ok())
                return result.error;
            if (auto invalid = validationError(metadata(*result.value), pid))
                return *invalid;
            accepted = std::move(*result.value);
            return AXError::Success;
        };
        AXError error = attempt(applicationFocus);
        if (accepted || !isRetryable(error))
            return accepted;
        error = attempt(applicationFocus);
        if (accepted || !isRetryable(error))
            return accepted;
        attempt(systemFocus);
        return accepted;
    }

    // The element's "AXFocusedUIElement" under the short time-out (on the
    // system-wide element that time-out is the process-wide default, which
    // focusedElement restores after its read).
    static ReadResult<AXElement> readFocused(const AXElement& element);
    static Metadata readMetadata(const AXElement& element);
    // Nothing when the element is acceptable for the process.
    static std::optional<AXError> validationError(const Metadata& metadata, int32_t pid);

private:
    static bool isRetryable(AXError error)
    {
        return error == AXError::InvalidUIElement || error == AXError::CannotComplete;
    }
};

} // namespace pictokey
