#pragma once
// The smaller facilities of the real desktop: the alert sound, the open panel
// (supplied by the widget layer) and launched processes.
#include "Platform/OpenPanel.h"
#include "Platform/Processes.h"
#include "Platform/Sound.h"

#include <QByteArray>
#include <functional>
#include <mutex>

namespace pictokey {

// XBell for the alert; named sounds from the freedesktop sound theme, played
// by the session's sound player (paplay, pw-play or aplay) when there is one.
class LinuxSound final : public Sound {
public:
    explicit LinuxSound(QByteArray displayName = {});
    void beep() override;
    bool play(const QString& name) override;
    // The theme file a name stands for ("Glass" -> a freedesktop sound), or empty.
    static QString soundFile(const QString& name);

private:
    QByteArray displayName_;
};

// The platform library links no widgets, so the modal panel itself comes from
// the widget layer: it registers a runner at start (a QFileDialog). Without
// one, runModal answers as if the user had cancelled.
class LinuxOpenPanel final : public OpenPanel {
public:
    using Runner = std::function<std::optional<QStringList>(const OpenPanelRequest& request)>;
    static void setRunner(Runner runner);

    std::optional<QStringList> runModal(const OpenPanelRequest& request) override;
    // A desktop entry (.desktop) or an executable: its identifier through the
    // application table, its name from the entry.
    std::optional<ApplicationInfo> applicationInfo(const QString& path) override;
};

class LinuxProcesses final : public Processes {
public:
    bool isExecutableFile(const QString& path) override;
    std::shared_ptr<ProcessHandle> launch(const QString& executable, const QStringList& arguments,
                                          ExitCallback onExit) override;
};

} // namespace pictokey
