#include "Platform/Linux/LinuxServices.h"

#include "Platform/Linux/LinuxApplicationIdentity.h"
#include "Platform/Linux/X11/XConnection.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include <X11/Xlib.h>

#include <atomic>

namespace pictokey {

// LinuxSound

LinuxSound::LinuxSound(QByteArray displayName) : displayName_(std::move(displayName)) { }

void LinuxSound::beep()
{
    if (auto x = XConnection::open(displayName_)) {
        XBell(x->display(), 0);
        XFlush(x->display());
    }
}

QString LinuxSound::soundFile(const QString& name)
{
    // The alert sounds the program names, by their nearest freedesktop sound.
    static const QHash<QString, QString> themeNames = {
        {QStringLiteral("Glass"), QStringLiteral("complete")},
        {QStringLiteral("Ping"), QStringLiteral("message")},
        {QStringLiteral("Pop"), QStringLiteral("bell")},
        {QStringLiteral("Tink"), QStringLiteral("bell")},
        {QStringLiteral("Basso"), QStringLiteral("dialog-warning")},
        {QStringLiteral("Funk"), QStringLiteral("dialog-error")},
        {QStringLiteral("Hero"), QStringLiteral("complete")},
        {QStringLiteral("Submarine"), QStringLiteral("message-new-instant")},
    };
    const QString theme = themeNames.value(name, name.toLower());
    for (const char* folder : {"/usr/share/sounds/freedesktop/stereo/", "/usr/share/sounds/"}) {
        for (const char* suffix : {".oga", ".ogg", ".wav"}) {
            QString path = QString::fromLatin1(folder) + theme + QLatin1String(suffix);
            if (QFileInfo::exists(path))
                return path;
        }
    }
    return {};
}

bool LinuxSound::play(const QString& name)
{
    const QString file = soundFile(name);
    if (file.isEmpty())
        return false;
    for (const char* player : {"paplay", "pw-play", "aplay"}) {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(player));
        if (!program.isEmpty())
            return QProcess::startDetached(program, {file});
    }
    return false;
}

// LinuxOpenPanel

namespace {
std::mutex runnerMutex;
LinuxOpenPanel::Runner& runnerSlot()
{
    static LinuxOpenPanel::Runner runner;
    return runner;
}
} // namespace

void LinuxOpenPanel::setRunner(Runner runner)
{
    std::lock_guard lock(runnerMutex);
    runnerSlot() = std::move(runner);
}

std::optional<QStringList> LinuxOpenPanel::runModal(const OpenPanelRequest& request)
{
    Runner runner;
    {
        std::lock_guard lock(runnerMutex);
        runner = runnerSlot();
    }
    if (!runner)
        return std::nullopt;
    return runner(request);
}

std::optional<ApplicationInfo> LinuxOpenPanel::applicationInfo(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    ApplicationHints hints;
    QString name;
    if (info.suffix() == QLatin1String("desktop")) {
        const auto entry = readDesktopEntry(path);
        if (!entry)
            return std::nullopt; // not an application entry
        hints.desktopId = entry->id;
        hints.wmClassClass = entry->startupWMClass;
        hints.executableName = entry->executableName;
        name = entry->name;
    } else if (info.isFile() && info.isExecutable()) {
        hints.executableName = info.fileName();
    } else {
        return std::nullopt;
    }
    // Named by the same rule as the running windows, so that an excluded choice is recognised.
    const ApplicationIdentity identity = identifyApplication(hints);
    if (identity.bundleIdentifier.isEmpty())
        return std::nullopt;
    return ApplicationInfo{identity.bundleIdentifier, name.isEmpty() ? identity.name : name};
}

// LinuxProcesses

namespace {

class QtProcessHandle final : public ProcessHandle {
public:
    explicit QtProcessHandle(QProcess* process) : process_(process) { }
    bool isRunning() const override { return running_.load(); }
    void terminate() override
    {
        QPointer<QProcess> process = process_;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [process]() {
                if (process)
                    process->terminate();
            },
            Qt::QueuedConnection);
    }
    void finished() { running_ = false; }

private:
    QPointer<QProcess> process_;
    std::atomic<bool> running_{true};
};

} // namespace

bool LinuxProcesses::isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

std::shared_ptr<ProcessHandle> LinuxProcesses::launch(const QString& executable, const QStringList& arguments,
                                                      ExitCallback onExit)
{
    if (!isExecutableFile(executable))
        return nullptr;
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(executable);
    process->setArguments(arguments);
    process->setStandardErrorFile(QProcess::nullDevice());
    auto handle = std::make_shared<QtProcessHandle>(process);
    auto output = std::make_shared<QByteArray>();
    QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                     [process, output]() { output->append(process->readAllStandardOutput()); });
    QObject::connect(process, &QProcess::finished, process,
                     [process, handle, output, onExit](int code, QProcess::ExitStatus status) {
                         output->append(process->readAllStandardOutput());
                         handle->finished();
                         ProcessExit exit;
                         exit.crashed = status == QProcess::CrashExit;
                         exit.status = code;
                         exit.standardOutput = *output;
                         if (onExit)
                             onExit(exit);
                         process->deleteLater();
                     });
    process->start();
    if (!process->waitForStarted(5000)) {
        process->disconnect();
        process->deleteLater();
        return nullptr;
    }
    return handle;
}

} // namespace pictokey
