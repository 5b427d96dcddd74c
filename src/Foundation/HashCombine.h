#pragma once
#include <cstddef>

namespace pictokey {

// Mixes one more hash into a running seed (the boost recipe), for qHash of a record of fields.
constexpr size_t hashCombine(size_t seed, size_t value) noexcept
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

} // namespace pictokey
