#include "Foundation/Text.h"

#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <atomic>
#include <ostream>
#include <thread>
#include <vector>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

std::string u8(const QString& text)
{
    return text.toStdString();
}

QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

const char* const familyEmoji = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // 👨‍👩‍👧, 8 UTF-16 units
const char* const taiwanFlag = "\U0001F1F9\U0001F1FC";                        // 🇹🇼

} // namespace

// Conversions -------------------------------------------------------------------------------------

TEST(TextConversion, RoundTripsThroughUtf8AndIcuWithoutLosingUnits)
{
    // Embedded NUL and a supplementary scalar: a C-string or UTF-32 slip shows here.
    const QString original = u"a"_s + QChar(0) + u"é😀貓"_s;
    ASSERT_EQ(original.size(), 6);

    const icu::UnicodeString icu = Text::toICU(original);
    EXPECT_EQ(icu.length(), 6);
    EXPECT_EQ(Text::fromICU(icu), original);

    const std::string utf8 = Text::toUtf8(original);
    EXPECT_EQ(utf8,
              std::string("a\0"
                          "\xC3\xA9"
                          "\xF0\x9F\x98\x80"
                          "\xE8\xB2\x93",
                          11));
    EXPECT_EQ(Text::fromUtf8(utf8), original);

    EXPECT_TRUE(Text::fromICU(icu::UnicodeString()).isEmpty());
    EXPECT_TRUE(Text::toUtf8(QString()).empty());
}

TEST(TextConversion, ScalarsPairSurrogatesAndKeepLoneOnes)
{
    const QString text = u"a😀"_s + QChar(0xD800) + u"b"_s;
    const QList<char32_t> expected{U'a', 0x1F600, 0xD800, U'b'};
    EXPECT_EQ(Text::scalars(text), expected);
    EXPECT_EQ(Text::fromScalars(expected), text);
    // Out of range scalars cannot be encoded: they become U+FFFD rather than garbage units.
    EXPECT_EQ(Text::fromScalars({0x110000}), QString(QChar(0xFFFD)));
}

// Normalization and folding -----------------------------------------------------------------------

TEST(TextNormalization, ComposesAndDecomposes)
{
    const QString composed = q("Caf\u00E9 \uAC00"); // é, 가
    const QString decomposed = q("Cafe\u0301 \u1100\u1161");
    EXPECT_EQ(Text::nfc(decomposed), composed);
    EXPECT_EQ(Text::nfd(composed), decomposed);
    EXPECT_EQ(Text::nfc(composed), composed);
    EXPECT_EQ(Text::nfd(decomposed), decomposed);
    // Canonical reordering of marks (dot below before acute).
    EXPECT_EQ(Text::nfd(q("e\u0301\u0323")), q("e\u0323\u0301"));
    EXPECT_EQ(Text::nfc(QString()), QString());
}

namespace {
struct FoldCase {
    const char* name;
    const char* input;
    Text::FoldOptions options;
    const char* expected;
};
void PrintTo(const FoldCase& c, std::ostream* os)
{
    *os << c.name;
}
} // namespace

class TextFold : public ::testing::TestWithParam<FoldCase> { };

TEST_P(TextFold, Folds)
{
    const FoldCase& c = GetParam();
    EXPECT_EQ(u8(Text::fold(q(c.input), c.options)), c.expected) << c.name;
}

constexpr Text::FoldOptions foldAll{true, true, true};
constexpr Text::FoldOptions caseOnly{true, false, false};
constexpr Text::FoldOptions diacriticsOnly{false, true, false};
constexpr Text::FoldOptions widthOnly{false, false, true};
constexpr Text::FoldOptions foldNothing{false, false, false};

INSTANTIATE_TEST_SUITE_P(
    Cases, TextFold,
    ::testing::Values(
        FoldCase{"all three", "\uFF27\uFF52\uFF49\uFF4E\uFF4E\uFF49\uFF4E\uFF47 Caf\u00E9", foldAll, "grinning cafe"},
        FoldCase{"decomposed accent", "Cafe\u0301", foldAll, "cafe"},
        FoldCase{"full-width colon", "\uFF1Asmile\uFF1A", foldAll, ":smile:"},
        FoldCase{"ideographic space is a wide space", "a\u3000b", widthOnly, "a b"},
        FoldCase{"full case folding", "Stra\u00DFE", caseOnly, "strasse"},
        FoldCase{"case only keeps width", "\uFF21\u00C9", caseOnly, "\uFF41\u00E9"},
        FoldCase{"diacritics only keeps case", "Cr\u00E8me BR\u00DBL\u00C9E", diacriticsOnly, "Creme BRULEE"},
        FoldCase{"width only", "\uFF21\uFF42\uFF43\uFF11", widthOnly, "Abc1"},
        FoldCase{"half-width katakana joins its voiced mark", "\uFF76\uFF9E\uFF8A\uFF9F", widthOnly, "\u30AC\u30D1"},
        FoldCase{"lone half-width mark", "\uFF9F", widthOnly, "\u309A"},
        FoldCase{"enclosed, superscript, squared stay", "\u2460\u00B2\u33A1", foldAll, "\u2460\u00B2\u33A1"},
        FoldCase{"variation selector is no diacritic", "\u2764\uFE0F", foldAll, "\u2764\uFE0F"},
        FoldCase{"nothing asked", "\uFF27Caf\u00E9", foldNothing, "\uFF27Caf\u00E9"},
        FoldCase{"ascii fast path", "Hello_World-1", foldAll, "hello_world-1"}, FoldCase{"empty", "", foldAll, ""}),
    [](const ::testing::TestParamInfo<FoldCase>& info) { return "case" + std::to_string(info.index); });

TEST(TextWidthFold, MapsOnlyWideAndNarrowForms)
{
    // Other compatibility forms must survive: only <wide>/<narrow> fold.
    for (const char* kept : {"\u2460", "\u00B2", "\u33A1", "\uFB01", "\u00BD", "\u2122", "\u3371", "\u00A0"})
        EXPECT_EQ(u8(Text::foldWidth(q(kept))), kept);

    // Every scalar without a <wide>/<narrow> decomposition is left alone, and none lies below U+3000
    // (the fast path relies on that).
    for (char32_t c = 0; c < 0x20000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const int type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_DECOMPOSITION_TYPE);
        const bool widthForm = type == U_DT_WIDE || type == U_DT_NARROW;
        if (c < 0x3000) {
            ASSERT_FALSE(widthForm) << std::hex << static_cast<uint32_t>(c);
        }
        const QString single = Text::fromScalars({c});
        const QString folded = Text::foldWidth(single);
        if (widthForm)
            EXPECT_NE(folded, single) << std::hex << static_cast<uint32_t>(c);
        else
            ASSERT_EQ(folded, single) << std::hex << static_cast<uint32_t>(c);
    }
}

// Grapheme clusters -------------------------------------------------------------------------------

namespace {
struct GraphemeCase {
    const char* input;
    int count;
};
void PrintTo(const GraphemeCase& c, std::ostream* os)
{
    for (char32_t scalar : Text::scalars(QString::fromUtf8(c.input)))
        *os << "U+" << std::hex << std::uppercase << static_cast<uint32_t>(scalar) << ' ';
    *os << std::dec << "-> " << c.count;
}
} // namespace

class TextGraphemeCount : public ::testing::TestWithParam<GraphemeCase> { };

TEST_P(TextGraphemeCount, Counts)
{
    EXPECT_EQ(Text::graphemeCount(q(GetParam().input)), GetParam().count) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(Cases, TextGraphemeCount,
                         ::testing::Values(GraphemeCase{familyEmoji, 1}, GraphemeCase{taiwanFlag, 1},
                                           GraphemeCase{"\U0001F1F9\U0001F1FC\U0001F1EF\U0001F1F5", 2}, // two flags
                                           GraphemeCase{"\U0001F44D\U0001F3FD", 1},                     // skin tone
                                           GraphemeCase{"1\uFE0F\u20E3", 1},                            // keycap
                                           GraphemeCase{"\u2764\uFE0F", 1}, GraphemeCase{"e\u0301", 1},
                                           GraphemeCase{"\u1100\u1161\u11A8", 1}, // Hangul jamo
                                           GraphemeCase{"(\u256F\u00B0\u25A1\u00B0)\u256F", 7},
                                           GraphemeCase{"a\r\nb", 3}, GraphemeCase{"a\n\rb", 4}, GraphemeCase{"abc", 3},
                                           GraphemeCase{"", 0}));

TEST(TextGraphemes, ReportsClustersAndUtf16Offsets)
{
    const QString text = u"a"_s + q(familyEmoji) + q("e\u0301") + q(taiwanFlag);
    EXPECT_EQ(Text::graphemeBoundaries(text), (QList<int>{0, 1, 9, 11, 15}));
    EXPECT_EQ(Text::graphemes(text), (QList<QString>{u"a"_s, q(familyEmoji), q("e\u0301"), q(taiwanFlag)}));
    EXPECT_EQ(Text::graphemeBoundaries(QString()), QList<int>{0});
    EXPECT_TRUE(Text::graphemes(QString()).isEmpty());
    EXPECT_EQ(Text::graphemeBoundaries(u"x\r\ny"_s), (QList<int>{0, 1, 3, 4}));
}

TEST(TextGraphemes, BackwardWalkSeesTheSameClustersAndStopsWhenAsked)
{
    const QString texts[] = {
        u"a"_s + q(familyEmoji) + q("e\u0301") + q(taiwanFlag),
        q(taiwanFlag) + q(taiwanFlag) + q(taiwanFlag), // pairs of regional indicators from the start
        u"x\r\ny"_s,
        QString(QChar(0xD83D)) + u"z"_s + QChar(0xDE00), // lone surrogates
        QString(),
    };
    for (const QString& text : texts) {
        QList<int> boundaries{int(text.size())};
        Text::forEachGraphemeBackward(text, [&](qsizetype start, qsizetype end) {
            EXPECT_EQ(end, boundaries.first());
            boundaries.prepend(int(start));
            return true;
        });
        EXPECT_EQ(boundaries, Text::graphemeBoundaries(text)) << text.toStdString();
    }

    int visited = 0;
    Text::forEachGraphemeBackward(u"abcdef"_s, [&](qsizetype start, qsizetype) {
        ++visited;
        return start > 4;
    });
    EXPECT_EQ(visited, 2);
}

TEST(TextGraphemes, FastPathHoldsBelowCombiningMarks)
{
    // Below U+0300 every unit is its own cluster except CR LF; a new Extend or Prepend there would
    // make the shortcut wrong.
    for (UChar32 c = 0; c < 0x300; ++c) {
        const int gcb = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
        EXPECT_TRUE(gcb == U_GCB_OTHER || gcb == U_GCB_CONTROL || gcb == U_GCB_CR || gcb == U_GCB_LF) << c;
    }
}

TEST(TextGraphemes, CountsConcurrentlyFromManyThreads)
{
    const QString family = q(familyEmoji) + q(taiwanFlag) + q("e\u0301"); // 3 clusters
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const QString text = family.repeated(t + 1);
            for (int i = 0; i < 2000; ++i) {
                if (Text::graphemeCount(text) != 3 * (t + 1))
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Transliteration ---------------------------------------------------------------------------------

TEST(TextTransliteration, HanToPlainLatin)
{
    EXPECT_EQ(u8(Text::transliterateToLatin(q("\u8C93\u54AA"))), "mao mi"); // 貓咪
    EXPECT_EQ(u8(Text::transliterateToLatin(q("Caf\u00E9 \u00DF"))), "Cafe ss");
    EXPECT_EQ(u8(Text::transliterateToLatin(u"plain ascii"_s)), "plain ascii");
    EXPECT_EQ(Text::transliterateToLatin(QString()), QString());
}

TEST(TextTransliteration, SafeFromManyThreads)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                if (Text::transliterateToLatin(q("\u8C93\u54AA")) != u"mao mi"_s)
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Properties --------------------------------------------------------------------------------------

namespace {
struct PropertyCase {
    char32_t c;
    bool emoji, presentation, whitespace, alphanumeric, control, letter, punctuation;
};
void PrintTo(const PropertyCase& p, std::ostream* os)
{
    *os << "U+" << std::hex << std::uppercase << static_cast<uint32_t>(p.c) << std::dec;
}
} // namespace

class TextProperties : public ::testing::TestWithParam<PropertyCase> { };

TEST_P(TextProperties, Match)
{
    const PropertyCase& p = GetParam();
    EXPECT_EQ(Text::isEmoji(p.c), p.emoji);
    EXPECT_EQ(Text::isEmojiPresentation(p.c), p.presentation);
    EXPECT_EQ(Text::isWhitespace(p.c), p.whitespace);
    EXPECT_EQ(Text::isAlphanumeric(p.c), p.alphanumeric);
    EXPECT_EQ(Text::isControl(p.c), p.control);
    EXPECT_EQ(Text::isLetter(p.c), p.letter);
    EXPECT_EQ(Text::isPunctuation(p.c), p.punctuation);
}

//                                          emoji  pres   space  alnum  ctrl   letter punct
INSTANTIATE_TEST_SUITE_P(
    Cases, TextProperties,
    ::testing::Values(PropertyCase{0x1F600, /* 😀 */ true, true, false, false, false, false, false},
                      PropertyCase{0x2764, /* ❤ */ true, false, false, false, false, false, false},
                      PropertyCase{U'#', true, false, false, false, false, false, true},
                      PropertyCase{U'a', false, false, false, true, false, true, false},
                      PropertyCase{0x0663, /* Arabic 3 */ false, false, false, true, false, false, false},
                      PropertyCase{0x0301, /* acute */ false, false, false, true, false, false, false},
                      PropertyCase{0x4E2D, /* 中 */ false, false, false, true, false, true, false},
                      PropertyCase{0x3000, false, false, true, false, false, false, false},
                      PropertyCase{0x00A0, false, false, true, false, false, false, false},
                      PropertyCase{U'\n', false, false, true, false, true, false, false},
                      PropertyCase{0x0007, false, false, false, false, true, false, false},
                      PropertyCase{0x200D, /* ZWJ */ false, false, false, false, true, false, false},
                      PropertyCase{U'_', false, false, false, false, false, false, true},
                      PropertyCase{0xFF1A, /* ： */ false, false, false, false, false, false, true}));

TEST(TextNames, GeneralCategoryAndNames)
{
    EXPECT_EQ(Text::generalCategory(U'A'), U_UPPERCASE_LETTER);
    EXPECT_EQ(Text::generalCategory(0x1F600), U_OTHER_SYMBOL);
    EXPECT_EQ(Text::generalCategory(0x3000), U_SPACE_SEPARATOR);

    EXPECT_EQ(u8(Text::characterName(0x1F600)), "GRINNING FACE");
    EXPECT_EQ(u8(Text::characterName(U'A')), "LATIN CAPITAL LETTER A");
    EXPECT_EQ(u8(Text::characterName(0x4E2D)), "CJK UNIFIED IDEOGRAPH-4E2D");
    EXPECT_EQ(Text::characterName(0x0007), QString()); // controls have no name
    EXPECT_EQ(Text::characterName(0x110000), QString());
}

// Regular expressions -----------------------------------------------------------------------------

TEST(TextRegex, IcuWhitespaceAndWordBoundaries)
{
    const Text::Regex space(u"a\\sb"_s);
    EXPECT_TRUE(space.matches(q("a\u3000b")));
    EXPECT_TRUE(space.matches(u"a\tb"_s));
    EXPECT_FALSE(space.matches(u"a_b"_s));

    const Text::Regex word(u"\\bcat\\b"_s);
    EXPECT_TRUE(word.contains(u"a cat."_s));
    EXPECT_FALSE(word.contains(u"concatenate"_s));
    EXPECT_FALSE(word.contains(q("\u8C93cat"))); // a Han letter is a word character
    EXPECT_TRUE(word.contains(q("\U0001F600cat")));
}

TEST(TextRegex, MatchesReportUtf16OffsetsAndGroups)
{
    const Text::Regex re(u"(a)|(b)"_s);
    const auto m = re.firstMatch(u"xb"_s);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->start, 1);
    EXPECT_EQ(m->length, 1);
    ASSERT_EQ(m->groups.size(), 3);
    EXPECT_EQ(m->groups[0], u"b"_s);
    EXPECT_TRUE(m->groups[1].isNull());
    EXPECT_EQ(m->groups[2], u"b"_s);

    const auto empty = Text::Regex(u"(x*)y"_s).firstMatch(u"y"_s);
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->groups[1].isNull());
    EXPECT_TRUE(empty->groups[1].isEmpty());

    const QList<Text::Regex::Match> all = Text::Regex(u"ab"_s).allMatches(q("\U0001F600 ab ab"));
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].start, 3);
    EXPECT_EQ(all[1].start, 6);
    EXPECT_EQ(Text::Regex(u"x*"_s).allMatches(u"ab"_s).size(), 3); // empty matches advance
    EXPECT_FALSE(Text::Regex(u"z"_s).firstMatch(u"ab"_s).has_value());
}

TEST(TextRegex, CaseInsensitiveWholeMatchAndReplace)
{
    const Text::Regex re(u"(\\w+)@(\\w+)"_s, true);
    EXPECT_TRUE(Text::Regex(u"caf\u00E9"_s, true).matches(u"CAF\u00C9"_s));
    EXPECT_FALSE(Text::Regex(u"abc"_s).matches(u"xabc"_s));
    EXPECT_TRUE(Text::Regex(u"abc"_s).contains(u"xabc"_s));
    EXPECT_EQ(re.replaceAll(u"me@home, you@work"_s, u"$2:$1"_s), u"home:me, work:you"_s);
    // A replacement naming a missing group leaves the text alone.
    EXPECT_EQ(re.replaceAll(u"me@home"_s, u"$5"_s), u"me@home"_s);
}

TEST(TextRegex, InvalidPatternIsHarmless)
{
    Text::Regex bad(u"(unclosed"_s);
    EXPECT_FALSE(bad.isValid());
    EXPECT_FALSE(bad.matches(u"(unclosed"_s));
    EXPECT_FALSE(bad.contains(u"x"_s));
    EXPECT_FALSE(bad.firstMatch(u"x"_s).has_value());
    EXPECT_TRUE(bad.allMatches(u"x"_s).isEmpty());
    EXPECT_EQ(bad.replaceAll(u"x"_s, u"y"_s), u"x"_s);

    Text::Regex good(u"x"_s);
    Text::Regex moved(std::move(good));
    EXPECT_TRUE(moved.isValid());
    EXPECT_TRUE(moved.contains(u"axb"_s));
}
