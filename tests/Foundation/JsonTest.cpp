#include "Foundation/Json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

JsonValue parsed(const char* text)
{
    auto value = Json::parse(QByteArray(text));
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(JsonValue());
}

} // namespace

TEST(JsonParse, KeepsNumberKindsAndBooleansApart)
{
    EXPECT_TRUE(parsed("1").is_number_unsigned());
    EXPECT_TRUE(parsed("-1").is_number_integer());
    EXPECT_FALSE(parsed("-1").is_number_unsigned());
    EXPECT_TRUE(parsed("1.0").is_number_float());
    EXPECT_TRUE(parsed("1e2").is_number_float());
    EXPECT_TRUE(parsed("true").is_boolean());
    EXPECT_TRUE(parsed("null").is_null());
    EXPECT_EQ(parsed("-9223372036854775808").get<int64_t>(), std::numeric_limits<int64_t>::min());
}

TEST(JsonParse, LargestUnsignedRoundTripsExactly)
{
    const JsonValue value = parsed("18446744073709551615");
    ASSERT_TRUE(value.is_number_unsigned());
    EXPECT_EQ(value.get<uint64_t>(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(Json::compact(value), "18446744073709551615");

    const JsonValue object = parsed(R"({"n":18446744073709551615})");
    EXPECT_EQ(Json::compact(object), R"({"n":18446744073709551615})");
    EXPECT_EQ(Json::pretty(object), "{\n  \"n\" : 18446744073709551615\n}");
    // Not representable as int64: absent rather than wrapped to -1.
    EXPECT_FALSE(Json::integer(object, "n").has_value());
    EXPECT_EQ(Json::integer(parsed(R"({"n":9223372036854775807})"), "n"), std::numeric_limits<int64_t>::max());
}

TEST(JsonParse, DoublesRoundTripBitForBit)
{
    for (double d : {0.1, 1.0 / 3.0, 1e-7, 123456789.123, 5e-324, 1.7976931348623157e308, -2.5, 1.0}) {
        const QByteArray text = Json::compact(JsonValue(d));
        const auto back = Json::parse(text);
        ASSERT_TRUE(back.has_value()) << text.constData();
        ASSERT_TRUE(back->is_number_float()) << text.constData(); // 1.0 stays a double
        const double again = back->get<double>();
        EXPECT_EQ(std::bit_cast<uint64_t>(again), std::bit_cast<uint64_t>(d)) << text.constData();
    }
}

TEST(JsonParse, RejectsMalformedInputWithoutThrowing)
{
    const QByteArray cases[] = {
        "",
        "   ",
        "{",
        R"({"a":1,})",
        "[1 2]",
        "{'a':1}",
        "[1] x",
        "// comment\n1",
        "NaN",
        "1e400",                   // overflows a double
        "\"\xFF\"",                // invalid UTF-8
        "\"\xC0\xAF\"",            // overlong "/"
        "\"\xED\xA0\x80\"",        // encoded surrogate
        "\"\\uD800\"",             // lone escaped surrogate
        QByteArray("\"a\0b\"", 5), // raw control character in a string
    };
    for (const QByteArray& text : cases)
        EXPECT_FALSE(Json::parse(text).has_value()) << text.toStdString();
}

TEST(JsonParse, RefusesHostileNestingButNotBracketsInStrings)
{
    const QByteArray hostile = QByteArray(100000, '[') + QByteArray(100000, ']');
    EXPECT_FALSE(Json::parse(hostile).has_value());

    const QByteArray sane = QByteArray(100, '[') + QByteArray(100, ']');
    EXPECT_TRUE(Json::parse(sane).has_value());

    // Brackets and escaped quotes inside strings are text, not nesting.
    const QByteArray inString = "[\"" + QByteArray(5000, '[') + "\\\"{{{\"]";
    const auto value = Json::parse(inString);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ((*value)[0].get<std::string>().size(), 5000u + 4u);
}

TEST(JsonRead, TypedReadsNeverConfuseKinds)
{
    const JsonValue doc = parsed(R"({"b":true,"i":-3,"u":7,"d":2.5,"s":"x","l":["a","b"],"mixed":["a",1],"z":null})");

    // A boolean is never a number.
    EXPECT_EQ(Json::boolean(doc, "b"), true);
    EXPECT_FALSE(Json::number(doc, "b").has_value());
    EXPECT_FALSE(Json::integer(doc, "b").has_value());

    EXPECT_FALSE(Json::boolean(doc, "u").has_value());
    EXPECT_EQ(Json::integer(doc, "i"), -3);
    EXPECT_EQ(Json::integer(doc, "u"), 7);
    EXPECT_EQ(Json::number(doc, "u"), 7.0);
    EXPECT_EQ(Json::number(doc, "d"), 2.5);
    EXPECT_FALSE(Json::integer(doc, "d").has_value());

    EXPECT_EQ(Json::string(doc, "s"), u"x"_s);
    EXPECT_FALSE(Json::string(doc, "u").has_value());
    EXPECT_FALSE(Json::string(doc, "z").has_value());
    EXPECT_EQ(Json::stringList(doc, "l"), (QList<QString>{u"a"_s, u"b"_s}));
    EXPECT_FALSE(Json::stringList(doc, "mixed").has_value());
    EXPECT_FALSE(Json::stringList(doc, "s").has_value());

    EXPECT_FALSE(Json::string(doc, "absent").has_value());
    EXPECT_FALSE(Json::string(parsed(R"(["s"])"), "s").has_value()); // not an object
    EXPECT_FALSE(Json::boolean(doc, nullptr).has_value());
}

TEST(JsonRead, StringsConvertAsUtf8)
{
    const JsonValue value = Json::fromString(u"貓咪 😀"_s);
    ASSERT_TRUE(value.is_string());
    EXPECT_EQ(value.get<std::string>(), "\xE8\xB2\x93\xE5\x92\xAA \xF0\x9F\x98\x80");
    EXPECT_EQ(Json::toQString(value), u"貓咪 😀"_s);
    EXPECT_EQ(Json::toQString(JsonValue(3)), QString());
    EXPECT_EQ(Json::toQString(parsed(R"("\u00e9\ud83d\ude00")")), u"é😀"_s);
}

TEST(JsonWrite, PrettyMatchesStoredFormByteForByte)
{
    const JsonValue doc = parsed(R"({"zeta":[1,-2,3.5,true,false,null,{"inner":"a\/b","empty":{}}],)"
                                 R"("alpha":{"name":"貓咪 café","list":[],"obj":{},"big":18446744073709551615},)"
                                 R"("quote":"say \"hi\"\n\t\u0001"})");
    const char* golden = R"({
  "alpha" : {
    "big" : 18446744073709551615,
    "list" : [],
    "name" : "貓咪 café",
    "obj" : {}
  },
  "quote" : "say \"hi\"\n\t\u0001",
  "zeta" : [
    1,
    -2,
    3.5,
    true,
    false,
    null,
    {
      "empty" : {},
      "inner" : "a/b"
    }
  ]
})";
    const QByteArray out = Json::pretty(doc);
    EXPECT_EQ(out.toStdString(), golden);
    // Reading it back gives the same document.
    EXPECT_EQ(Json::parse(out), doc);
}

TEST(JsonWrite, TopLevelScalarsAndEmptyContainers)
{
    EXPECT_EQ(Json::pretty(JsonValue::object()), "{}");
    EXPECT_EQ(Json::pretty(JsonValue::array()), "[]");
    EXPECT_EQ(Json::pretty(JsonValue("a/b")), "\"a/b\"");
    EXPECT_EQ(Json::pretty(JsonValue(-7)), "-7");
    EXPECT_EQ(Json::pretty(parsed("[[]]")), "[\n  []\n]");
}

TEST(JsonWrite, CompactHasNoSpacesAndKeepsTextRaw)
{
    const JsonValue doc = parsed(R"({ "b" : [1, 2.5, "a/b"], "a" : "é" })");
    EXPECT_EQ(Json::compact(doc).toStdString(), R"({"a":"é","b":[1,2.5,"a/b"]})");
    EXPECT_EQ(Json::compact(JsonValue::object()), "{}");
}

TEST(JsonWrite, InvalidUtf8BuiltInCodeIsReplacedNotThrown)
{
    JsonValue doc = JsonValue::object();
    doc["k"] = std::string("a\xFF"
                           "b");
    EXPECT_EQ(Json::compact(doc).toStdString(),
              "{\"k\":\"a\xEF\xBF\xBD"
              "b\"}");
    EXPECT_EQ(Json::pretty(doc).toStdString(),
              "{\n  \"k\" : \"a\xEF\xBF\xBD"
              "b\"\n}");
}
