// What logind's signals mean to the workspace, read from messages made here (no system bus needed).
#include "Platform/Linux/DBus/LogindWatch_p.h"
#include "Platform/Linux/DBus/SessionBus_p.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

using linuxdbus::LogindWatch;
using linuxdbus::MessagePtr;

const QString session = u"/org/freedesktop/login1/session/_32"_s;

MessagePtr prepareForSleep(bool starting)
{
    MessagePtr message(
        dbus_message_new_signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep"));
    dbus_bool_t value = starting;
    dbus_message_append_args(message.get(), DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID);
    return message;
}

MessagePtr propertiesChanged(const QString& path, const char* interface, const char* property, bool value)
{
    const QByteArray pathBytes = path.toUtf8();
    MessagePtr message(
        dbus_message_new_signal(pathBytes.constData(), "org.freedesktop.DBus.Properties", "PropertiesChanged"));
    DBusMessageIter args, dictionary, entry, variant, invalidated;
    dbus_message_iter_init_append(message.get(), &args);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &interface);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dictionary);
    dbus_message_iter_open_container(&dictionary, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &property);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "b", &variant);
    dbus_bool_t on = value;
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &on);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dictionary, &entry);
    dbus_message_iter_close_container(&args, &dictionary);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &invalidated);
    dbus_message_iter_close_container(&args, &invalidated);
    return message;
}

TEST(LogindWatch, SleepAndWakeComeFromPrepareForSleep)
{
    std::optional<bool> active = true;
    EXPECT_EQ(LogindWatch::interpret(prepareForSleep(true).get(), session, active), WorkspaceNotification::WillSleep);
    EXPECT_EQ(LogindWatch::interpret(prepareForSleep(false).get(), session, active), WorkspaceNotification::DidWake);
    EXPECT_EQ(active, true);
}

TEST(LogindWatch, UserSwitchesComeFromThisSessionsActivePropertyOnlyWhenItChanges)
{
    std::optional<bool> active = true;
    const char* sessionInterface = "org.freedesktop.login1.Session";
    EXPECT_EQ(
        LogindWatch::interpret(propertiesChanged(session, sessionInterface, "Active", true).get(), session, active),
        std::nullopt);
    EXPECT_EQ(
        LogindWatch::interpret(propertiesChanged(session, sessionInterface, "Active", false).get(), session, active),
        WorkspaceNotification::SessionDidResignActive);
    EXPECT_EQ(
        LogindWatch::interpret(propertiesChanged(session, sessionInterface, "Active", false).get(), session, active),
        std::nullopt);
    EXPECT_EQ(
        LogindWatch::interpret(propertiesChanged(session, sessionInterface, "Active", true).get(), session, active),
        WorkspaceNotification::SessionDidBecomeActive);

    // Another session, another property, another interface, or no session known: nothing.
    const QString other = u"/org/freedesktop/login1/session/_33"_s;
    EXPECT_EQ(
        LogindWatch::interpret(propertiesChanged(other, sessionInterface, "Active", false).get(), session, active),
        std::nullopt);
    EXPECT_EQ(
        LogindWatch::interpret(propertiesChanged(session, sessionInterface, "IdleHint", false).get(), session, active),
        std::nullopt);
    EXPECT_EQ(
        LogindWatch::interpret(propertiesChanged(session, "org.example.Other", "Active", false).get(), session, active),
        std::nullopt);
    EXPECT_EQ(
        LogindWatch::interpret(propertiesChanged(session, sessionInterface, "Active", false).get(), QString(), active),
        std::nullopt);
    EXPECT_EQ(active, true);
}

TEST(LogindWatch, AnUnknownFirstStateCountsTheFirstValueAsAChange)
{
    std::optional<bool> active;
    EXPECT_EQ(LogindWatch::interpret(
                  propertiesChanged(session, "org.freedesktop.login1.Session", "Active", false).get(), session, active),
              WorkspaceNotification::SessionDidResignActive);
}

} // namespace
} // namespace pictokey::testing
