#pragma once
#include "Foundation/MainQueue.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace pictokey {

// Keeps one running copy per launch kind and X display. The first copy listens on a local
// socket; a later launch of the same version asks it to show itself and exits, a launch of
// another version or executable asks it to quit and takes its place. A copy that begins its
// shutdown resigns first, so a launch made meanwhile takes over instead of being answered by a
// copy that is about to end.
class InstanceGuard : public QObject {
    Q_OBJECT

public:
    enum class LaunchKind { Full, LibraryOnly, FeedbackOnly };

    struct Identity {
        QString bundleIdentifier;
        QString version;
        QString executable;
        QStringList arguments; // without the program name
    };

    struct Environment {
        QString folder;                 // socketFolder() when empty
        MainQueue* mainQueue = nullptr; // MainQueue::shared() when null
        double answerTimeout = 5.0;     // for the owner's answer, and for its socket to close after "quit"
        std::optional<QString> display; // the X display; $DISPLAY when absent
    };

    enum class Outcome {
        Owner,        // this copy listens now
        HandedOver,   // a running copy of the same version showed itself: exit 0
        OwnerSilent,  // the running copy did not answer in time: exit 1
        OwnerRefused, // the running copy answered "error": exit 1
        Failed,       // no lock or no socket: exit 1
    };
    struct Result {
        Outcome outcome = Outcome::Failed;
        QString reason; // for the log and the user, when not Owner
        bool shouldExit() const { return outcome != Outcome::Owner; }
        int exitCode() const { return outcome == Outcome::HandedOver ? 0 : 1; }
    };

    // What the full copy tells a feedback-only launch about the keyboard it watches (the feedback-only
    // copy watches none of its own).
    struct KeyboardState {
        bool listenAuthorized = false;
        bool controlAuthorized = false;
        bool keyboardReady = false;
        bool operator==(const KeyboardState&) const = default;
    };

    static constexpr qint64 maxLineBytes = qint64(64) * 1024;

    // "<bundle id>.instance", with ".library" or ".feedback" for those launches, then "-<display>"
    // (":1" gives "-1", "host:10.0" gives "-host_10"): a second display of the same user keeps its own copy.
    static QString socketName(const QString& bundleIdentifier, LaunchKind kind, const QString& display = {});
    // XDG_RUNTIME_DIR, else Qt's runtime folder, when it is private to this user (isPrivateFolder);
    // otherwise a folder of this user's own inside it, which claim() makes.
    static QString socketFolder();
    // A folder (not a link) this user owns that nobody else may enter or change: mode 0700 or
    // narrower. Another user's socket, owner file or lock in it cannot exist.
    static bool isPrivateFolder(const QString& folder);

    InstanceGuard(Identity identity, LaunchKind kind, Environment environment);
    ~InstanceGuard() override;
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Checks for a running copy and becomes the owner or hands over; `done` runs once on
    // the main queue. Needs the Qt event loop to run for the socket traffic.
    void claim(std::function<void(const Result&)> done);
    // claim() inside a local event loop: for main(), before the application's loop runs.
    Result claimAndWait();

    QString socketPath() const;
    bool isOwner() const;
    // Stops answering and gives up the socket and the owner file, removing each only while it is
    // still this copy's (a copy that took over meanwhile keeps its own). Once; also on destruction.
    void resign();

    // Asks the copy listening on `socketPath` for its keyboard state; `done` runs once on `queue`'s
    // thread: with the state, or none when no copy listens, it refuses, or it is silent for `timeout`.
    static void askKeyboardState(const QString& socketPath, MainQueue& queue, double timeout,
                                 std::function<void(std::optional<KeyboardState>)> done);

    // The owner's side: another launch of this version (its arguments), or one of
    // another version asking this copy to quit (answered "ok" before this runs).
    std::function<void(const QStringList& arguments)> onReopen;
    std::function<void()> onQuitRequested;
    // The owner's answer to "keyboard-state"; without it the request is refused.
    std::function<KeyboardState()> onKeyboardStateRequested;

private:
    struct Claim;
    void tryLock(const std::shared_ptr<Claim>& claim);
    void checkOwner(const std::shared_ptr<Claim>& claim);
    void waitForOwnerToClose(const std::shared_ptr<Claim>& claim);
    void becomeOwner(const std::shared_ptr<Claim>& claim);
    void finish(const std::shared_ptr<Claim>& claim, const Result& result);
    void acceptConnections();
    void serve(QLocalSocket* socket);
    void answerRequest(QLocalSocket* socket, const QByteArray& line);

    Identity identity_;
    LaunchKind kind_;
    Environment env_;
    MainQueue& queue_;
    // Listens on the socket path through a socket bound under a name of its own and moved into
    // place, so that closing it never removes a path another copy listens on now.
    bool listenAt(const QString& path, QString* why);

    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    // The socket file this copy made (device and inode), to tell it from a newer owner's.
    std::optional<std::pair<quint64, quint64>> socketFile_;
    QString ownerToken_; // written into the owner file
};

QString toString(InstanceGuard::Outcome outcome);

} // namespace pictokey
