#pragma once
// The program's own connection to the accessibility bus. It is opened on first
// use and, when the bus goes away, dropped and opened again on a later use (at
// most one attempt a second, each with a short time-out), so that a restarted
// bus is picked up without restarting the program. Main thread only.
#include "Platform/Linux/DBus/SessionBus_p.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;

namespace pictokey::atspi {

// When to try to reach the bus again: never twice within a second. Pure, so
// that the rule is tested without a bus or a clock.
class ReconnectGate {
public:
    static constexpr int64_t intervalMs = 1000;
    // Whether an attempt may be made at nowMs; if so it counts as made.
    bool tryAttempt(int64_t nowMs)
    {
        if (lastAttemptMs_ && nowMs - *lastAttemptMs_ < intervalMs && nowMs >= *lastAttemptMs_)
            return false;
        lastAttemptMs_ = nowMs;
        return true;
    }
    // A working connection: the next loss may be followed by an attempt at once.
    void reset() { lastAttemptMs_.reset(); }

private:
    std::optional<int64_t> lastAttemptMs_;
};

// Applications that let a call run into its time-out. The walk over every application (when no
// active window names the one to ask) passes such an application by for a while: one frozen or
// busy application would otherwise hold the main thread for a whole time-out on every look, and
// the program would stop answering anything else. Pure, so the rule is tested without a bus.
class SilentApplications {
public:
    static constexpr int64_t restMs = 30'000;
    // The application's call ran into its time-out at nowMs.
    void timedOut(const QString& busName, int64_t nowMs) { since_.insert(busName, nowMs); }
    // The application was heard from (an event it sent): asked again from now on.
    void heardFrom(const QString& busName) { since_.remove(busName); }
    // Whether the walk passes it by at nowMs. After the rest it is asked once more.
    bool isResting(const QString& busName, int64_t nowMs) const
    {
        const auto it = since_.constFind(busName);
        // A clock that went back ends the rest rather than making it endless.
        return it != since_.constEnd() && nowMs >= *it && nowMs - *it < restMs;
    }
    int count() const { return int(since_.size()); }
    // A new connection: bus names mean nothing any more.
    void clear() { since_.clear(); }

private:
    QHash<QString, int64_t> since_;
};

// What the connection says about an outage, once each way: the loss when a
// working connection breaks, the return when one works again.
class OutageReport {
public:
    enum class Change { None, Lost, Back };
    Change connected()
    {
        const bool wasLost = lost_;
        lost_ = false;
        return wasLost ? Change::Back : Change::None;
    }
    Change failed()
    {
        if (lost_)
            return Change::None;
        lost_ = true;
        return Change::Lost;
    }
    bool isLost() const { return lost_; }

private:
    bool lost_ = false;
};

class Bus {
public:
    // A focus event: the object (bus name, path) and whether it gained the focus.
    using FocusHandler = std::function<void(const QByteArray& busName, const QByteArray& path, bool gained)>;

    static Bus& instance();

    // The connection, opened or reopened as allowed; null while the bus cannot be reached.
    DBusConnection* connection(QString* whyNot = nullptr);
    // Changes each time a new connection is made: what was learnt on an older one is void.
    uint64_t generation() const { return generation_; }
    bool isConnected() const { return connection_ != nullptr; }

    // Sends a call and waits up to timeoutMs. A failure because the bus itself
    // is gone drops the connection (and is reported once).
    linuxdbus::MessagePtr call(DBusMessage* message, int timeoutMs, QString* whyNot);
    // Sends the calls together and waits for their answers, in order, up to
    // timeoutMs for all: one round trip instead of one each. A missing answer
    // is null, with its reason at the same place in whyNots.
    std::vector<linuxdbus::MessagePtr> callAll(const QList<DBusMessage*>& messages, int timeoutMs,
                                               QStringList* whyNots);

    // Focus events go to the owner's handler from the event loop; registered again on each new connection.
    void setFocusHandler(const void* owner, FocusHandler handler);
    // Only the owner's own handler is removed.
    void clearFocusHandler(const void* owner);

    // libdbus has messages waiting: they are looked at from the event loop.
    void scheduleDrainFromLibdbus();

    // How long one step of opening a connection may take (asking for the address, the greeting).
    static constexpr int connectTimeoutMs = 250;
    // The first connection may wait for the session to start the bus.
    static constexpr int firstConnectTimeoutMs = 2000;

private:
    Bus() = default;
    bool open(bool first, QString* whyNot);
    void lose(const char* reason);
    void listenForFocus();
    void drain();

    DBusConnection* connection_ = nullptr;
    uint64_t generation_ = 0;
    ReconnectGate gate_;
    OutageReport outage_;
    FocusHandler focusHandler_;
    const void* focusOwner_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool drainScheduled_ = false;
};

} // namespace pictokey::atspi
