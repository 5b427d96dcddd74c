#pragma once
#include <QString>

namespace pictokey {

// Short strings of emoji that express a phrase.
class EmojiComboGenerator {
public:
    EmojiComboGenerator() = delete;

    // 2 to 8 characters, each an emoji: a presentation scalar (or a keycap or VS16) in it, and
    // nothing but emoji scalars, ZWJ, keycap, VS16 and tag characters. No trimming.
    static bool isValidCombo(const QString& text);
};

} // namespace pictokey
