#include "Platform/Linux/Atspi/AtspiSupport_p.h"

#include "Platform/Linux/Atspi/AtspiMapping.h"
#include "Platform/Linux/DBus/SessionBus_p.h"

#include <atomic>
#include <cmath>

#include <dbus/dbus.h>

namespace pictokey::atspi {

namespace {

constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";

std::atomic<uint64_t> calls{0};

} // namespace

uint64_t callCount()
{
    return calls.load(std::memory_order_relaxed);
}

void countCall()
{
    calls.fetch_add(1, std::memory_order_relaxed);
}

AccPtr adopt(AtspiAccessible* object)
{
    return object ? AccPtr(object, [](AtspiAccessible* o) { g_object_unref(o); }) : AccPtr();
}

AccPtr retain(AtspiAccessible* object)
{
    return object ? adopt(static_cast<AtspiAccessible*>(g_object_ref(object))) : AccPtr();
}

QString takeString(gchar* text)
{
    QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

AXError Error::code(AXError fallback) const
{
    return error_ ? linuxax::errorForMessage(QString::fromUtf8(error_->message), fallback) : fallback;
}

QString busNameOf(AtspiAccessible* object)
{
    return object && object->parent.app ? QString::fromUtf8(object->parent.app->bus_name) : QString();
}

QString pathOf(AtspiAccessible* object)
{
    return object ? QString::fromUtf8(object->parent.path) : QString();
}

bool isRootPath(AtspiAccessible* object)
{
    return object && qstrcmp(object->parent.path, rootPath) == 0;
}

bool isPasswordField(AtspiAccessible* object)
{
    Error error;
    const AtspiRole role = atspi_accessible_get_role(object, error.out());
    return !error && linuxax::isSecureRole(role);
}

StatesResult fetchStates(AtspiAccessible* object, int timeoutMs)
{
    if (!object || !object->parent.app || !object->parent.app->bus)
        return {AXError::InvalidUIElement, 0};
    linuxdbus::MessagePtr message(dbus_message_new_method_call(object->parent.app->bus_name, object->parent.path,
                                                               "org.a11y.atspi.Accessible", "GetState"));
    if (!message)
        return {AXError::Failure, 0};
    countCall();
    QString why;
    const linuxdbus::MessagePtr reply =
        linuxdbus::callBlocking(object->parent.app->bus, message.get(), timeoutMs, &why);
    if (!reply)
        return {linuxax::errorForMessage(why, AXError::CannotComplete), 0};
    StatesResult result;
    DBusError error;
    dbus_error_init(&error);
    dbus_uint32_t* words = nullptr;
    int count = 0;
    if (dbus_message_get_args(reply.get(), &error, DBUS_TYPE_ARRAY, DBUS_TYPE_UINT32, &words, &count, DBUS_TYPE_INVALID)
        && count >= 1) {
        result.bits = words[0] | (count >= 2 ? uint64_t(words[1]) << 32 : 0);
    } else {
        result.error = AXError::Failure;
    }
    dbus_error_free(&error);
    return result;
}

int toMilliseconds(double seconds)
{
    return std::max(1, int(std::lround(seconds * 1000)));
}

AXElement::CopyResult stringAttribute(AtspiAccessible* object, gchar* (*get)(AtspiAccessible*, GError**))
{
    Error error;
    QString text = takeString(get(object, error.out()));
    return error ? fail(error.code(AXError::CannotComplete)) : optionalString(text);
}

} // namespace pictokey::atspi
