#include "App/Shell/PresentationLifecycle.h"

#include "Platform/Shared/XdgLoginItems.h"
#include "Support/TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

using Kind = PresentationLaunchMetadata::Kind;
using Effect = PresentationLifecycle::Effect;

TEST(PresentationLifecycle, TheLaunchKindIsReadFromTheLaunchArguments)
{
    struct Case {
        QStringList arguments;
        Kind kind;
    };
    const Case cases[] = {
        {{}, Kind::User},
        {{u"--login-launch"_s}, Kind::LoginItem},
        {{u"--open-settings"_s, u"--login-launch"_s}, Kind::LoginItem},
        // A switch counts only as a whole argument.
        {{u"--login-launch=1"_s}, Kind::User},
        {{u"--LOGIN-LAUNCH"_s}, Kind::User},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PresentationLaunchMetadata::kindOf(c.arguments), c.kind) << c.arguments.join(u' ').toStdString();
}

// The session starts the autostart entry's command at login: read back, it is a login launch,
// while the program started by hand with the same path is a user launch.
TEST(PresentationLifecycle, TheAutostartEntrysCommandIsALoginLaunch)
{
    pictokey::testing::TempDir config;
    QDir().mkpath(config.file(u"Pictokey Test"_s));
    const QString program = config.file(u"Pictokey Test/pictokey"_s);
    QFile executable(program);
    ASSERT_TRUE(executable.open(QIODevice::WriteOnly));
    executable.close();
    executable.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    XdgLoginItems items(u"app.pictokey.Pictokey"_s, program, {PresentationLaunchMetadata::loginLaunchSwitch},
                        u"Pictokey"_s, config.path());
    ASSERT_EQ(items.registerMainApp(), std::nullopt);
    QFile entry(items.entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    std::optional<QStringList> command;
    for (const QByteArray& line : entry.readAll().split('\n')) {
        if (line.startsWith("Exec="))
            command = XdgLoginItems::splitExec(QString::fromUtf8(line.mid(5)));
    }
    ASSERT_TRUE(command);
    ASSERT_FALSE(command->isEmpty());
    EXPECT_EQ(command->first(), program);
    EXPECT_EQ(PresentationLaunchMetadata::kindOf(command->mid(1)), Kind::LoginItem);
    EXPECT_EQ(PresentationLaunchMetadata::kindOf({}), Kind::User);
}

TEST(PresentationLifecycle, StoredKindsKeepTheirCaseNames)
{
    for (Kind kind : {Kind::AwaitingEvent, Kind::User, Kind::LoginItem, Kind::ServiceItem})
        EXPECT_EQ(launchKindFromString(toString(kind)), kind);
    EXPECT_EQ(toString(Kind::ServiceItem), u"serviceItem"_s);
    EXPECT_EQ(launchKindFromString(u"login"_s), std::nullopt);
}

// The first event decides; a user launch only records a debt before start-up has ended, and
// the end of start-up pays it once.
TEST(PresentationLifecycle, OnlyTheFirstLaunchEventCountsAndAUserLaunchIsPaidAtTheEndOfStartUp)
{
    struct Case {
        Kind first;
        Effect atEnd;
    };
    const Case cases[] = {
        {Kind::User, Effect::Present},
        {Kind::LoginItem, Effect::None},
        {Kind::ServiceItem, Effect::None},
    };
    for (const Case& c : cases) {
        PresentationLifecycle lifecycle;
        EXPECT_EQ(lifecycle.receiveInitialLaunch({c.first}), Effect::None);
        // The system sending it again, as a user launch this time, changes nothing.
        EXPECT_EQ(lifecycle.receiveInitialLaunch({Kind::User}), Effect::None);
        EXPECT_EQ(lifecycle.finishInitialization(), c.atEnd) << toString(c.first).toStdString();
        EXPECT_TRUE(lifecycle.initialized);
        EXPECT_FALSE(lifecycle.settingsRequested);
        EXPECT_EQ(lifecycle.finishInitialization(), Effect::None) << "paid once";
    }
}

TEST(PresentationLifecycle, AFirstEventAfterStartUpPresentsAtOnceForAUserLaunchOnly)
{
    PresentationLifecycle user;
    EXPECT_EQ(user.finishInitialization(), Effect::None);
    EXPECT_EQ(user.receiveInitialLaunch({Kind::User}), Effect::Present);
    EXPECT_FALSE(user.settingsRequested);
    EXPECT_EQ(user.receiveInitialLaunch({Kind::User}), Effect::None);

    PresentationLifecycle login;
    login.finishInitialization();
    EXPECT_EQ(login.receiveInitialLaunch({Kind::LoginItem}), Effect::None);
}

TEST(PresentationLifecycle, AReopenBeforeStartUpEndsIsOwedAndAfterItPresentsOrRefocuses)
{
    PresentationLifecycle lifecycle;
    lifecycle.receiveInitialLaunch({Kind::LoginItem});
    EXPECT_EQ(lifecycle.receiveReopen(false), Effect::None);
    EXPECT_TRUE(lifecycle.settingsRequested);
    EXPECT_EQ(lifecycle.finishInitialization(), Effect::Present);

    EXPECT_EQ(lifecycle.receiveReopen(true), Effect::Refocus);
    EXPECT_EQ(lifecycle.receiveReopen(false), Effect::Present);
    EXPECT_FALSE(lifecycle.settingsRequested);
}

} // namespace
