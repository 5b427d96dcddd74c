#pragma once
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>

namespace pictokey {

class Clock;

// Where the time of one piece of work goes, step by step: with
// PICTOKEY_STEP_TIMES=1 each record logs one line ("step-times") of its
// steps' durations and its counts when it ends. Durations and counts only.
// A record is current on its thread while it lives, so code called from the
// work marks its steps without being handed it. Without the switch, nothing
// is measured and marking costs a null check.
class StepTimes {
public:
    // Whether the switch is on (read once).
    static bool enabled();
    // Turns recording on or off for the rest of the run (tests).
    static void setEnabled(bool on);

    // A record named `name`, begun at `begunAt` (uptime nanoseconds of `clock`; none: now).
    StepTimes(const Clock& clock, QString name, std::optional<int64_t> begunAt = std::nullopt);
    ~StepTimes();
    StepTimes(const StepTimes&) = delete;
    StepTimes& operator=(const StepTimes&) = delete;

    // The step that ended at `endedAt` (uptime nanoseconds), since the previous one ended.
    void stepEndedAt(const char* step, int64_t endedAt);
    // On the thread's current record, if any: the step that ends now.
    static void mark(const char* step);
    // On the thread's current record, if any: a count to log with it.
    static void count(const char* name, int64_t value);

    bool isRecording() const { return recording_; }
    // The steps so far, in milliseconds.
    QList<std::pair<QString, double>> steps() const { return steps_; }

private:
    const Clock& clock_;
    QString name_;
    bool recording_ = false;
    int64_t begunAt_ = 0;
    int64_t lastAt_ = 0;
    QList<std::pair<QString, double>> steps_;
    QList<std::pair<QString, int64_t>> counts_;
    StepTimes* previous_ = nullptr;
};

} // namespace pictokey
