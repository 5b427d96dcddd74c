#include "Data/AppLocalization.h"
#include "Foundation/StringsFile.h"
#include "Data/L10n.h"

#include "Foundation/Bundle.h"
#include "Foundation/Log.h"
#include "Support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

// MARK: - Language choice

TEST(AppLanguageTest, StoredValuesInOrderAndNothingElseDecodes)
{
    ASSERT_EQ(allAppLanguages.size(), 3u);
    EXPECT_EQ(toString(allAppLanguages[0]), u"system"_s);
    EXPECT_EQ(toString(allAppLanguages[1]), u"zh-Hant"_s);
    EXPECT_EQ(toString(allAppLanguages[2]), u"en"_s);
    for (AppLanguage language : allAppLanguages)
        EXPECT_EQ(appLanguageFromString(toString(language)), language);
    for (const QString& other : {u""_s, u"System"_s, u"english"_s, u"zh-TW"_s, u"zh-hant"_s, u"en-US"_s})
        EXPECT_EQ(appLanguageFromString(other), std::nullopt) << other.toStdString();
}

struct ResolutionCase {
    AppLanguage language;
    QStringList preferred;
    QString expected;
};

TEST(AppLanguageTest, ResolvesAgainstTheTwoLocalizations)
{
    const ResolutionCase cases[] = {
        {AppLanguage::System, {u"zh-Hant-TW"_s, u"en-US"_s}, u"zh-Hant"_s},
        {AppLanguage::System, {u"en-US"_s}, u"en"_s},
        {AppLanguage::English, {u"zh-Hant-TW"_s}, u"en"_s},
        {AppLanguage::TraditionalChinese, {u"en-US"_s}, u"zh-Hant"_s},
        {AppLanguage::System, {}, u"en"_s},
        // the first preference one of them serves decides
        {AppLanguage::System, {u"fr-FR"_s, u"zh-TW"_s, u"en"_s}, u"zh-Hant"_s},
        {AppLanguage::System, {u"en-GB"_s, u"zh-Hant"_s}, u"en"_s},
        {AppLanguage::System, {u"zh-HK"_s}, u"zh-Hant"_s},
        {AppLanguage::System, {u"zh_TW"_s}, u"zh-Hant"_s},
        // Simplified Chinese is not served by the Traditional table
        {AppLanguage::System, {u"zh-Hans-CN"_s, u"zh-Hant-TW"_s}, u"zh-Hant"_s},
        {AppLanguage::System, {u"zh-CN"_s}, u"en"_s},
        {AppLanguage::System, {u"ja-JP"_s, u"de"_s}, u"en"_s},
        {AppLanguage::System, {u""_s, u"x"_s, u"zh-Hant"_s}, u"zh-Hant"_s},
    };
    for (const ResolutionCase& c : cases) {
        EXPECT_EQ(resolvedIdentifier(c.language, c.preferred), c.expected)
            << toString(c.language).toStdString() << " " << c.preferred.join(u',').toStdString();
    }
}

TEST(AppLanguageTest, PosixLocaleNamesBecomeLanguageTags)
{
    const std::pair<QString, QString> cases[] = {
        {u"zh_TW.UTF-8"_s, u"zh-Hant-TW"_s},
        {u"zh_HK"_s, u"zh-Hant-HK"_s},
        {u"zh_CN.UTF-8"_s, u"zh-Hans-CN"_s},
        {u"en_US.UTF-8"_s, u"en-US"_s},
        {u"de_DE@euro"_s, u"de-DE"_s},
        {u"en"_s, u"en"_s},
        {u"C"_s, u""_s},
        {u"C.UTF-8"_s, u""_s},
        {u"POSIX"_s, u""_s},
        {u""_s, u""_s},
        {u"1234"_s, u""_s},
    };
    for (const auto& [posix, tag] : cases)
        EXPECT_EQ(bcp47FromPosixLocale(posix), tag) << posix.toStdString();
}

TEST(AppLanguageTest, PreferredLanguagesFollowTheLocaleVariables)
{
    QProcessEnvironment environment;
    EXPECT_EQ(preferredLanguages(environment), QStringList{});

    environment.insert(u"LANG"_s, u"en_US.UTF-8"_s);
    EXPECT_EQ(preferredLanguages(environment), QStringList{u"en-US"_s});

    environment.insert(u"LANGUAGE"_s, u"zh_TW:en_US:en"_s);
    EXPECT_EQ(preferredLanguages(environment), (QStringList{u"zh-Hant-TW"_s, u"en-US"_s, u"en"_s}));
    EXPECT_EQ(resolvedIdentifier(AppLanguage::System, preferredLanguages(environment)), u"zh-Hant"_s);

    // LC_ALL outranks LC_MESSAGES and LANG; a "C" locale switches LANGUAGE off, as in gettext.
    environment.insert(u"LC_MESSAGES"_s, u"zh_HK.UTF-8"_s);
    environment.insert(u"LC_ALL"_s, u"C"_s);
    EXPECT_EQ(preferredLanguages(environment), QStringList{});
    environment.insert(u"LC_ALL"_s, u"fr_FR.UTF-8"_s);
    EXPECT_EQ(preferredLanguages(environment), (QStringList{u"zh-Hant-TW"_s, u"en-US"_s, u"en"_s, u"fr-FR"_s}));
    environment.remove(u"LC_ALL"_s);
    environment.remove(u"LANGUAGE"_s);
    EXPECT_EQ(preferredLanguages(environment), QStringList{u"zh-Hant-HK"_s});
}

// MARK: - Observable locale

TEST(AppLocalizationTest, StartsInTraditionalChineseAndAnnouncesEveryAssignment)
{
    AppLocalization localization;
    EXPECT_EQ(localization.locale(), QLocale(u"zh-Hant"_s));
    EXPECT_EQ(localization.locale().script(), QLocale::TraditionalChineseScript);

    QSignalSpy spy(&localization, &AppLocalization::localeChanged);
    localization.setLocale(AppLocalization::localeForIdentifier(u"en"_s));
    localization.setLocale(AppLocalization::localeForIdentifier(u"en"_s)); // same again: still announced
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(localization.locale().language(), QLocale::English);
    EXPECT_EQ(localization.property("locale").value<QLocale>(), localization.locale());

    EXPECT_EQ(&AppLocalization::shared(), &AppLocalization::shared());
}

// MARK: - Strings tables

TEST(StringsFileTest, ReadsRowsCommentsAndEscapes)
{
    const QByteArray data = "\xEF\xBB\xBF/* header\n   over two lines */\n"
                            "\"取消\" = \"Cancel\";\n"
                            "// a line comment \"not\" = \"a row\";\n"
                            "\"已複製 %@。\"=\"Copied %@.\" ;\n"
                            "\"引號\\\"與\\\\\" = \"quote\\\" and \\\\\\nnext\\tline\";\n"
                            "\"\\U2764\" = \"two\nlines\";\n";
    QString error;
    const auto rows = StringsFile::parse(data, &error);
    ASSERT_TRUE(rows) << error.toStdString();
    EXPECT_EQ(rows->size(), 4);
    EXPECT_EQ(rows->value(u"取消"_s), u"Cancel"_s);
    EXPECT_EQ(rows->value(u"已複製 %@。"_s), u"Copied %@."_s);
    EXPECT_EQ(rows->value(u"引號\"與\\"_s), u"quote\" and \\\nnext\tline"_s);
    EXPECT_EQ(rows->value(u"\u2764"_s), u"two\nlines"_s);

    EXPECT_EQ(StringsFile::parse(QByteArray()), (QHash<QString, QString>{}));
    EXPECT_EQ(StringsFile::parse("  /* only a comment */\n// and another"), (QHash<QString, QString>{}));
}

TEST(StringsFileTest, RefusesAnythingOutsideTheFormat)
{
    const std::pair<QByteArray, QString> cases[] = {
        {"\"a\" = \"b\"\n\"c\" = \"d\";", u"line 2"_s}, // missing ";"
        {"\"a\" = \"b;", u"unterminated string"_s},
        {"\"a\" \"b\";", u"expected \"=\""_s},
        {"a = \"b\";", u"expected a quoted string"_s},
        {"\"a\" = b;", u"expected a quoted string"_s},
        {"\"a\" = \"b\"; /* open", u"unterminated comment"_s},
        {"\"a\" = \"\\q\";", u"unknown escape"_s},
        {"\"a\" = \"\\U12\";", u"escape"_s},
        {"\"a\" = \"b\";\n\n\"a\" = \"c\";", u"line 3: duplicate key"_s},
        {"\"a\";", u"expected \"=\""_s},
        {"\"a\" = \"\xFF\";", u"not UTF-8"_s},
    };
    for (const auto& [data, expected] : cases) {
        QString error;
        EXPECT_EQ(StringsFile::parse(data, &error), std::nullopt) << data.toStdString();
        EXPECT_TRUE(error.contains(expected)) << data.toStdString() << " -> " << error.toStdString();
    }
}

// MARK: - Text lookup

TEST(L10nFormatTest, SubstitutesTextArgumentsOnly)
{
    const QStringList args{u"3"_s, u"貓"_s};
    EXPECT_EQ(L10n::format(u"使用次數：%@"_s, args), u"使用次數：3"_s);
    EXPECT_EQ(L10n::format(u"%@ 與 %@"_s, args), u"3 與 貓"_s);
    EXPECT_EQ(L10n::format(u"%2$@ 與 %1$@"_s, args), u"貓 與 3"_s);
    EXPECT_EQ(L10n::format(u"100%% %@"_s, args), u"100% 3"_s);
    EXPECT_EQ(L10n::format(u"%d %s 50% %"_s, args), u"%d %s 50% %"_s);
    EXPECT_EQ(L10n::format(u"%@ %@ %@"_s, args), u"3 貓 "_s); // a missing argument shows nothing
    EXPECT_EQ(L10n::format(u"%9$@!"_s, args), u"!"_s);
    EXPECT_EQ(L10n::format(u"%@"_s, {u"%@ 100%"_s}), u"%@ 100%"_s); // arguments are not formatted again
}

class L10nTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override { L10n::configure(u"zh-Hant"_s, Bundle(empty.path())); }

    void writeTable(const QString& identifier, const QByteArray& data)
    {
        const QString folder = dir.file(identifier + u".lproj"_s);
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + u"/Localizable.strings"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }

    Bundle bundle() const { return Bundle(dir.path()); }

    pictokey::testing::TempDir dir;
    pictokey::testing::TempDir empty;
};

TEST_F(L10nTest, EnglishTableTranslatesAndKeepsUnknownKeys)
{
    writeTable(u"en"_s,
               "\"取消\" = \"Cancel\";\n\"已複製 %@。\" = \"Copied %@.\";\n"
               "\"%@ 與 %@\" = \"%2$@ and %1$@\";\n\"折扣 50%\" = \"50% off\";\n");
    L10n::configure(u"en"_s, bundle());
    EXPECT_TRUE(L10n::isEnglish());
    EXPECT_EQ(L10n::identifier(), u"en"_s);
    EXPECT_EQ(L10n::tr(u"取消"_s), u"Cancel"_s);
    EXPECT_EQ(L10n::tr(u"已複製 %@。"_s, u"👍"_s), u"Copied 👍."_s);
    EXPECT_EQ(L10n::tr(u"%@ 與 %@"_s, u"A"_s, u"B"_s), u"B and A"_s);
    // No formatting at all without arguments.
    EXPECT_EQ(L10n::tr(u"折扣 50%"_s), u"50% off"_s);
    EXPECT_EQ(L10n::tr(u"進度 100% 完成 %@ %%"_s), u"進度 100% 完成 %@ %%"_s);
    // A key the table lacks comes back unchanged, formatted when arguments are given.
    EXPECT_EQ(L10n::tr(u"使用次數：%@"_s), u"使用次數：%@"_s);
    EXPECT_EQ(L10n::tr(u"使用次數：%@"_s, u"3"_s), u"使用次數：3"_s);
}

TEST_F(L10nTest, EnglishWithoutAnEnglishFolderKeepsChineseTexts)
{
    writeTable(u"zh-Hant"_s, "\"取消\" = \"取消 \";\n");
    L10n::configure(u"en"_s, bundle());
    EXPECT_TRUE(L10n::isEnglish());
    EXPECT_EQ(L10n::identifier(), u"en"_s);
    EXPECT_EQ(L10n::tr(u"取消"_s), u"取消"_s);
    EXPECT_EQ(L10n::tr(u"已複製 %@。"_s, u"😀"_s), u"已複製 😀。"_s);

    // The same call with the Chinese folder present uses it; isEnglish follows the identifier only.
    L10n::configure(u"zh-Hant"_s, bundle());
    EXPECT_FALSE(L10n::isEnglish());
    EXPECT_EQ(L10n::tr(u"取消"_s), u"取消 "_s);
}

TEST_F(L10nTest, ReconfiguringReplacesTheTable)
{
    writeTable(u"en"_s, "\"取消\" = \"Cancel\";\n");
    L10n::configure(u"en"_s, bundle());
    EXPECT_EQ(L10n::tr(u"取消"_s), u"Cancel"_s);
    L10n::configure(u"zh-Hant"_s, bundle());
    EXPECT_EQ(L10n::tr(u"取消"_s), u"取消"_s);
    EXPECT_FALSE(L10n::isEnglish());
    L10n::configure(u"en"_s, bundle());
    EXPECT_EQ(L10n::tr(u"取消"_s), u"Cancel"_s);
}

TEST_F(L10nTest, UnreadableTableFallsBackToKeysAndIsLoggedWithoutItsText)
{
    writeTable(u"en"_s, "\"取消\" = \"Cancel\";\n\"刪除\" = \"Delete\"\n");
    CapturingLogSink sink;
    L10n::configure(u"en"_s, bundle());
    EXPECT_TRUE(L10n::isEnglish());
    EXPECT_EQ(L10n::tr(u"取消"_s), u"取消"_s);
    const QStringList lines = sink.lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains(u"strings-table-unreadable"_s)) << lines.first().toStdString();
    EXPECT_FALSE(lines.first().contains(u"取消"_s));
}

TEST_F(L10nTest, IdentifiersThatLeaveTheBundleFindNoFolder)
{
    writeTable(u"en"_s, "\"取消\" = \"Cancel\";\n");
    for (const QString& identifier : {u"../en"_s, u".en"_s, u""_s}) {
        L10n::configure(identifier, bundle());
        EXPECT_EQ(L10n::identifier(), identifier);
        EXPECT_EQ(L10n::tr(u"取消"_s), u"取消"_s);
    }
}

TEST_F(L10nTest, LookupsOnOtherThreadsSeeOneLanguageOrTheOther)
{
    writeTable(u"en"_s, "\"取消\" = \"Cancel\";\n\"已複製 %@。\" = \"Copied %@.\";\n");
    const Bundle languages = bundle();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    readers.reserve(3);
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                const QString plain = L10n::tr(u"取消"_s);
                const QString formatted = L10n::tr(u"已複製 %@。"_s, u"x"_s);
                if ((plain != u"Cancel"_s && plain != u"取消"_s)
                    || (formatted != u"Copied x."_s && formatted != u"已複製 x。"_s))
                    ++bad;
            }
        });
    }
    for (int round = 0; round < 200; ++round)
        L10n::configure(round % 2 ? u"en"_s : u"zh-Hant"_s, languages);
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
