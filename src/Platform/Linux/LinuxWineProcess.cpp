#include "Platform/Linux/LinuxWineProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace pictokey::LinuxWineProcess {

namespace {

bool isWineExecutable(const QString& executable)
{
    static const QStringList names = {QStringLiteral("wine"),           QStringLiteral("wine64"),
                                      QStringLiteral("wine-preloader"), QStringLiteral("wine64-preloader"),
                                      QStringLiteral("wineserver"),     QStringLiteral("wineserver64")};
    return names.contains(QFileInfo(executable).fileName());
}

QByteArray variable(const QByteArray& environment, const QByteArray& name)
{
    const QByteArray prefix = name + '=';
    for (const QByteArray& entry : environment.split('\0')) {
        if (entry.startsWith(prefix))
            return entry.mid(prefix.size());
    }
    return {};
}

} // namespace

std::optional<QString> prefixFrom(const QString& executable, const QByteArray& environment)
{
    if (!isWineExecutable(executable))
        return std::nullopt;
    QString prefix = QString::fromLocal8Bit(variable(environment, "WINEPREFIX"));
    if (prefix.isEmpty()) {
        const QString home = QString::fromLocal8Bit(variable(environment, "HOME"));
        if (home.isEmpty())
            return std::nullopt;
        prefix = home + QStringLiteral("/.wine");
    }
    if (!QDir::isAbsolutePath(prefix))
        return std::nullopt; // relative to a directory we cannot know
    return QDir::cleanPath(prefix);
}

std::optional<QString> prefixOf(int32_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    const QString executable = QFileInfo(proc + QStringLiteral("exe")).symLinkTarget();
    if (!isWineExecutable(executable))
        return std::nullopt;
    QFile environ(proc + QStringLiteral("environ"));
    if (!environ.open(QIODevice::ReadOnly))
        return std::nullopt;
    return prefixFrom(executable, environ.read(256 * 1024));
}

bool sharePrefix(int32_t pid, int32_t other)
{
    const std::optional<QString> prefix = prefixOf(pid);
    return prefix && prefixOf(other) == prefix;
}

} // namespace pictokey::LinuxWineProcess
