#include "Foundation/StepTimes.h"

#include "Foundation/Clock.h"
#include "Foundation/Log.h"

#include <QtGlobal>
#include <atomic>

namespace pictokey {

namespace {

std::atomic<bool>& switchedOn()
{
    static std::atomic<bool> on(qEnvironmentVariableIntValue("PICTOKEY_STEP_TIMES") == 1);
    return on;
}

thread_local StepTimes* current = nullptr;

QString milliseconds(double value)
{
    return QString::number(value, 'f', 3);
}

} // namespace

bool StepTimes::enabled()
{
    return switchedOn().load(std::memory_order_relaxed);
}

void StepTimes::setEnabled(bool on)
{
    switchedOn() = on;
}

StepTimes::StepTimes(const Clock& clock, QString name, std::optional<int64_t> begunAt)
    : clock_(clock), name_(std::move(name)), recording_(enabled())
{
    if (!recording_)
        return;
    begunAt_ = begunAt ? *begunAt : clock_.uptimeNanoseconds();
    lastAt_ = begunAt_;
    previous_ = current;
    current = this;
}

StepTimes::~StepTimes()
{
    if (!recording_)
        return;
    current = previous_;
    QList<Log::Field> fields;
    fields.append({QStringLiteral("work"), name_});
    fields.append({QStringLiteral("total_ms"), milliseconds(double(lastAt_ - begunAt_) / 1e6)});
    for (const auto& [step, ms] : std::as_const(steps_))
        fields.append({step + QStringLiteral("_ms"), milliseconds(ms)});
    for (const auto& [name, value] : std::as_const(counts_))
        fields.append({name, QString::number(value)});
    static const Log log(QStringLiteral("step-times"));
    log.write(QStringLiteral("steps"), fields);
}

void StepTimes::stepEndedAt(const char* step, int64_t endedAt)
{
    if (!recording_)
        return;
    const QString key = QString::fromLatin1(step);
    const double ms = double(endedAt - lastAt_) / 1e6;
    lastAt_ = endedAt;
    // A step met twice (a loop, a nested call) adds up.
    for (auto& [name, total] : steps_) {
        if (name == key) {
            total += ms;
            return;
        }
    }
    steps_.append({key, ms});
}

void StepTimes::mark(const char* step)
{
    if (StepTimes* record = current)
        record->stepEndedAt(step, record->clock_.uptimeNanoseconds());
}

void StepTimes::count(const char* name, int64_t value)
{
    StepTimes* record = current;
    if (!record)
        return;
    const QString key = QString::fromLatin1(name);
    for (auto& [existing, total] : record->counts_) {
        if (existing == key) {
            total += value;
            return;
        }
    }
    record->counts_.append({key, value});
}

} // namespace pictokey
