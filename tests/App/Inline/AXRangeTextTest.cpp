#include "App/Inline/AXRangeText.h"

#include "Platform/Sim/SimTestFixture.h"

#include <gtest/gtest.h>

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;

namespace {

class AXRangeTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        editor = world.sim.openTextEditor(u"ab😀 :smile"_s);
        element = world.sim.handleFor(editor.field);
    }

    SimWorld world;
    SimDesktop::Editor editor;
    AXElement element;
};

} // namespace

TEST_F(AXRangeTextTest, ReadsTheRangeAndRefusesAnAnswerOfAnotherLength)
{
    EXPECT_EQ(AXRangeText::string(element, {2, 2}), u"😀"_s);
    EXPECT_EQ(AXRangeText::string(element, {5, 6}), u":smile"_s);
    EXPECT_EQ(AXRangeText::string(element, {11, 0}), u""_s);
    EXPECT_EQ(AXRangeText::string(element, {-1, 2}), std::nullopt);
    EXPECT_EQ(AXRangeText::string(element, {1, -1}), std::nullopt);
    EXPECT_EQ(AXRangeText::string(element, {1, std::numeric_limits<int64_t>::max()}), std::nullopt);

    editor.field->faults.stringForRangeShortBy = 1;
    world.sim.accessibility().clearCallLog();
    EXPECT_EQ(AXRangeText::string(element, {5, 6}), std::nullopt);
    EXPECT_FALSE(world.sim.accessibility().callLog().contains(AX::Value)); // no second attempt
}

TEST_F(AXRangeTextTest, UnsupportedRangeReadsFallBackToTheValue)
{
    struct Case {
        AXError error;
        TextRange range;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {AXError::ParameterizedAttributeUnsupported, {5, 6}, u":smile"_s},
        {AXError::NotImplemented, {0, 4}, u"ab😀"_s},
        {AXError::AttributeUnsupported, {11, 0}, u""_s},
        {AXError::AttributeUnsupported, {6, 6}, std::nullopt}, // runs past the text
        {AXError::AttributeUnsupported, {12, 0}, std::nullopt},
        {AXError::CannotComplete, {5, 6}, std::nullopt}, // other errors are not retried here
        {AXError::NoValue, {5, 6}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toInt(c.error));
        editor.field->faults.readErrors[AX::StringForRange] = c.error;
        EXPECT_EQ(AXRangeText::string(element, c.range), c.expected);
    }
    editor.field->faults.readErrors[AX::StringForRange] = AXError::AttributeUnsupported;
    editor.field->faults.overrides[AX::Value] = AXValue::number(3);
    EXPECT_EQ(AXRangeText::string(element, {0, 1}), std::nullopt);
}

TEST(AXRangeTextToken, TheTokenInFieldPositionsOnlyForTextThatIsExactlyTheWindow)
{
    const TriggerSet colon{u":"_s, false};
    const auto found = AXRangeText::token(u"say :smile"_s, {100, 10}, colon);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (InlineToken{u"smile"_s, {104, 6}, u":"_s}));
    EXPECT_EQ(AXRangeText::token(u":"_s, {0, 1}, colon), (InlineToken{u""_s, {0, 1}, u":"_s}));
    EXPECT_EQ(AXRangeText::token(u"say :smile"_s, {100, 11}, colon), std::nullopt);
    EXPECT_EQ(AXRangeText::token(u"say :smile"_s, {-1, 10}, colon), std::nullopt);
    EXPECT_EQ(AXRangeText::token(u"say smile"_s, {0, 9}, colon), std::nullopt);
}
