#include "Platform/Linux/LinuxApplicationIdentity.h"
#include "Platform/Linux/LinuxWorkspace.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace pictokey {

namespace {

// Entries written before icon themes existed still name a file in the shared pixmaps folder.
std::optional<QString> pixmapFile(const QString& name)
{
    for (const QString& suffix : {QStringLiteral(".png"), QStringLiteral(".svg"), QStringLiteral(".xpm")}) {
        const QString path = QStringLiteral("/usr/share/pixmaps/") + name + suffix;
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

} // namespace

std::optional<QIcon> LinuxWorkspace::applicationIcon(const QString& bundleIdentifier)
{
    const auto name = applicationIconName(bundleIdentifier, installedDesktopEntries());
    if (!name)
        return std::nullopt;
    QIcon icon;
    if (QDir::isAbsolutePath(*name)) {
        if (QFileInfo(*name).isFile())
            icon = QIcon(*name);
    } else if (!name->contains(u'/')) {
        icon = QIcon::fromTheme(*name);
        if (icon.isNull()) {
            if (const auto path = pixmapFile(*name))
                icon = QIcon(*path);
        }
    }
    if (icon.isNull())
        return std::nullopt;
    return icon;
}

} // namespace pictokey
