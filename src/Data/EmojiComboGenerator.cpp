#include "Data/EmojiComboGenerator.h"

#include "Foundation/Text.h"

namespace pictokey {

namespace {

constexpr char32_t zeroWidthJoiner = 0x200D;
constexpr char32_t combiningEnclosingKeycap = 0x20E3;
constexpr char32_t variationSelector16 = 0xFE0F;

bool isEmojiCharacter(const QString& character)
{
    const QList<char32_t> scalars = Text::scalars(character);
    bool presented = false;
    for (char32_t scalar : scalars) {
        if (Text::isEmojiPresentation(scalar) || scalar == combiningEnclosingKeycap || scalar == variationSelector16)
            presented = true;
        const bool allowed = Text::isEmoji(scalar) || scalar == zeroWidthJoiner || scalar == combiningEnclosingKeycap
            || scalar == variationSelector16 || (scalar >= 0xE0020 && scalar <= 0xE007F);
        if (!allowed)
            return false;
    }
    return presented;
}

} // namespace

bool EmojiComboGenerator::isValidCombo(const QString& text)
{
    const QList<QString> characters = Text::graphemes(text);
    if (characters.size() < 2 || characters.size() > 8)
        return false;
    for (const QString& character : characters) {
        if (!isEmojiCharacter(character))
            return false;
    }
    return true;
}

} // namespace pictokey
