#include "App/Shell/LaunchOptions.h"
#include "App/Shell/TerminationSignals.h"

#include "Foundation/Log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <csignal>
#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

TEST(LaunchOptions, SwitchesCountOnlyWhenEqualAndEverythingElseIsIgnoredByPosition)
{
    const LaunchOptions options = LaunchOptions::parse({u"pictokey"_s, u"--open-library"_s, u"--library-only=1"_s,
                                                        u"--feedback-only"_s, u"secret words"_s, u"--login-launch"_s});
    EXPECT_TRUE(options.openLibrary);
    EXPECT_FALSE(options.libraryOnly);
    EXPECT_TRUE(options.feedbackOnly);
    EXPECT_TRUE(options.loginLaunch);
    EXPECT_FALSE(options.printsAndExits());
    EXPECT_EQ(options.ignored, (QList<int>{1, 3}));
    EXPECT_EQ(options.arguments.size(), 5);
    EXPECT_EQ(options.launchKind(false), InstanceGuard::LaunchKind::FeedbackOnly);

    CapturingLogSink sink;
    options.logIgnored();
    const QStringList lines = sink.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains(u"index=4 length=12"_s));
    EXPECT_FALSE(lines.join(u' ').contains(u"secret"_s));
}

TEST(LaunchOptions, HelpVersionAndSearchPrintAndExit)
{
    struct Case {
        QStringList arguments;
        bool help, version;
        std::optional<QString> search;
    };
    const Case cases[] = {
        {{u"p"_s, u"--help"_s}, true, false, std::nullopt},
        {{u"p"_s, u"-v"_s}, false, true, std::nullopt},
        {{u"p"_s, u"--search"_s, u"smile"_s}, false, false, u"smile"_s},
        {{u"p"_s, u"--search=cat"_s}, false, false, u"cat"_s},
        {{u"p"_s, u"--search"_s}, false, false, std::nullopt}, // no keyword: ignored
    };
    for (const Case& c : cases) {
        const LaunchOptions options = LaunchOptions::parse(c.arguments);
        EXPECT_EQ(options.help, c.help) << c.arguments.join(u' ').toStdString();
        EXPECT_EQ(options.version, c.version) << c.arguments.join(u' ').toStdString();
        EXPECT_EQ(options.search, c.search) << c.arguments.join(u' ').toStdString();
        EXPECT_EQ(options.printsAndExits(), c.help || c.version || c.search.has_value());
    }
    EXPECT_EQ(LaunchOptions::parse({u"p"_s, u"--library-only"_s}).launchKind(false),
              InstanceGuard::LaunchKind::LibraryOnly);
    EXPECT_EQ(LaunchOptions::parse({u"p"_s}).launchKind(true), InstanceGuard::LaunchKind::LibraryOnly);
    EXPECT_EQ(LaunchOptions::parse({u"p"_s}).launchKind(false), InstanceGuard::LaunchKind::Full);
}

void countingHandler(int) { }

TEST(TerminationSignals, EachSignalReachesTheEventLoopAndThePreviousHandlersComeBack)
{
    struct sigaction custom { };
    custom.sa_handler = countingHandler;
    sigemptyset(&custom.sa_mask);
    struct sigaction saved { };
    ASSERT_EQ(::sigaction(SIGHUP, &custom, &saved), 0);
    {
        QList<int> received;
        TerminationSignals forwarding([&](int number) { received.append(number); });
        ASSERT_TRUE(forwarding.isInstalled());
        for (int number : {SIGTERM, SIGINT, SIGHUP})
            ::raise(number);
        EXPECT_TRUE(received.isEmpty()); // nothing runs inside the handler
        QElapsedTimer timer;
        timer.start();
        while (received.size() < 3 && timer.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(received, (QList<int>{SIGTERM, SIGINT, SIGHUP}));
    }
    struct sigaction now { };
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &countingHandler);
    ::sigaction(SIGHUP, &saved, nullptr);
}

} // namespace
