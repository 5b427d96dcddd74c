#pragma once
#include "App/Shell/ApplicationControl.h"
#include "Data/AppPreferences.h"

#include <QList>

namespace pictokey::testing {

// An application control that records what the shell asks of it (the activation policies set,
// the appearances applied, the tray and its menus, the quits) and does nothing else.
class RecordingApplication final : public ApplicationControl {
public:
    explicit RecordingApplication(ActivationPolicy initial) : policy(initial) { }

    ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(ActivationPolicy p) override
    {
        policy = p;
        changes.append(p);
    }
    void applyAppearance(AppAppearanceMode mode) override { appearances.append(mode); }
    void activate() override { ++activations; }
    void terminate() override { ++terminations; }
    bool installStatusItem(const QString& tooltip) override
    {
        statusItemTooltips.append(tooltip);
        return trayPresent;
    }
    void setStatusMenu(const QList<StatusMenuItem>& items) override { menus.append(items); }

    ActivationPolicy policy;
    QList<ActivationPolicy> changes;
    QList<AppAppearanceMode> appearances;
    int activations = 0;
    int terminations = 0;
    QStringList statusItemTooltips;
    bool trayPresent = true;
    QList<QList<StatusMenuItem>> menus;
};

} // namespace pictokey::testing
