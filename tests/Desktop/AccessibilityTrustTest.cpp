// The trust check on the real desktop: a read over the session bus, safe off the main
// thread, that never switches accessibility on by itself.
#include "DesktopFixture.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <thread>

namespace pictokey::testing {
namespace {

// org.a11y.Status.IsEnabled, read or written with the desktop's own tool.
std::optional<bool> readEnabled()
{
    QProcess process;
    process.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
                   QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                   QStringLiteral("string:org.a11y.Status"), QStringLiteral("string:IsEnabled")});
    if (!process.waitForFinished(5000) || process.exitCode() != 0)
        return std::nullopt;
    const QByteArray out = process.readAllStandardOutput();
    if (out.contains("boolean true"))
        return true;
    if (out.contains("boolean false"))
        return false;
    return std::nullopt;
}

bool writeEnabled(bool on)
{
    QProcess process;
    process.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
                   QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                   QStringLiteral("string:org.a11y.Status"), QStringLiteral("string:IsEnabled"),
                   on ? QStringLiteral("variant:boolean:true") : QStringLiteral("variant:boolean:false")});
    return process.waitForFinished(5000) && process.exitCode() == 0;
}

class AccessibilityTrust : public DesktopTest<> {
protected:
    void TearDown() override
    {
        if (switchedOff) {
            EXPECT_TRUE(writeEnabled(true));
        }
        DesktopTest<>::TearDown();
    }
    bool switchedOff = false;
};

TEST_F(AccessibilityTrust, TheCheckAnswersTheSameOffTheMainThread)
{
    ASSERT_EQ(readEnabled(), true);
    bool onWorker = false;
    std::thread worker([&] { onWorker = platform->accessibility().isProcessTrusted(false); });
    worker.join();
    EXPECT_TRUE(onWorker);
    EXPECT_TRUE(platform->accessibility().isProcessTrusted(false));
}

TEST_F(AccessibilityTrust, AskingWithThePromptOnlyReads)
{
    ASSERT_TRUE(writeEnabled(false));
    switchedOff = true;
    EXPECT_FALSE(platform->accessibility().isProcessTrusted(true));
    EXPECT_FALSE(platform->accessibility().isProcessTrusted(false));
    EXPECT_EQ(readEnabled(), false);
}

} // namespace
} // namespace pictokey::testing
