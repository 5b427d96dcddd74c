#include "Data/EmojiComboGenerator.h"

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

QString repeated(const QString& text, int times)
{
    return text.repeated(times);
}

TEST(EmojiComboGeneratorTest, AcceptsTwoToEightEmojiCharacters)
{
    const QString valid[] = {
        u"😀😀"_s,
        repeated(u"😀"_s, 8),
        u"\u2764\uFE0F😀"_s,  // heart with VS16
        u"1\uFE0F\u20E3😀"_s, // keycap
        u"#\uFE0F\u20E3*\uFE0F\u20E3"_s,
        u"👨\u200D👩\u200D👧😀"_s, // a family counts as one
        repeated(u"👨\u200D👩\u200D👧"_s, 8),
        u"👍🏽👍"_s,                                                            // skin tone
        u"🇹🇼🇯🇵"_s,                                                                    // flags
        u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F😀"_s, // tag flag
        // the built-in examples of the combo view
        u"🖥️🛵🏠❤️"_s,
        u"😭😆\U0001F642\u200D\u2194\uFE0F🉐"_s,
        u"🌙🍲🥩🥬😋"_s,
        u"🌙🏮🍢🧋😋"_s,
    };
    for (const QString& text : valid)
        EXPECT_TRUE(EmojiComboGenerator::isValidCombo(text)) << text.toStdString();
}

TEST(EmojiComboGeneratorTest, RefusesWrongCountsAndAnythingThatIsNotAnEmoji)
{
    const QString invalid[] = {
        u""_s,
        u"😀"_s,
        u"👨\u200D👩\u200D👧"_s, // one character however long
        u"1\uFE0F\u20E3"_s,
        repeated(u"😀"_s, 9),
        repeated(u"🇹🇼"_s, 9),
        u"😀😀 "_s, // no trimming
        u" 😀😀"_s,
        u"😀 😀"_s,
        u"😀😀\n"_s,
        u"\u2764😀"_s, // text-style heart without VS16
        u"😀\u2764"_s,
        u"😀a"_s,
        u"😀1"_s,
        u"😀。"_s,
        u"ab"_s,
        u"😀\u00A9"_s, // Emoji but not presented as one
    };
    for (const QString& text : invalid)
        EXPECT_FALSE(EmojiComboGenerator::isValidCombo(text)) << text.toStdString();
}

} // namespace
