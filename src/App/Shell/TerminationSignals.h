#pragma once
#include <functional>
#include <memory>

namespace pictokey {

// SIGTERM, SIGINT and SIGHUP reach the event loop: the handler only writes a byte to a
// pipe, and `onSignal` runs on the thread that made this object, from its event loop.
// One instance per process.
class TerminationSignals {
public:
    explicit TerminationSignals(std::function<void(int signal)> onSignal);
    ~TerminationSignals(); // restores the previous handlers
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    bool isInstalled() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace pictokey
