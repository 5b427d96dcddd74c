#include "Foundation/Clock.h"

#include <cmath>
#include <ctime>

namespace pictokey {

namespace {

timespec readClock(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return ts;
}

int64_t toNanoseconds(const timespec& ts)
{
    return int64_t(ts.tv_sec) * 1'000'000'000 + int64_t(ts.tv_nsec);
}

} // namespace

QDateTime Clock::now() const
{
    const auto msecs = static_cast<qint64>(std::floor(wallSeconds() * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

double SystemClock::uptime() const
{
    const timespec ts = readClock(CLOCK_MONOTONIC);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int64_t SystemClock::uptimeNanoseconds() const
{
    return toNanoseconds(readClock(CLOCK_MONOTONIC));
}

double SystemClock::wallSeconds() const
{
    const timespec ts = readClock(CLOCK_REALTIME);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

ManualClock::ManualClock(double uptime, double wallSeconds) : uptime_(uptime), wall_(wallSeconds) { }

double ManualClock::uptime() const
{
    std::lock_guard lock(mutex_);
    return uptime_;
}

int64_t ManualClock::uptimeNanoseconds() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(std::llround(uptime_ * 1e9));
}

double ManualClock::wallSeconds() const
{
    std::lock_guard lock(mutex_);
    return wall_;
}

void ManualClock::advance(double seconds)
{
    std::lock_guard lock(mutex_);
    uptime_ += seconds;
    wall_ += seconds;
}

void ManualClock::advanceTo(double uptime)
{
    std::lock_guard lock(mutex_);
    wall_ += uptime - uptime_;
    uptime_ = uptime;
}

void ManualClock::setUptime(double seconds)
{
    std::lock_guard lock(mutex_);
    uptime_ = seconds;
}

void ManualClock::setWallSeconds(double seconds)
{
    std::lock_guard lock(mutex_);
    wall_ = seconds;
}

} // namespace pictokey
