#pragma once
#include <QString>

#include <iterator>
#include <optional>
#include <type_traits>

namespace pictokey {

// The value among `values` whose stored text (its `toString`, found next to the type) is
// `text`; none for any other text. The reverse of a `toString` switch, so the two never disagree.
template <typename Values>
auto enumFromString(const Values& values, const QString& text)
    -> std::optional<std::remove_cvref_t<decltype(*std::begin(values))>>
{
    for (const auto& value : values) {
        if (toString(value) == text)
            return value;
    }
    return std::nullopt;
}

} // namespace pictokey
