#include "Data/AppLocalization.h"
#include "Foundation/StringsFile.h"
#include "Data/L10n.h"

#include "Foundation/Bundle.h"
#include "Support/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <utility>

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

// The literal keys handed to L10n::tr (or marked with L10n::key for a later lookup) in a C++ source: u"…"_s,
// QStringLiteral("…") and "…", adjacent literals joined, escapes decoded. Calls with a computed key are not listed.
QStringList literalKeys(const QString& source)
{
    QStringList keys;
    static const QRegularExpression call(uR"(\bL10n::(?:tr|key)\s*\()"_s);
    auto it = call.globalMatch(source);
    while (it.hasNext()) {
        qsizetype pos = it.next().capturedEnd();
        auto skipBlanks = [&] {
            while (pos < source.size() && source[pos].isSpace())
                ++pos;
        };
        skipBlanks();
        bool wrapped = false;
        if (source.mid(pos, 15) == u"QStringLiteral("_s) {
            wrapped = true;
            pos += 15;
            skipBlanks();
        }
        QString key;
        bool found = false;
        while (true) {
            for (const QString& prefix : {u"u8"_s, u"u"_s, u"U"_s, u"L"_s}) {
                if (source.mid(pos, prefix.size() + 1) == prefix + u'"') {
                    pos += prefix.size();
                    break;
                }
            }
            if (pos >= source.size() || source[pos] != u'"')
                break;
            ++pos;
            while (pos < source.size() && source[pos] != u'"') {
                QChar c = source[pos++];
                if (c != u'\\' || pos >= source.size()) {
                    key += c;
                    continue;
                }
                const QChar e = source[pos++];
                if (e == u'n')
                    key += u'\n';
                else if (e == u't')
                    key += u'\t';
                else if (e == u'r')
                    key += u'\r';
                else if (e == u'u' || e == u'U') {
                    const int digits = e == u'u' ? 4 : 8;
                    const char32_t scalar = source.mid(pos, digits).toUInt(nullptr, 16);
                    key += QString::fromUcs4(&scalar, 1);
                    pos += digits;
                } else
                    key += e; // \" \\ \' \?
            }
            ++pos;
            found = true;
            skipBlanks();
            if (source.mid(pos, 2) == u"_s"_s)
                pos += 2;
            skipBlanks();
        }
        if (found && (!wrapped || (pos < source.size() && source[pos] == u')')))
            keys << key;
    }
    return keys;
}

std::optional<QHash<QString, QString>> readTable(const QString& identifier, QString* whyNot)
{
    QFile file(pictokey::testing::sourceDir() + u"/resources/"_s + identifier + u".lproj/Localizable.strings"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        *whyNot = u"cannot open "_s + file.fileName();
        return std::nullopt;
    }
    return StringsFile::parse(file.readAll(), whyNot);
}

int placeholderCount(const QString& text)
{
    static const QRegularExpression placeholder(uR"(%(\d+\$)?@)"_s);
    return int(text.count(placeholder));
}

// Every literal key of the program's sources, with the file it was found in first.
QList<std::pair<QString, QString>> sourceKeys()
{
    const QString sourceRoot = pictokey::testing::sourceDir() + u"/src"_s;
    QList<std::pair<QString, QString>> keys;
    QDirIterator it(sourceRoot, {u"*.cpp"_s, u"*.h"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "cannot read " << path.toStdString();
            continue;
        }
        for (const QString& key : literalKeys(QString::fromUtf8(file.readAll())))
            keys.append({QDir(sourceRoot).relativeFilePath(path), key});
    }
    return keys;
}

TEST(LocalizationKeysTest, ScannerReadsEveryLiteralForm)
{
    const QString source = uR"cpp(
        label->setText(L10n::tr(u"取消"_s));
        auto a = L10n::tr(QStringLiteral("已複製 %@。"), name);
        auto b = L10n::tr( "純文字" );
        auto c = L10n::tr(
            u"第一段"
            u"第二段"_s);
        auto d = L10n::tr(u"引號\"與\\反斜線\n"_s);
        auto e = L10n::tr(u"\u2013"_s);
        auto f = L10n::tr(category);
        auto g = notL10n::tr(u"別的"_s);
        auto h = L10n::key(u"之後再查"_s);
    )cpp"_s;
    EXPECT_EQ(literalKeys(source),
              (QStringList{u"取消"_s, u"已複製 %@。"_s, u"純文字"_s, u"第一段第二段"_s, u"引號\"與\\反斜線\n"_s,
                           u"\u2013"_s, u"之後再查"_s}));
}

TEST(LocalizationKeysTest, ShippedTablesAreStrictlyReadable)
{
    for (const QString& identifier : {u"en"_s, u"zh-Hant"_s}) {
        QString why;
        const auto rows = readTable(identifier, &why);
        ASSERT_TRUE(rows) << identifier.toStdString() << ": " << why.toStdString();
        // A translation takes exactly the arguments its key takes.
        for (auto it = rows->cbegin(); it != rows->cend(); ++it) {
            EXPECT_EQ(placeholderCount(it.value()), placeholderCount(it.key()))
                << identifier.toStdString() << ": " << it.key().toStdString();
        }
    }
    // The compiled-in copies are the ones the program reads.
    for (const QString& identifier : {u"en"_s, u"zh-Hant"_s}) {
        EXPECT_TRUE(Bundle::main().resourceData(u"Localizable"_s, u"strings"_s, identifier + u".lproj"_s))
            << identifier.toStdString();
    }
}

TEST(LocalizationKeysTest, EveryLiteralKeyInTheSourcesHasAnEnglishRow)
{
    QString why;
    const auto english = readTable(u"en"_s, &why);
    ASSERT_TRUE(english) << why.toStdString();

    const auto keys = sourceKeys();
    EXPECT_FALSE(keys.isEmpty());
    QStringList missing;
    for (const auto& [file, key] : keys) {
        if (!english->contains(key))
            missing << file + u": \""_s + key + u'"';
    }
    missing.removeDuplicates();
    EXPECT_TRUE(missing.isEmpty()) << "keys without an English row:\n" << missing.join(u'\n').toStdString();
}

// Texts whose keys name the system the program was first written for, or its settings, are
// shown in both languages with the words of a Linux desktop.
TEST(LocalizationKeysTest, NoShownTextNamesAnotherSystemOrItsSettings)
{
    const QStringList foreign{u"macOS"_s, u"系統設定"_s, u"登入項目"_s, u"System Settings"_s, u"Login Items"_s};
    auto namesForeign = [&](const QString& text) {
        return std::any_of(foreign.cbegin(), foreign.cend(), [&](const QString& word) { return text.contains(word); });
    };
    int named = 0;
    for (const QString& identifier : {u"en"_s, u"zh-Hant"_s}) {
        QString why;
        const auto table = readTable(identifier, &why);
        ASSERT_TRUE(table) << why.toStdString();
        for (const auto& [file, key] : sourceKeys()) {
            if (!namesForeign(key))
                continue;
            ++named;
            const auto row = table->constFind(key);
            ASSERT_NE(row, table->cend()) << identifier.toStdString() << " has no row for " << key.toStdString();
            EXPECT_FALSE(namesForeign(*row)) << identifier.toStdString() << ": " << row->toStdString();
        }
        for (const QString& shown : table->values())
            EXPECT_FALSE(namesForeign(shown)) << identifier.toStdString() << ": " << shown.toStdString();
    }
    EXPECT_GE(named, 2 * 3); // the preview, the approval and the not-yet-active lines
}

// The tray's status icon stands where a menu bar's item stands, and the permission that lets the
// program read and write text fields has one name in each language wherever it is named (the guide,
// the step card, the settings card, the feedback window).
TEST(LocalizationKeysTest, TheStatusIconAndTheAccessibilityPermissionHaveOneNameEach)
{
    struct Language {
        QString identifier;
        QStringList wrong; // compared without case
        QString name;
    };
    const Language languages[] = {
        {u"zh-Hant"_s, {u"選單列"_s, u"裝置控制"_s}, u"輔助使用"_s},
        {u"en"_s, {u"menu bar"_s, u"device control"_s}, u"Accessibility"_s},
    };
    const auto keys = sourceKeys();
    for (const Language& language : languages) {
        QString why;
        const auto table = readTable(language.identifier, &why);
        ASSERT_TRUE(table) << why.toStdString();
        // A key without a row shows as written in Chinese (the English rows are checked above).
        auto shown = [&](const QString& key) { return table->value(key, key); };
        QStringList wrong;
        for (const auto& [file, key] : keys) {
            for (const QString& word : language.wrong) {
                if (shown(key).contains(word, Qt::CaseInsensitive))
                    wrong << file + u": "_s + shown(key);
            }
        }
        wrong.removeDuplicates();
        EXPECT_TRUE(wrong.isEmpty()) << language.identifier.toStdString() << ":\n" << wrong.join(u'\n').toStdString();
        // The step title, the guide's row, the step header and the settings card.
        EXPECT_EQ(shown(u"裝置控制"_s), language.name);
        EXPECT_EQ(shown(u"裝置控制和資料取用"_s), language.name);
    }
}

} // namespace
