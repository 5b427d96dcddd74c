#pragma once
// What the AT-SPI accessibility files share: ownership of libatspi's objects,
// its error slot and process-wide time-out, the state bits of an object, and
// the shapes of the program's answers.
#include "Platform/Accessibility.h"

#include <QString>
#include <cstdint>
#include <memory>

#include <atspi/atspi.h>

namespace pictokey::atspi {

struct GObjectUnref {
    void operator()(void* object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <class T> using GPtr = std::unique_ptr<T, GObjectUnref>;
using AccPtr = std::shared_ptr<AtspiAccessible>;

// Takes over a reference the caller was given.
AccPtr adopt(AtspiAccessible* object);
// Adds a reference of its own.
AccPtr retain(AtspiAccessible* object);
// Takes over a string libatspi handed out.
QString takeString(gchar* text);

// Calls made into AT-SPI that may reach an application (a debug figure: each
// libatspi call that takes an error slot, and each states question).
uint64_t callCount();
void countCall();

// One GError slot; answers the program's error for what happened. Handing the
// slot to a call counts that call.
class Error {
public:
    Error() = default;
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    ~Error() { clear(); }
    GError** out()
    {
        clear();
        countCall();
        return &error_;
    }
    explicit operator bool() const { return error_ != nullptr; }
    AXError code(AXError fallback = AXError::Failure) const;

private:
    void clear()
    {
        if (error_)
            g_error_free(error_);
        error_ = nullptr;
    }
    GError* error_ = nullptr;
};

QString busNameOf(AtspiAccessible* object);
QString pathOf(AtspiAccessible* object);
// The root of an application (its accessible on the bus, not a window).
bool isRootPath(AtspiAccessible* object);
// Whether the object is a password field (false when it cannot tell).
bool isPasswordField(AtspiAccessible* object);

// The state bits of an object, asked directly so that a failure says why
// (libatspi's own call hides the D-Bus error and may answer from a stale cache).
struct StatesResult {
    AXError error = AXError::Success;
    uint64_t bits = 0;
    bool has(AtspiStateType state) const { return (bits >> unsigned(state)) & 1u; }
};
StatesResult fetchStates(AtspiAccessible* object, int timeoutMs);

int toMilliseconds(double seconds);

// libatspi has one process-wide time-out: each call sets the one it runs under.
class TimeoutScope {
public:
    TimeoutScope(int ms, int restoreMs) : restore_(restoreMs) { atspi_set_timeout(ms, ms); }
    ~TimeoutScope() { atspi_set_timeout(restore_, restore_); }
    TimeoutScope(const TimeoutScope&) = delete;
    TimeoutScope& operator=(const TimeoutScope&) = delete;

private:
    int restore_;
};

inline AXElement::CopyResult ok(AXValue value)
{
    return {AXError::Success, std::move(value)};
}
inline AXElement::CopyResult fail(AXError error)
{
    return {error, std::nullopt};
}
inline AXElement::CopyResult noValue()
{
    return {AXError::NoValue, std::nullopt};
}
inline AXElement::CopyResult optionalString(const QString& text)
{
    return text.isEmpty() ? noValue() : ok(AXValue::string(text));
}

// A string of the object read through one of libatspi's getters; empty is no value.
AXElement::CopyResult stringAttribute(AtspiAccessible* object, gchar* (*get)(AtspiAccessible*, GError**));

} // namespace pictokey::atspi
