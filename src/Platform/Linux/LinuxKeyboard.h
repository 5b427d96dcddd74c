#pragma once
// Event taps on an X11 desktop. Every key and mouse-down of every client is
// observed through XRecord; a filtering tap also grabs, on the root window,
// exactly the keys its owner declared swallowable, so that for those keys it
// decides delivery: a passed key is replayed to its destination, a swallowed
// one goes nowhere. Keys the program posted itself are recognised through the
// poster's ledger and carry its source user data.
#include "Platform/Keyboard.h"
#include "Platform/Linux/LinuxTapCore.h"

#include <memory>

namespace pictokey {

class LinuxEventTap : public EventTap {
public:
    // A resource made on the tap's recording connection (tests cut that
    // connection with XKillClient to see the tap turn itself off).
    virtual unsigned long recordingConnectionResource() const = 0;
};

class LinuxEventTapFactory final : public EventTapFactory {
public:
    using Options = LinuxTapOptions;

    explicit LinuxEventTapFactory(Options options);
    ~LinuxEventTapFactory() override;

    // The tap is a LinuxEventTap. Null off a RunLoopThread or without a display.
    // On a display that withholds RECORD or XTEST the tap observes nothing and
    // its tap-list entry lacks the key events. The tap must be stopped (or
    // dropped) before its RunLoopThread is destroyed.
    std::unique_ptr<EventTap> create(const EventTapSpec& tapSpec, EventTap::Callback callback) override;
    std::optional<QList<EventTapInfo>> tapList() override;
    // The server grants RECORD (observing) and XTEST (posting).
    bool preflightListenEventAccess() override;
    bool requestListenEventAccess() override;

private:
    struct Registry;
    Options options_;
    std::shared_ptr<Registry> registry_;
};

} // namespace pictokey
