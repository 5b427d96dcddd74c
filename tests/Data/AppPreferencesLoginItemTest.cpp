#include "Data/AppPreferences.h"
#include "Data/L10n.h"
#include "Platform/Shared/XdgLoginItems.h"

#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/KeyValueStore.h"
#include "Support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

using Status = LoginItems::Status;

class XdgLoginItemsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        L10n::configure(u"zh-Hant"_s, Bundle(emptyBundle.path()));
        ASSERT_TRUE(QDir().mkpath(home.file(u"config"_s)));
    }

    // An executable program at `relativePath` under the temporary folder.
    QString makeProgram(const QString& relativePath)
    {
        QString path = programs.file(relativePath);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }
    XdgLoginItems items(const QString& executable, const QStringList& arguments = {})
    {
        return XdgLoginItems(u"app.pictokey.Pictokey"_s, executable, arguments, u"Pictokey"_s, configHome());
    }
    QString configHome() const { return home.file(u"config"_s); }
    QString entryPath() const { return configHome() + u"/autostart/app.pictokey.Pictokey.desktop"_s; }
    void writeEntry(const QByteArray& text)
    {
        ASSERT_TRUE(QDir().mkpath(configHome() + u"/autostart"_s));
        QFile file(entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // The release build's preferences over the autostart entry of `program`.
    std::unique_ptr<AppPreferences> releasePreferences(const QString& program)
    {
        AppPreferences::Environment env;
        env.clock = &clock;
        env.bundleIdentifier = Bundle::releaseBundleIdentifier();
        env.loginItems = std::make_shared<XdgLoginItems>(items(program));
        return std::make_unique<AppPreferences>(store, env);
    }
    static void switchOff(AppPreferences& preferences)
    {
        AppPreferences::State off = preferences.state();
        off.launchAtLogin = false;
        preferences.setState(off);
        preferences.save();
        preferences.applyLoginPreference();
    }
    QByteArray readEntry() const
    {
        QFile file(entryPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    MemoryKeyValueStore store;
    ManualClock clock;
    pictokey::testing::TempDir emptyBundle;
    pictokey::testing::TempDir home;
    pictokey::testing::TempDir programs;
};

TEST(XdgExecQuotingTest, QuotesReservedCharactersAndDoublesPercentSigns)
{
    struct Case {
        QString argument;
        QString quoted;
    };
    const Case cases[] = {
        {u"/usr/bin/pictokey"_s, u"/usr/bin/pictokey"_s},
        {u"--open-settings"_s, u"--open-settings"_s},
        {u"/opt/My Apps/pictokey"_s, u"\"/opt/My Apps/pictokey\""_s},
        {u"50%"_s, u"50%%"_s},
        {u"/opt/a b/100%"_s, u"\"/opt/a b/100%%\""_s},
        {u"$HOME/a\"b`c\\d"_s, u"\"\\$HOME/a\\\"b\\`c\\\\d\""_s},
        {u""_s, u"\"\""_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XdgLoginItems::quoteExecArgument(c.argument), c.quoted) << c.argument.toStdString();
        EXPECT_EQ(XdgLoginItems::splitExec(c.quoted), QStringList{c.argument}) << c.argument.toStdString();
    }
    EXPECT_EQ(XdgLoginItems::splitExec(u"\"/unterminated"_s), std::nullopt);
}

TEST_F(XdgLoginItemsTest, RegisteringWritesAnEntryThatStartsTheProgram)
{
    const QString program = makeProgram(u"My Apps/we\"ird $dir\\x/pic%tokey"_s);
    auto loginItems = items(program, {u"--launched-at-login"_s});
    EXPECT_EQ(loginItems.status(), Status::NotRegistered);

    EXPECT_EQ(loginItems.registerMainApp(), std::nullopt);

    const QString entry = QString::fromUtf8(readEntry());
    EXPECT_TRUE(entry.startsWith(u"[Desktop Entry]\nType=Application\nName=Pictokey\n"_s)) << entry.toStdString();
    EXPECT_TRUE(entry.contains(u"\nX-GNOME-Autostart-enabled=true\n"_s));
    // Read back the way a session does: the program's own path and the argument, unchanged.
    const qsizetype start = entry.indexOf(u"Exec="_s) + 5;
    QString exec = entry.mid(start, entry.indexOf(u'\n', start) - start);
    EXPECT_EQ(XdgLoginItems::splitExec(exec.replace(u"\\\\"_s, u"\\"_s)),
              (QStringList{program, u"--launched-at-login"_s}));
    EXPECT_EQ(loginItems.status(), Status::Enabled);

    EXPECT_EQ(loginItems.unregisterMainApp(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(entryPath()));
    EXPECT_EQ(loginItems.status(), Status::NotRegistered);
    EXPECT_EQ(loginItems.unregisterMainApp(), std::nullopt); // nothing to remove is no failure
}

TEST_F(XdgLoginItemsTest, StatusReadsTheEntryTheSessionWillSee)
{
    const QString program = makeProgram(u"pictokey"_s);
    auto loginItems = items(program);
    struct Case {
        const char* name;
        QByteArray entry;
        Status status;
    };
    const QByteArray exec = "Exec=" + program.toUtf8() + "\n";
    const Case cases[] = {
        {"enabled", "[Desktop Entry]\nType=Application\n" + exec, Status::Enabled},
        {"hidden", "[Desktop Entry]\n" + exec + "Hidden=true\n", Status::RequiresApproval},
        {"switched off", "[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=false\n", Status::RequiresApproval},
        {"program gone", "[Desktop Entry]\nExec=/nonexistent/pictokey --flag\n", Status::NotFound},
        {"no command", "[Desktop Entry]\nType=Application\n", Status::NotFound},
        {"command in another group", "[Desktop Action x]\n" + exec, Status::NotFound},
    };
    for (const Case& c : cases) {
        writeEntry(c.entry);
        EXPECT_EQ(loginItems.status(), c.status) << c.name;
    }
}

TEST_F(XdgLoginItemsTest, RegisteringReplacesAnEntryForAProgramThatMoved)
{
    writeEntry("[Desktop Entry]\nExec=/old/place/pictokey\n");
    auto loginItems = items(makeProgram(u"pictokey"_s));
    ASSERT_EQ(loginItems.status(), Status::NotFound);
    EXPECT_EQ(loginItems.registerMainApp(), std::nullopt);
    EXPECT_EQ(loginItems.status(), Status::Enabled);
}

TEST_F(XdgLoginItemsTest, RegisteringAProgramThatDoesNotExistFailsWithADescription)
{
    auto loginItems = items(programs.file(u"missing"_s));
    const auto error = loginItems.registerMainApp();
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->isEmpty());
    EXPECT_FALSE(QFileInfo::exists(entryPath()));
}

TEST_F(XdgLoginItemsTest, FollowsXdgConfigHomeWhenNoFolderIsGiven)
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
    XdgLoginItems loginItems(u"app.pictokey.Pictokey"_s, makeProgram(u"pictokey"_s));
    const QString path = loginItems.entryPath();
    const auto error = loginItems.registerMainApp();
    if (wasSet)
        qputenv("XDG_CONFIG_HOME", saved);
    else
        qunsetenv("XDG_CONFIG_HOME");

    EXPECT_EQ(path, entryPath());
    EXPECT_EQ(error, std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(entryPath()));
}

TEST_F(XdgLoginItemsTest, ThePreferenceAddsAndRemovesTheAutostartEntry)
{
    auto preferences = releasePreferences(makeProgram(u"pictokey"_s));
    preferences->applyLoginPreference();
    EXPECT_EQ(preferences->loginStatusText(), u"已啟用登入時開啟。"_s);
    EXPECT_TRUE(QFileInfo::exists(entryPath()));

    switchOff(*preferences);
    EXPECT_EQ(preferences->loginStatusText(), u"登入時不會自動開啟。"_s);
    EXPECT_FALSE(QFileInfo::exists(entryPath()));
}

// A clone that was moved or deleted leaves an entry naming a program that is gone: the next start
// writes it afresh from where the program now runs, and switching the preference off removes it.
TEST_F(XdgLoginItemsTest, AnEntryForAProgramThatIsGoneIsReplacedOrRemoved)
{
    const QString program = makeProgram(u"now/pictokey"_s);
    auto preferences = releasePreferences(program);
    writeEntry("[Desktop Entry]\nExec=/old/clone/build/src/pictokey\n");
    preferences->applyLoginPreference();
    EXPECT_EQ(preferences->loginStatusText(), u"已啟用登入時開啟。"_s);
    EXPECT_TRUE(readEntry().contains(program.toUtf8())) << readEntry().constData();

    writeEntry("[Desktop Entry]\nExec=/old/clone/build/src/pictokey\n");
    switchOff(*preferences);
    EXPECT_EQ(preferences->loginStatusText(), u"登入時不會自動開啟。"_s);
    EXPECT_FALSE(QFileInfo::exists(entryPath()));
}

} // namespace
