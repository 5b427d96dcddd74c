#pragma once
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace pictokey {

struct RunningApplication {
    int32_t pid = 0;
    QString bundleIdentifier; // empty when the application has none
    QString localizedName;
    QString bundlePath; // where the application lives (may be empty)
    QString executablePath;
    bool isActive = false; // frontmost when the record was taken
    bool operator==(const RunningApplication&) const = default;
};

// A registered observer; removing it (or destroying the token) stops its
// deliveries. Any thread; a delivery already running finishes.
class ObserverToken {
public:
    ObserverToken() = default;
    explicit ObserverToken(std::function<void()> remove) : remove_(std::make_shared<Removal>(std::move(remove))) { }
    ObserverToken(ObserverToken&&) noexcept = default;
    ObserverToken& operator=(ObserverToken&& other) noexcept
    {
        if (this != &other) {
            this->remove();
            remove_ = std::move(other.remove_);
        }
        return *this;
    }
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;
    ~ObserverToken() { remove(); }

    void remove()
    {
        if (remove_) {
            auto removal = std::move(remove_);
            removal->run();
        }
    }
    bool isActive() const { return remove_ != nullptr; }

private:
    struct Removal {
        explicit Removal(std::function<void()> f) : f(std::move(f)) { }
        void run()
        {
            if (f) {
                auto g = std::move(f);
                f = nullptr;
                g();
            }
        }
        std::function<void()> f;
    };
    std::shared_ptr<Removal> remove_;
};

// Workspace and session notifications.
enum class WorkspaceNotification {
    ApplicationActivated, // carries the application
    WillSleep,
    DidWake,
    SessionDidResignActive, // the user switched to another session
    SessionDidBecomeActive,
    SystemLocaleChanged,
    InputSourceChanged, // the selected keyboard input source changed
};

class Workspace {
public:
    using Observer =
        std::function<void(WorkspaceNotification notification, const std::optional<RunningApplication>& application)>;

    virtual ~Workspace() = default;
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    virtual std::optional<RunningApplication> runningApplication(int32_t pid) = 0;
    virtual QList<RunningApplication> runningApplications(const QString& bundleIdentifier) = 0;
    virtual QList<RunningApplication> runningApplications() = 0;
    // Brings the application to the front (with all its windows when asked).
    virtual bool activate(int32_t pid, bool allWindows) = 0;
    // The window-server number of the window with the keyboard focus; none when there is none
    // or the desktop does not number its windows.
    virtual std::optional<uint32_t> activeWindowNumber() { return std::nullopt; }
    // Asks for the keyboard focus to go to that window, brought to the front. False when
    // it cannot be asked (the focus moves later, when the window manager acts).
    virtual bool activateWindow(uint32_t /*windowNumber*/) { return false; }
    // Asks the application to quit.
    virtual bool terminate(int32_t pid) = 0;
    virtual bool openURL(const QUrl& url) = 0;
    // Shows the file selected in the desktop's file manager (else its folder opened). False when neither worked.
    virtual bool revealFile(const QString& path) = 0;
    // The icon of the installed application with this bundle identifier; none when no installed application
    // carries that identifier or it names no icon that can be found (callers show a generic symbol).
    virtual std::optional<QIcon> applicationIcon(const QString& bundleIdentifier) = 0;

    virtual int32_t ownPid() const = 0;
    virtual QStringList arguments() const = 0; // the program's command line, program name first

    // Deliveries run on the main queue.
    [[nodiscard]] virtual ObserverToken addObserver(WorkspaceNotification notification, Observer observer) = 0;
};

} // namespace pictokey
