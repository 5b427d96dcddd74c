#include "Foundation/IniText.h"
#include "Support/TempDir.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <map>

using namespace pictokey;
using namespace Qt::StringLiterals;
using pictokey::testing::TempDir;

namespace {

// Texts whose escaping differs: separators, quotes, escapes, control characters, blanks at the
// ends, characters beyond ASCII (a surrogate pair too), a leading '@', a NUL before a digit.
const QStringList awkwardTexts{
    u""_s,
    u"plain"_s,
    u"data:eyJhIjoxfQ=="_s,
    u"list:[\"1f600\",\"貓\",\"\"]"_s,
    u"a,b; c=d"_s,
    u"back\\slash \"quoted\""_s,
    u"line\nbreak\ttab\r"_s,
    u" padded "_s,
    u"貓 🐱 (=^･ω･^=)"_s,
    u"@ByteArray(not one)"_s,
    u"@@twice"_s,
    QString(QChar(0)) + u"12"_s + QChar(0x1F) + u"ab"_s,
    u"ends with a backslash\\"_s,
};

std::map<QString, QByteArray> valuesOf(const QStringList& texts)
{
    std::map<QString, QByteArray> values;
    for (qsizetype i = 0; i < texts.size(); ++i)
        values[u"key"_s + QString::number(i)] = IniText::value(texts[i]);
    return values;
}

} // namespace

// The file is shared with Qt's settings classes (earlier versions of the program wrote it with them):
// each side reads every text exactly as the other wrote it.
TEST(IniText, TextsReadAlikeThroughQtsSettingsBothWays)
{
    TempDir dir;
    const QString ours = dir.file(u"ours.ini"_s);
    {
        QFile file(ours);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(IniText::write(valuesOf(awkwardTexts)));
    }
    QSettings reader(ours, QSettings::IniFormat);
    ASSERT_EQ(reader.status(), QSettings::NoError);
    for (qsizetype i = 0; i < awkwardTexts.size(); ++i)
        EXPECT_EQ(reader.value(u"key"_s + QString::number(i)).toString(), awkwardTexts[i]) << i;

    const QString theirs = dir.file(u"theirs.ini"_s);
    {
        QSettings writer(theirs, QSettings::IniFormat);
        for (qsizetype i = 0; i < awkwardTexts.size(); ++i)
            writer.setValue(u"key"_s + QString::number(i), awkwardTexts[i]);
        writer.setValue(u"group/inner key:1"_s, u"grouped"_s);
        writer.setValue(u"personalLibraryV1.unreadable-2026-12-16T04:01:12Z"_s, u"side"_s);
    }
    QFile file(theirs);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const IniText::Parsed parsed = IniText::parse(file.readAll());
    EXPECT_EQ(parsed.unreadableLines, 0);
    std::map<QString, QByteArray> read;
    for (const IniText::Entry& entry : parsed.entries)
        read[entry.key] = entry.rawValue;
    for (qsizetype i = 0; i < awkwardTexts.size(); ++i)
        EXPECT_EQ(IniText::text(read[u"key"_s + QString::number(i)]), awkwardTexts[i]) << i;
    EXPECT_EQ(IniText::text(read[u"group/inner key:1"_s]), u"grouped"_s);
    EXPECT_EQ(IniText::text(read[u"personalLibraryV1.unreadable-2026-12-16T04:01:12Z"_s]), u"side"_s);

    // Written again by this side, Qt reads the same keys and values.
    QFile again(dir.file(u"again.ini"_s));
    ASSERT_TRUE(again.open(QIODevice::WriteOnly));
    again.write(IniText::write(read));
    again.close();
    QSettings rereader(again.fileName(), QSettings::IniFormat);
    EXPECT_EQ(rereader.value(u"group/inner key:1"_s).toString(), u"grouped"_s);
    EXPECT_EQ(rereader.value(u"key3"_s).toString(), awkwardTexts[3]);
}

// What this program cannot read as one text is no text, yet its bytes stay as they were written.
TEST(IniText, ValuesThatAreNoTextKeepTheirBytes)
{
    struct Case {
        const char* line;
        std::optional<QString> text;
    };
    const Case cases[] = {
        {R"(doc={"aliases":{"x":["a","b"]}})", std::nullopt}, // untagged JSON: unquoted commas make a list
        {"doc=@ByteArray(data:e30=)", u"data:e30="_s},        // a byte array reads as its text
        {"doc=@Variant(\\0\\0\\0\\x7f)", std::nullopt},
        {"doc=one, two", std::nullopt},
        {"doc=\"quoted, kept\"", u"quoted, kept"_s},
        {"doc=  spaced out  ", u"spaced out"_s},
        {"doc=x ; a comment", u"x"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const IniText::Parsed parsed = IniText::parse(QByteArray("[General]\n") + c.line + "\n");
        ASSERT_EQ(parsed.entries.size(), 1);
        EXPECT_EQ(IniText::text(parsed.entries[0].rawValue), c.text);
        // Written back, the line reads the same again.
        const QByteArray rewritten = IniText::write({{u"doc"_s, parsed.entries[0].rawValue}});
        EXPECT_EQ(IniText::parse(rewritten).entries.value(0).rawValue, parsed.entries[0].rawValue);
    }
}

TEST(IniText, CountsLinesThatAreNeitherSectionsNorPairs)
{
    const IniText::Parsed parsed = IniText::parse("; a comment\n"
                                                  "[General]\n"
                                                  "a=1\n"
                                                  "this line is not a setting\n"
                                                  "\n"
                                                  "=no key\n"
                                                  "[Other\n"
                                                  "b=2\n");
    EXPECT_EQ(parsed.unreadableLines, 3);
    ASSERT_EQ(parsed.entries.size(), 2);
    EXPECT_EQ(parsed.entries[0].key, u"a"_s);
    EXPECT_EQ(parsed.entries[1].key, u"Other/b"_s);
}
