#pragma once
#include <QDateTime>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace pictokey {

// Time as the program reads it: uptime (monotonic seconds) for every deadline,
// lease and delay; wall clock only for stored records and shown dates.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double uptime() const = 0; // seconds since an arbitrary start, monotonic
    virtual int64_t uptimeNanoseconds() const = 0;
    virtual double wallSeconds() const = 0; // seconds since 1970-01-01T00:00:00Z
    QDateTime now() const;                  // the current date (UTC) from wallSeconds()

    static Clock& system();
};

class SystemClock final : public Clock {
public:
    double uptime() const override;
    int64_t uptimeNanoseconds() const override;
    double wallSeconds() const override;
};

// A clock that only moves when told to: tests drive every deadline with it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double uptime = 1000.0, double wallSeconds = 1'800'000'000.0);
    double uptime() const override;
    int64_t uptimeNanoseconds() const override;
    double wallSeconds() const override;

    void advance(double seconds);  // moves uptime and wall clock together
    void advanceTo(double uptime); // sets uptime exactly; the wall clock moves by the same amount
    void setUptime(double seconds);
    void setWallSeconds(double seconds);

private:
    mutable std::mutex mutex_;
    double uptime_;
    double wall_;
};

} // namespace pictokey
