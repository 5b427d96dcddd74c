#include "Data/TriggerSet.h"

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

TEST(TriggerSetTest, DefaultsToColonWithoutFullWidthAndComparesBothFields)
{
    const TriggerSet set;
    EXPECT_EQ(set.half, u":"_s);
    EXPECT_FALSE(set.allowsFullWidth);
    EXPECT_EQ(set.forms(), QStringList{u":"_s});
    EXPECT_EQ((TriggerSet{u":"_s, true}.forms()), (QStringList{u":"_s, u"："_s}));
    EXPECT_NE(set, (TriggerSet{u":"_s, true}));
    EXPECT_NE(set, (TriggerSet{u";"_s, false}));
    EXPECT_EQ(set, (TriggerSet{u":"_s, false}));
}

TEST(TriggerSetTest, FullWidthFormOfOnePrintableAsciiScalar)
{
    const std::pair<QString, QString> cases[] = {
        {u":"_s, u"\uFF1A"_s},
        {u";"_s, u"\uFF1B"_s},
        {u"!"_s, u"\uFF01"_s},
        {u"~"_s, u"\uFF5E"_s},
        {u"a"_s, u"\uFF41"_s},
        // everything else comes back unchanged
        {u" "_s, u" "_s},
        {u""_s, u""_s},
        {u"::"_s, u"::"_s},
        {u"\uFF1A"_s, u"\uFF1A"_s},
        {u"\u007F"_s, u"\u007F"_s},
        {u"é"_s, u"é"_s},
        {u"😀"_s, u"😀"_s},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(TriggerSet::fullWidth(text), expected) << text.toStdString();
}

TEST(TriggerSetTest, CustomTriggerIsOneAsciiSymbol)
{
    for (const QString& valid : {u";"_s, u"/"_s, u":"_s, u"'"_s, u"`"_s, u"!"_s, u"~"_s, u"#"_s})
        EXPECT_TRUE(TriggerSet::isValidCustom(valid)) << valid.toStdString();
    for (const QString& invalid :
         {u"a"_s, u"Z"_s, u"5"_s, u" "_s, u";;"_s, u"\uFF1B"_s, u""_s, u"é"_s, u"\t"_s, u"\u00A7"_s, u"😀"_s})
        EXPECT_FALSE(TriggerSet::isValidCustom(invalid)) << invalid.toStdString();
}

TEST(TriggerSetTest, PresetsAreTheThreeReadyChoices)
{
    EXPECT_EQ(TriggerSet::presets(), (QStringList{u":"_s, u"'"_s, u"`"_s}));
    for (const QString& preset : TriggerSet::presets())
        EXPECT_TRUE(TriggerSet::isValidCustom(preset));
}

} // namespace
