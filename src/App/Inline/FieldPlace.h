#pragma once
#include "Platform/Accessibility.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace pictokey {

// Where a text element sits: its role, its parent and its index among the parent's
// children. LibreOffice Writer replaces a paragraph's object as its text changes (an
// autocorrection, a new word): the new object stands where the old one stood.
struct FieldPlace {
    QString role;
    AXElement parent;
    int64_t index = -1;
    bool operator==(const FieldPlace&) const = default;

    // None when any of the three cannot be read.
    static std::optional<FieldPlace> of(const AXElement& element);
    // The same element, or one that now stands in its place (read only when they differ).
    static bool isSameField(const AXElement& known, const std::optional<FieldPlace>& knownPlace, const AXElement& now);
    // The known element while it still answers, else the element of its role that stands in its
    // place now; none when neither does.
    static std::optional<AXElement> current(const AXElement& known, const std::optional<FieldPlace>& knownPlace);
};

} // namespace pictokey
