// Read passes: within one, each value of an object is asked of its application
// once (states, role, text and caret, frame, focus); a write drops what was kept.
// Each call is a round trip to the application, and a validation pass reads the
// same field many times over.
#include "Platform/Linux/Atspi/AtspiElement_p.h"

#include "Foundation/Log.h"

namespace pictokey {

using namespace atspi;

namespace {

const Log& passLog()
{
    static const Log log(QStringLiteral("accessibility"));
    return log;
}

} // namespace

void LinuxAccessibility::Impl::beginPass()
{
    if (!onMainThread())
        return;
    if (passDepth++ == 0) {
        dropKept();
        passStartCalls = callCount();
        passTimer.start();
    }
}

void LinuxAccessibility::Impl::endPass()
{
    if (!onMainThread() || passDepth == 0)
        return;
    if (--passDepth > 0)
        return;
    dropKept();
    const uint64_t calls = callCount() - passStartCalls;
    lastPassCalls = calls;
    if (logsPassCalls && calls > 0)
        passLog().write(QStringLiteral("read-pass"),
                        {{QStringLiteral("calls"), QString::number(calls)},
                         {QStringLiteral("us"), QString::number(passTimer.nsecsElapsed() / 1000)}});
}

QString LinuxAccessibility::Impl::keyOf(const Object* object)
{
    return busNameOf(object) + u'|' + pathOf(object);
}

StatesResult LinuxAccessibility::Impl::statesOf(const Object* object, int timeoutMs)
{
    if (!reusing())
        return fetchStates(object, timeoutMs);
    const QString key = keyOf(object);
    if (auto it = kept.states.constFind(key); it != kept.states.constEnd())
        return *it;
    const StatesResult result = fetchStates(object, timeoutMs);
    if (result.error == AXError::Success && keeping())
        kept.states.insert(key, result);
    return result;
}

std::optional<uint32_t> LinuxAccessibility::Impl::roleOf(const Object* object, AXError* error)
{
    QString key;
    if (reusing()) {
        key = keyOf(object);
        if (auto it = kept.roles.constFind(key); it != kept.roles.constEnd())
            return *it;
    }
    Error failure;
    const auto role = atspi::roleOf(object, failure);
    if (!role) {
        if (error)
            *error = failure.code(AXError::CannotComplete);
        return std::nullopt;
    }
    if (!key.isEmpty() && keeping())
        kept.roles.insert(key, *role);
    return role;
}

bool LinuxAccessibility::Impl::isPassword(const Object* object)
{
    const auto role = roleOf(object);
    return role && linuxax::isSecureRole(int(*role));
}

void LinuxAccessibility::beginReadPass()
{
    d_->beginPass();
}

void LinuxAccessibility::endReadPass()
{
    d_->endPass();
}

void LinuxAccessibility::forgetReadPass()
{
    if (d_->onMainThread())
        d_->dropKept();
}

void LinuxAccessibility::beginKeyboardHeld()
{
    if (d_->onMainThread())
        ++d_->keyboardHeld;
}

void LinuxAccessibility::endKeyboardHeld()
{
    if (d_->onMainThread() && d_->keyboardHeld > 0 && --d_->keyboardHeld == 0)
        d_->keysReleasedAtMs = d_->silentNowMs();
}

uint64_t LinuxAccessibility::callCount()
{
    return atspi::callCount();
}

uint64_t LinuxAccessibility::lastPassCallCount() const
{
    return d_->lastPassCalls;
}

} // namespace pictokey
