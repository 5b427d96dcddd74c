#include "Platform/Sim/SimAccessibility.h"

#include "Foundation/Clock.h"
#include "Platform/Sim/SimDesktop.h"

namespace pictokey {

namespace {

// One handle to a simulated element. Copies of an AXElement share it, and with
// it the messaging time-out, as handles of a real desktop do.
class SimAXHandle final : public AXElementBackend {
public:
    enum class Kind {
        Element,
        Application, // made for a pid: a vanished application answers -25204
        SystemWide,
    };

    SimAXHandle(SimAccessibility& ax, std::weak_ptr<void> alive, const std::shared_ptr<SimElement>& element, Kind kind,
                int32_t pid)
        : ax_(ax), alive_(std::move(alive)), element_(element), identity_(element ? element->id() : 0), kind_(kind),
          pid_(pid)
    { }

    AXElement::CopyResult copyAttribute(const QString& name) override
    {
        auto [element, early] = beginRead(name);
        if (early)
            return *early;
        return element->read(name);
    }

    AXElement::CopyResult copyParameterizedAttribute(const QString& name, const AXValue& parameter) override
    {
        auto [element, early] = beginRead(name);
        if (early)
            return *early;
        auto result = element->readParameterized(name, parameter);
        const int shortBy = element->faults.stringForRangeShortBy;
        if (name == AX::StringForRange && shortBy > 0 && result.value) {
            if (auto text = result.value->toString())
                result.value = AXValue::string(text->left(std::max<qsizetype>(0, text->size() - shortBy)));
        }
        return result;
    }

    AXError setAttribute(const QString& name, const AXValue& value) override
    {
        auto [element, failure] = begin(name, QStringLiteral("set ") + name);
        if (failure)
            return *failure;
        const SimAXFaults& f = element->faults;
        if (auto e = f.writeErrors.constFind(name); e != f.writeErrors.constEnd())
            return *e;
        if (f.unsettable.contains(name))
            return AXError::AttributeUnsupported;
        if (f.ignoredWrites.contains(name))
            return AXError::Success;
        return element->write(name, value);
    }

    AXElement::SettableResult isAttributeSettable(const QString& name) override
    {
        auto [element, failure] = begin(name, QStringLiteral("settable ") + name);
        if (failure)
            return {*failure, false};
        if (auto e = element->faults.readErrors.constFind(name); e != element->faults.readErrors.constEnd())
            return {*e, false};
        if (element->faults.unsettable.contains(name))
            return {AXError::Success, false};
        return {AXError::Success, element->isSettable(name)};
    }

    AXError performAction(const QString& name) override
    {
        auto [element, failure] = begin(name, QStringLiteral("do ") + name);
        if (failure)
            return *failure;
        if (auto e = element->faults.actionErrors.constFind(name); e != element->faults.actionErrors.constEnd())
            return *e;
        return element->perform(name);
    }

    AXElement::PidResult pid() override
    {
        if (kind_ == Kind::SystemWide)
            return {AXError::IllegalArgument, 0};
        if (alive_.expired())
            return {AXError::CannotComplete, 0};
        auto element = element_.lock();
        if (element && element->faults.pidError)
            return {*element->faults.pidError, 0};
        if (kind_ == Kind::Application)
            return {AXError::Success, pid_};
        if (!element || !element->isAlive())
            return {AXError::InvalidUIElement, 0};
        SimApplication* app = element->application();
        return app ? AXElement::PidResult{AXError::Success, app->pid()} : AXElement::PidResult{AXError::Failure, 0};
    }

    AXError setMessagingTimeout(double seconds) override
    {
        if (alive_.expired())
            return AXError::CannotComplete;
        if (kind_ == Kind::SystemWide)
            ax_.setProcessMessagingTimeout(seconds);
        else
            timeout_ = seconds;
        return AXError::Success;
    }

    bool isSameElement(const AXElementBackend& other) const override
    {
        const auto* o = dynamic_cast<const SimAXHandle*>(&other);
        if (!o)
            return false;
        if (kind_ == Kind::SystemWide || o->kind_ == Kind::SystemWide)
            return kind_ == o->kind_;
        if (identity_ == 0 || o->identity_ == 0) // an application handle made for a pid that had none
            return identity_ == o->identity_ && pid_ == o->pid_;
        return identity_ == o->identity_;
    }

    size_t identityHash() const override
    {
        return std::hash<uint64_t>()(identity_ ? identity_ : uint64_t(kind_ == Kind::SystemWide ? 1 : 2) + pid_);
    }

private:
    struct Begin {
        std::shared_ptr<SimElement> element;
        std::optional<AXError> failure;
    };

    // Validity and latency, common to every call.
    // A read starts like every call, then answers an injected error or value before the element does.
    std::pair<std::shared_ptr<SimElement>, std::optional<AXElement::CopyResult>> beginRead(const QString& name)
    {
        auto [element, failure] = begin(name, name);
        if (failure)
            return {nullptr, AXElement::CopyResult{*failure, std::nullopt}};
        element->readLog.append(name);
        if (auto e = element->faults.readErrors.constFind(name); e != element->faults.readErrors.constEnd())
            return {nullptr, AXElement::CopyResult{*e, std::nullopt}};
        if (auto next = element->faults.nextReadErrors.find(name); next != element->faults.nextReadErrors.end()) {
            const AXError error = next->takeFirst();
            if (next->isEmpty())
                element->faults.nextReadErrors.erase(next);
            return {nullptr, AXElement::CopyResult{error, std::nullopt}};
        }
        if (auto o = element->faults.overrides.constFind(name); o != element->faults.overrides.constEnd())
            return {nullptr, AXElement::CopyResult{AXError::Success, *o}};
        return {element, std::nullopt};
    }

    Begin begin(const QString& name, const QString& logEntry)
    {
        if (alive_.expired())
            return {nullptr, AXError::CannotComplete};
        ax_.logCall(logEntry);
        auto element = element_.lock();
        if (!element || !element->isAlive()) {
            const AXError gone = kind_ == Kind::Application ? AXError::CannotComplete : AXError::InvalidUIElement;
            return {nullptr, gone};
        }
        double latency = element->faults.latency.value(name, 0.0);
        SimApplication* app = element->application();
        if (kind_ == Kind::SystemWide)
            app = ax_.desktop().frontmostApplication();
        if (app)
            latency += app->latency;
        if (auto timedOut = ax_.spend(latency, timeout_))
            return {nullptr, *timedOut};
        return {element, std::nullopt};
    }

    SimAccessibility& ax_;
    std::weak_ptr<void> alive_;
    std::weak_ptr<SimElement> element_;
    uint64_t identity_;
    Kind kind_;
    int32_t pid_;
    double timeout_ = 0;
};

} // namespace

SimAccessibility::SimAccessibility(SimDesktop& desktop)
    : desktop_(desktop), systemWide_(std::make_shared<SimSystemWideElement>())
{
    systemWide_->attach(&desktop_, nullptr);
}

SimAccessibility::~SimAccessibility() = default;

AXElement SimAccessibility::systemWide()
{
    return AXElement(
        std::make_shared<SimAXHandle>(*this, desktop_.aliveToken(), systemWide_, SimAXHandle::Kind::SystemWide, 0));
}

AXElement SimAccessibility::application(int32_t pid)
{
    SimApplication* app = desktop_.application(pid);
    return AXElement(std::make_shared<SimAXHandle>(*this, desktop_.aliveToken(), app ? app->element() : nullptr,
                                                   SimAXHandle::Kind::Application, pid));
}

bool SimAccessibility::isProcessTrusted(bool prompt)
{
    if (prompt && !trusted_)
        ++prompts_;
    return trusted_ && !trustUnreadable_;
}

AXTrust SimAccessibility::processTrust()
{
    if (trustUnreadable_)
        return AXTrust::Unknown;
    return trusted_ ? AXTrust::Trusted : AXTrust::NotTrusted;
}

bool SimAccessibility::enableAccessibility()
{
    ++enables_;
    switch (enableOutcome_.load()) {
    case EnableOutcome::Trusts: trusted_ = true; return true;
    case EnableOutcome::Refuses: return false;
    case EnableOutcome::AcceptsWithoutEffect: return true;
    }
    return false;
}

double SimAccessibility::processMessagingTimeout() const
{
    return processTimeout_ > 0 ? processTimeout_ : systemDefaultTimeout;
}

AXElement SimAccessibility::handleFor(const std::shared_ptr<SimElement>& element)
{
    if (!element)
        return AXElement();
    if (element == systemWide_)
        return systemWide();
    return AXElement(
        std::make_shared<SimAXHandle>(*this, desktop_.aliveToken(), element, SimAXHandle::Kind::Element, 0));
}

std::optional<AXError> SimAccessibility::spend(double latency, double handleTimeout)
{
    if (!(latency > 0))
        return std::nullopt;
    const double timeout = handleTimeout > 0 ? handleTimeout : processMessagingTimeout();
    if (latency > timeout) {
        desktop_.clock().advance(timeout);
        return AXError::CannotComplete;
    }
    desktop_.clock().advance(latency);
    return std::nullopt;
}

} // namespace pictokey
