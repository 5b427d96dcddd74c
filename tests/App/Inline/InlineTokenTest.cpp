#include "App/Inline/InlineToken.h"

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype atEnd = -100; // the caret at the end of the text

struct FindCase {
    const char* name;
    QString text;
    qsizetype caret;
    TriggerSet triggers;
    std::optional<InlineToken> expected;
};

const TriggerSet colon{u":"_s, false};
const TriggerSet colonWide{u":"_s, true};
const TriggerSet semicolon{u";"_s, false};
const TriggerSet semicolonWide{u";"_s, true};
const TriggerSet apostrophe{u"'"_s, false};

InlineToken token(const QString& query, qsizetype location, qsizetype length, const QString& trigger)
{
    return InlineToken{query, {location, length}, trigger};
}

TEST(InlineTokenTest, FindsTheTokenEndingAtTheCaret)
{
    const QString a32 = u"a"_s.repeated(32);
    const QString a33 = u"a"_s.repeated(33);
    const FindCase cases[] = {
        {"caret after the query", u"abc:smile"_s, 9, colon, token(u"smile"_s, 3, 6, u":"_s)},
        {"caret inside the text", u"abc:smile more"_s, 9, colon, token(u"smile"_s, 3, 6, u":"_s)},
        {"trigger alone", u":"_s, 1, colon, token(u""_s, 0, 1, u":"_s)},
        {"right-most trigger", u":a:b"_s, atEnd, colon, token(u"b"_s, 2, 2, u":"_s)},
        {"32-unit query", u":"_s + a32, atEnd, colon, token(a32, 0, 33, u":"_s)},
        {"33-unit query, no fall-back to an earlier trigger", u":b:"_s + a33, atEnd, colon, std::nullopt},
        {"trigger 41 units back", u":"_s + u"a"_s.repeated(40), atEnd, colon, std::nullopt},
        {"query of one surrogate pair", u"x:😀"_s, atEnd, colon, token(u"😀"_s, 1, 3, u":"_s)},
        {"space in the query", u":sm ile"_s, atEnd, colon, std::nullopt},
        {"newline in the query", u":sm\nile"_s, atEnd, colon, std::nullopt},
        {"ideographic space in the query", u":sm\u3000ile"_s, atEnd, colon, std::nullopt},
        {"no trigger", u"smile"_s, atEnd, colon, std::nullopt},
        {"caret before the trigger", u"abc:smile"_s, 3, colon, std::nullopt},
        {"negative caret", u":a"_s, -1, colon, std::nullopt},
        {"caret past the end", u":a"_s, 3, colon, std::nullopt},
        {"colon may follow a letter", u"a:b"_s, atEnd, colon, token(u"b"_s, 1, 2, u":"_s)},
        // symbols other than ":" must not follow a letter or digit
        {"semicolon after a letter", u"a;b"_s, atEnd, semicolon, std::nullopt},
        {"semicolon after a digit", u"3;b"_s, atEnd, semicolon, std::nullopt},
        {"semicolon at the start", u";b"_s, atEnd, semicolon, token(u"b"_s, 0, 2, u";"_s)},
        {"semicolon after a space", u"x ;b"_s, atEnd, semicolon, token(u"b"_s, 2, 2, u";"_s)},
        {"semicolon after an emoji", u"😀;b"_s, atEnd, semicolon, token(u"b"_s, 2, 2, u";"_s)},
        {"apostrophe inside a word", u"it's"_s, atEnd, apostrophe, std::nullopt},
        {"apostrophe at the start", u"'smile"_s, atEnd, apostrophe, token(u"smile"_s, 0, 6, u"'"_s)},
        {"apostrophe after a space", u"so 'smile"_s, atEnd, apostrophe, token(u"smile"_s, 3, 6, u"'"_s)},
        // full-width forms
        {"full width allowed", u"\uFF1Acat"_s, atEnd, colonWide, token(u"cat"_s, 0, 4, u"\uFF1A"_s)},
        {"full width not allowed", u"\uFF1Acat"_s, atEnd, colon, std::nullopt},
        {"right-most of the two forms", u"\uFF1Aa:b"_s, atEnd, colonWide, token(u"b"_s, 2, 2, u":"_s)},
        {"full-width trigger typed after a token", u":a\uFF1A"_s, atEnd, colonWide, token(u""_s, 2, 1, u"\uFF1A"_s)},
        {"full-width form skips the word rule", u"a\uFF1Bb"_s, atEnd, semicolonWide, token(u"b"_s, 1, 2, u"\uFF1B"_s)},
        {"half form keeps the word rule", u"a;b"_s, atEnd, semicolonWide, std::nullopt},
        // the search matches canonically equivalent text: U+037E is ";"
        {"greek question mark", u"x \u037Eb"_s, atEnd, semicolon, token(u"b"_s, 2, 2, u";"_s)},
    };
    for (const FindCase& c : cases) {
        const qsizetype caret = c.caret == atEnd ? c.text.size() : c.caret;
        EXPECT_EQ(InlineToken::find(c.text, caret, c.triggers), c.expected) << c.name;
    }
}

TEST(InlineTokenTest, RangeIsInPositionsOfTheWholeText)
{
    // The search looks only at the last 40 units, yet the range counts from the start of the text.
    const QString text = u"intro words "_s.repeated(10) + u":"_s + u"q"_s.repeated(32);
    EXPECT_EQ(InlineToken::find(text, text.size(), colon), token(u"q"_s.repeated(32), text.size() - 33, 33, u":"_s));
}

struct AttemptCase {
    const char* name;
    QString text;
    qsizetype caret;
    TriggerSet triggers;
    bool expected;
};

TEST(InlineTokenTest, FullWidthAttempt)
{
    const AttemptCase cases[] = {
        {"full-width colon and a word", u"\uFF1Acat"_s, atEnd, colon, true},
        {"just typed", u"\uFF1A"_s, atEnd, colon, true},
        {"after other text", u"hello \uFF1Acat"_s, atEnd, colon, true},
        {"allowed forms are no attempt", u"\uFF1Acat"_s, atEnd, colonWide, false},
        {"space after it", u"\uFF1Ac at"_s, atEnd, colon, false},
        {"newline after it", u"\uFF1Ac\nat"_s, atEnd, colon, false},
        {"a real token wins", u"\uFF1Acat :dog"_s, atEnd, colon, false},
        {"caret before it", u"\uFF1Acat"_s, 0, colon, false},
        {"caret out of range", u"\uFF1Acat"_s, 5, colon, false},
        {"negative caret", u"\uFF1Acat"_s, -1, colon, false},
        {"no full-width symbol", u"cat"_s, atEnd, colon, false},
        {"32 characters after it", u"\uFF1A"_s + u"a"_s.repeated(32), atEnd, colon, true},
        {"33 characters after it", u"\uFF1A"_s + u"a"_s.repeated(33), atEnd, colon, false},
        // characters, not UTF-16 units: 20 toned thumbs are 80 units
        {"20 emoji after it", u"\uFF1A"_s + u"👍🏽"_s.repeated(20), atEnd, colon, true},
        // no 40-unit window here
        {"far before the caret", u"\uFF1A"_s + u"👍"_s.repeated(30), atEnd, colon, true},
        {"half form after it", u"\uFF1Bab;c"_s, atEnd, semicolon, false},
        {"other trigger", u"\uFF1Babc"_s, atEnd, semicolon, true},
        {"full-width of another symbol", u"\uFF1Babc"_s, atEnd, colon, false},
        {"the latest of two", u"\uFF1Aold words\uFF1Anew"_s, atEnd, colon, true},
        {"text after the caret is ignored", u"\uFF1Acat dog"_s, 4, colon, true},
        {"with a mark it is another character", u"\uFF1A\u0301cat"_s, atEnd, colon, false},
        {"a canonical twin of the half form", u"\uFF1Bab\u037Ec"_s, atEnd, semicolon, false},
        // The answer is settled near the caret, whatever lies further back.
        {"long text before the attempt", QString(u"e\u0301"_s + QChar(0xD83D)).repeated(50000) + u" \uFF1Acat"_s, atEnd,
         colon, true},
        {"long text before a blank", u"\uFF1A"_s + u"e\u0301"_s.repeated(50000) + u" cat"_s, atEnd, colon, false},
    };
    for (const AttemptCase& c : cases) {
        const qsizetype caret = c.caret == atEnd ? c.text.size() : c.caret;
        EXPECT_EQ(InlineToken::hasFullWidthAttempt(c.text, caret, c.triggers), c.expected) << c.name;
    }
}

} // namespace
