#pragma once
#include "Platform/Linux/LinuxApplicationIdentity.h"
#include "Platform/WindowList.h"
#include "Platform/Workspace.h"

#include <QByteArray>
#include <QHash>
#include <cstdint>
#include <memory>

namespace pictokey {

class XConnection;

// Applications of an X11 session through EWMH: the frontmost one is the owner
// (_NET_WM_PID, else X-Resource) of _NET_ACTIVE_WINDOW, the running ones own a
// window of _NET_CLIENT_LIST. Activation is watched through PropertyNotify on
// the root window; the keyboard group through XKB state notifications; sleep, wake
// and user switches through logind (PrepareForSleep, this session's Active).
// What the server said is kept until it says otherwise (the active window, the
// client list, each window's owner and record), so asking again costs no round trip.
// The window list is _NET_CLIENT_LIST_STACKING, front to back, with each
// window's map state, type, state, opacity and frame kept until it changes.
// Main thread only; observers run on the main queue.
class LinuxWorkspace final : public Workspace, public WindowList {
public:
    // Null (with the reason) when the display cannot be reached.
    static std::shared_ptr<LinuxWorkspace> create(const QByteArray& displayName = {}, QString* whyNot = nullptr);
    ~LinuxWorkspace() override;

    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<RunningApplication> runningApplication(int32_t pid) override;
    QList<RunningApplication> runningApplications(const QString& bundleIdentifier) override;
    QList<RunningApplication> runningApplications() override;
    bool activate(int32_t pid, bool allWindows) override;
    std::optional<uint32_t> activeWindowNumber() override;
    bool activateWindow(uint32_t windowNumber) override;
    bool terminate(int32_t pid) override;
    bool openURL(const QUrl& url) override;
    // org.freedesktop.FileManager1 ShowItems on the session bus, else the folder opened.
    bool revealFile(const QString& path) override;
    // The desktop entry named by the application rule, its Icon= through the icon theme (or the pixmaps folder).
    std::optional<QIcon> applicationIcon(const QString& bundleIdentifier) override;
    int32_t ownPid() const override;
    QStringList arguments() const override;
    [[nodiscard]] ObserverToken addObserver(WorkspaceNotification notification, Observer observer) override;

    // Viewable managed windows; the window number is the X window id. Normal and
    // dialog windows are layer 0; docks, kept-above and other kinds of window
    // float above them; desktop windows and hidden ones are left out.
    std::optional<QList<WindowInfo>> onScreenWindows() override;

    // The pid of the active window (0 when none). Any thread.
    int32_t activeWindowPid() const;
    // The requests made on the workspace's X connection so far (benchmarks count round trips with it).
    uint64_t requestCount() const;
    // The window manager's active window in root coordinates (empty when unknown).
    struct WindowFrame {
        int x = 0, y = 0, width = 0, height = 0;
    };
    std::optional<WindowFrame> activeWindowFrame();

private:
    struct Impl;
    explicit LinuxWorkspace(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> d_;
};

} // namespace pictokey
