// Showing a file in the desktop's file manager.
#include "Platform/Linux/DBus/SessionBus_p.h"
#include "Platform/Linux/LinuxWorkspace.h"

#include <QFileInfo>
#include <QUrl>

#include <dbus/dbus.h>

namespace pictokey {

namespace {

// The file manager interface most desktops' file managers serve; the call is answered once the window is asked
// to open, so a short wait tells whether anyone serves it.
bool showItems(const QString& path)
{
    const linuxdbus::ConnectionPtr bus = linuxdbus::sessionBus();
    if (!bus)
        return false;
    const linuxdbus::MessagePtr call(dbus_message_new_method_call(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems"));
    if (!call)
        return false;
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
    const char* uriData = uri.constData();
    const char* const* uris = &uriData;
    const char* startupId = "";
    if (!dbus_message_append_args(call.get(), DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &uris, 1, DBUS_TYPE_STRING, &startupId,
                                  DBUS_TYPE_INVALID)) {
        return false;
    }
    return linuxdbus::callBlocking(bus.get(), call.get(), 2000) != nullptr;
}

} // namespace

bool LinuxWorkspace::revealFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    if (showItems(info.absoluteFilePath()))
        return true;
    return openURL(QUrl::fromLocalFile(info.absolutePath()));
}

} // namespace pictokey
