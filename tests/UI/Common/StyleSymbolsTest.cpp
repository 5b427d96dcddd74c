#include "Data/LibraryNavigation.h"
#include "Foundation/Log.h"
#include "UI/Common/Style.h"
#include "UI/Common/Symbols.h"

#include <QApplication>
#include <QFile>
#include <QRawFont>

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

TEST(Symbols, EveryEntryIsAGlyphTheCompiledInFontHas)
{
    ASSERT_TRUE(QFile::exists(Symbols::fontResourcePath()));
    ASSERT_TRUE(QFile::exists(u":/fonts/MaterialIcons-COPYRIGHT"_s));
    ASSERT_FALSE(Symbols::fontFamily().isEmpty());
    const QRawFont raw(Symbols::fontResourcePath(), 24);
    ASSERT_TRUE(raw.isValid());
    for (auto it = Symbols::table().cbegin(); it != Symbols::table().cend(); ++it)
        EXPECT_TRUE(raw.supportsCharacter(it.value())) << it.key().toStdString();
}

TEST(Symbols, EverySectionIconHasAGlyph)
{
    for (const LibrarySection::Value section :
         {LibrarySection::Recent, LibrarySection::Emoji, LibrarySection::GIF, LibrarySection::ASCII,
          LibrarySection::Kaomoji, LibrarySection::Symbols, LibrarySection::Combo, LibrarySection::Statistics,
          LibrarySection::Settings})
        EXPECT_TRUE(Symbols::glyph(LibrarySection(section).icon())) << LibrarySection(section).icon().toStdString();
}

TEST(Symbols, AnUnknownNameDrawsNothingAndIsLoggedOnce)
{
    CapturingLogSink sink;
    EXPECT_FALSE(Symbols::glyph(u"no.such.symbol"_s));
    EXPECT_FALSE(Symbols::glyph(u"no.such.symbol"_s));
    EXPECT_TRUE(Symbols::icon(u"no.such.symbol"_s, 16, Qt::black).isNull());
    EXPECT_EQ(sink.lines().filter(u"unknown-symbol"_s).size(), 1);
}

TEST(Style, RolesFadeInOrderAndTheAccentIsTheHighlight)
{
    QPalette palette;
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(10, 20, 200));
    const auto alpha = [&](Style::Role role) { return Style::color(role, palette).alphaF(); };
    EXPECT_GT(alpha(Style::Role::Primary), alpha(Style::Role::Secondary));
    EXPECT_GT(alpha(Style::Role::Secondary), alpha(Style::Role::Tertiary));
    EXPECT_GT(alpha(Style::Role::Tertiary), alpha(Style::Role::Quaternary));
    EXPECT_EQ(Style::color(Style::Role::Accent, palette), QColor(10, 20, 200));
    EXPECT_EQ(Style::color(Style::Role::Secondary, palette).rgb(), QColor(Qt::black).rgb());
}

TEST(Style, TextStylesAndItemFonts)
{
    EXPECT_EQ(Style::font(Style::TextStyle::Title2).pixelSize(), 17);
    EXPECT_EQ(Style::font(Style::TextStyle::Headline).weight(), QFont::DemiBold);
    EXPECT_EQ(Style::font(Style::TextStyle::Caption).pixelSize(), 10);
    const QFont item = Style::itemFont(32, EmojiItem::Kind::Emoji, u"😀"_s);
    EXPECT_EQ(item.families().value(0), u"Noto Color Emoji"_s);
    EXPECT_EQ(item.pixelSize(), 32);
}

TEST(Style, ReduceMotionOnlyWhenAnimationsAreSwitchedOff)
{
    EXPECT_TRUE(Style::reduceMotionFromSetting(u"false\n"_s));
    EXPECT_FALSE(Style::reduceMotionFromSetting(u"true\n"_s));
    EXPECT_FALSE(Style::reduceMotionFromSetting(u""_s));
    EXPECT_FALSE(Style::reduceMotionFromSetting(std::nullopt));
}

TEST(Style, AFitLabelShrinksNoFurtherThanItsMinimumScale)
{
    QFont base;
    base.setPixelSize(20);
    const QString text = u"(づ｡◕‿‿◕｡)づ and a long tail of text"_s;
    EXPECT_EQ(Style::FitLabel::fittedFont(base, text, 10000, 0.45).pixelSize(), 20);
    const QFont fitted = Style::FitLabel::fittedFont(base, text, 150, 0.45);
    EXPECT_LT(fitted.pixelSize(), 20);
    EXPECT_GE(fitted.pixelSize(), 9);
    EXPECT_EQ(Style::FitLabel::fittedFont(base, text, 1, 0.45).pixelSize(), 9);
}
