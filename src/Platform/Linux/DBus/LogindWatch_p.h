#pragma once
#include "Platform/Workspace.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

struct DBusMessage;

namespace pictokey::linuxdbus {

// Sleep, wake and user switches from logind on the system bus: PrepareForSleep of the
// manager, and the Active property of this login's session. Its own thread and its own
// connection; `notify` runs on that thread.
class LogindWatch {
public:
    using Notify = std::function<void(WorkspaceNotification notification)>;

    // Null, with the reason, when there is no system bus or no logind.
    static std::unique_ptr<LogindWatch> start(Notify notify, QString* whyNot = nullptr);
    ~LogindWatch(); // stops and joins the thread
    LogindWatch(const LogindWatch&) = delete;
    LogindWatch& operator=(const LogindWatch&) = delete;

    // The session object watched; empty when only sleep is watched.
    QString sessionPath() const;

    // What one signal means. `active` holds the session's last known Active value and is
    // updated; a repeated value is no change. None for every other message.
    static std::optional<WorkspaceNotification> interpret(DBusMessage* message, const QString& sessionPath,
                                                          std::optional<bool>& active);

private:
    struct Impl;
    explicit LogindWatch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d_;
};

} // namespace pictokey::linuxdbus
