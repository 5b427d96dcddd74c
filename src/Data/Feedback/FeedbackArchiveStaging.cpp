#include "Data/Feedback/FeedbackArchiveStaging.h"

#include "Foundation/Files.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace pictokey::FeedbackArchiveStaging {

namespace {

std::mutex heldLock;

// The open folders this process holds, by path; their shared locks last as long as they are open.
QHash<QString, int>& held()
{
    static QHash<QString, int> folders;
    return folders;
}

int openFolder(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool isPrivateFolderOfMine(const QString& path)
{
    struct stat info { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

} // namespace

QString namePrefix()
{
    return u"Pictokey-Feedback-Stage-"_s;
}

QString folder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolderOfMine(runtime))
        return QDir::cleanPath(runtime);
    return Files::temporaryFolder();
}

bool hold(const QString& stage)
{
    const int fd = openFolder(stage);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_SH) != 0) {
        ::close(fd);
        return false;
    }
    std::lock_guard guard(heldLock);
    if (const int earlier = held().value(stage, -1); earlier >= 0)
        ::close(earlier);
    held().insert(stage, fd);
    return true;
}

bool remove(const QString& stage)
{
    const bool removed = QDir(stage).removeRecursively();
    std::lock_guard guard(heldLock);
    if (const auto it = held().constFind(stage); it != held().constEnd()) {
        ::close(*it);
        held().erase(it);
    }
    return removed;
}

int sweep(const QString& folder)
{
    int removed = 0;
    for (const Files::Entry& entry : Files::list(folder)) {
        if (!entry.isDirectory || !entry.name.startsWith(namePrefix()) || !isPrivateFolderOfMine(entry.path))
            continue;
        const int fd = openFolder(entry.path);
        if (fd < 0)
            continue;
        // A folder some running copy holds stays; the lock is kept while it goes, so none takes it meanwhile.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && QDir(entry.path).removeRecursively())
            ++removed;
        ::close(fd);
    }
    return removed;
}

} // namespace pictokey::FeedbackArchiveStaging
