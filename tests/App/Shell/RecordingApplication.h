#pragma once
#include "App/Shell/ApplicationControl.h"

#include <QList>

namespace pictokey::testing {

// An application control that records every activation policy set on it and does nothing else.
class RecordingApplication final : public ApplicationControl {
public:
    explicit RecordingApplication(ActivationPolicy initial) : policy(initial) { }

    ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(ActivationPolicy p) override
    {
        policy = p;
        changes.append(p);
    }
    void applyAppearance(AppAppearanceMode) override { }
    void activate() override { }
    void terminate() override { }
    bool installStatusItem(const QString&) override { return true; }
    void setStatusMenu(const QList<StatusMenuItem>&) override { }

    ActivationPolicy policy;
    QList<ActivationPolicy> changes;
};

} // namespace pictokey::testing
