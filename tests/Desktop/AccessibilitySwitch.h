#pragma once
// org.a11y.Status.IsEnabled read and written with the desktop's own tool, and a
// fixture that switches it back on after a test that turned it off.
#include "DesktopFixture.h"

#include <QProcess>
#include <QStringList>
#include <optional>

namespace pictokey::testing {

inline QStringList a11yStatusCall(const QString& method)
{
    return {QStringLiteral("--session"),
            QStringLiteral("--print-reply"),
            QStringLiteral("--dest=org.a11y.Bus"),
            QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.freedesktop.DBus.Properties.") + method,
            QStringLiteral("string:org.a11y.Status"),
            QStringLiteral("string:IsEnabled")};
}

// None when it could not be read.
inline std::optional<bool> accessibilityEnabled()
{
    QProcess process;
    process.start(QStringLiteral("dbus-send"), a11yStatusCall(QStringLiteral("Get")));
    if (!process.waitForFinished(5000) || process.exitCode() != 0)
        return std::nullopt;
    const QByteArray out = process.readAllStandardOutput();
    if (out.contains("boolean true"))
        return true;
    if (out.contains("boolean false"))
        return false;
    return std::nullopt;
}

inline bool setAccessibilityEnabled(bool on)
{
    QProcess process;
    QStringList arguments = a11yStatusCall(QStringLiteral("Set"));
    arguments << (on ? QStringLiteral("variant:boolean:true") : QStringLiteral("variant:boolean:false"));
    process.start(QStringLiteral("dbus-send"), arguments);
    return process.waitForFinished(5000) && process.exitCode() == 0;
}

// The desktop is shared by the tests after this one: what a test switched off goes back on.
class AccessibilitySwitchTest : public DesktopTest<> {
protected:
    void TearDown() override
    {
        if (switchedOff) {
            EXPECT_TRUE(setAccessibilityEnabled(true));
        }
        DesktopTest<>::TearDown();
    }
    bool switchedOff = false;
};

} // namespace pictokey::testing
