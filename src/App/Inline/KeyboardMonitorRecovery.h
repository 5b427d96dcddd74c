#pragma once
// The keyboard monitor's failure reasons, its restart budget, and its
// lifecycle log "keyboard-monitor.json" (read back by the feedback reports).
#include "Foundation/Json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <array>
#include <memory>
#include <optional>

namespace pictokey {

class SerialQueue;

// Why a tap ended (KeyboardMonitor::FailureReason). Stored values are their `toString` texts.
enum class KeyboardMonitorFailureReason {
    Timeout,         // the system disabled the tap: its callback was too slow
    UserInput,       // the system disabled the tap because of user input (X11: the recording was lost)
    CreateFailed,    // no working tap could be made
    StartupTimedOut, // the tap thread did not report a running tap in time
    Disabled,        // the health check found the tap disabled
    Invalidated,     // the health check found the tap's port invalid
    WorkerExited,    // the tap thread's run loop returned
};
inline constexpr std::array allKeyboardMonitorFailureReasons{
    KeyboardMonitorFailureReason::Timeout,      KeyboardMonitorFailureReason::UserInput,
    KeyboardMonitorFailureReason::CreateFailed, KeyboardMonitorFailureReason::StartupTimedOut,
    KeyboardMonitorFailureReason::Disabled,     KeyboardMonitorFailureReason::Invalidated,
    KeyboardMonitorFailureReason::WorkerExited,
};
QString toString(KeyboardMonitorFailureReason reason);
std::optional<KeyboardMonitorFailureReason> keyboardMonitorFailureReasonFromString(const QString& text);
// True exactly for timeout and userInput: failures that stall or lose keys.
bool risksKeyboard(KeyboardMonitorFailureReason reason);

// The back-off of automatic restarts and the listen-only period after repeated
// keyboard-risking failures (KeyboardMonitor::RecoveryBudget). Times are uptime
// seconds. The monitor's lock guards it; it has none of its own.
struct KeyboardMonitorRecoveryBudget {
    QList<double> failures;      // failures of the last 600 s, oldest first
    int consecutiveFailures = 0; // since the last reset; drives the back-off
    double nextAttemptAt = 0;    // no automatic restart before this time
    double listenOnlyUntil = 0;  // taps start listen-only while this lies ahead
    bool requiresStableListenOnly = false;
    QList<double> unsafeFailures; // keyboard-risking failures of the last 600 s, oldest first

    bool operator==(const KeyboardMonitorRecoveryBudget&) const = default;

    static constexpr double window = 600;       // seconds a failure is counted
    static constexpr double baseDelay = 5;      // first back-off
    static constexpr double maximumDelay = 300; // the back-off stops growing here
    static constexpr int unsafeLimit = 3;       // keyboard-risking failures that force listen-only
    static constexpr double listenOnlyPeriod = 600;

    // Counts one failure at time t and sets the next attempt time.
    void recordFailure(double at, KeyboardMonitorFailureReason reason);
    // Counts one keyboard-risking failure that happened at recordedAt and is counted at observedAt.
    void classifyUnsafeFailure(double recordedAt, double observedAt);
    // The back-off after n consecutive failures: 5 × 2^(min(n, 7) − 1) s, at most 300 s.
    static double delayFor(int consecutiveFailures);
};

// The last 64 lifecycle records of the keyboard monitor, in memory and in
// "keyboard-monitor.json" under the user's logs folder, each also written to
// the log (category "keyboard-monitor"). Every change of the list and every
// file access runs on the serial queue "Pictokey.keyboard-diagnostics";
// record() copies its entry and returns at once, from any thread.
class KeyboardMonitorDiagnostics {
public:
    // One record of the monitor's state at an event. JSON keys equal the field names.
    struct Entry {
        QDateTime timestamp; // ISO 8601, UTC, whole seconds
        double uptime = 0;
        int32_t pid = 0;
        int64_t generation = 0;
        QString event;
        QString mode; // "listen-only" or "interactive"
        bool active = false;
        bool tapValid = false;
        bool tapEnabled = false;
        bool suspended = false;
        bool secureInput = false;
        std::optional<bool> listenPreflight;  // key left out when unknown
        std::optional<bool> controlPreflight; // key left out when unknown
        double retryAfterSeconds = 0;
        int64_t consecutiveFailures = 0;

        bool operator==(const Entry&) const = default;

        JsonValue toJson() const;
        // Strict: every key present with its type (the two permissions optional), the
        // timestamp without fractional seconds, pid within 32 bits.
        static std::optional<Entry> fromJson(const JsonValue& object);
    };

    static constexpr int maximumEntries = 64;
    // The reader of the feedback reports takes the file only up to this size: so does the loader.
    static constexpr qint64 maximumFileSize = qint64(128) * 1024;

    // With persist true, loading the existing file is the queue's first work.
    // fileOverride replaces fileURL() (tests).
    explicit KeyboardMonitorDiagnostics(bool persist, const std::optional<QString>& fileOverride = std::nullopt);
    ~KeyboardMonitorDiagnostics(); // finishes the queued records
    KeyboardMonitorDiagnostics(const KeyboardMonitorDiagnostics&) = delete;
    KeyboardMonitorDiagnostics& operator=(const KeyboardMonitorDiagnostics&) = delete;

    // Never blocks; with persist false does nothing at all.
    void record(const Entry& entry);

    bool persists() const { return persist_; }
    const QString& filePath() const { return path_; }
    // The list as it stands after everything queued so far (waits for the queue).
    QList<Entry> entries() const;
    // Waits until everything queued so far has run.
    void waitUntilIdle() const;

    // The file of the running bundle: <logs folder of the release identifier>/<folder>/keyboard-monitor.json.
    static QString fileURL();
    static QString fileURL(const std::optional<QString>& bundleIdentifier);
    // "Pictokey-QA-Free", "Pictokey-Team-Test" or "Pictokey", by the running bundle identifier.
    static QString folderName(const std::optional<QString>& bundleIdentifier);

    // The file's content for a list, and a list from file content (none when any part is unreadable).
    static QByteArray encode(const QList<Entry>& entries);
    static std::optional<QList<Entry>> decode(const QByteArray& data);

private:
    struct State;
    const bool persist_;
    const QString path_;
    std::shared_ptr<State> state_;
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace pictokey
