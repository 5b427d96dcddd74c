#include "App/Shell/DockPolicy.h"

#include "Data/AppPreferences.h"

namespace pictokey {

DockPolicy::DockPolicy(ApplicationControl& application) : application_(application) { }

DockPolicy::~DockPolicy()
{
    QObject::disconnect(observation_);
}

void DockPolicy::start(AppPreferences& preferences)
{
    alwaysShowInDock_ = preferences.alwaysShowInDock();
    apply();
    QObject::disconnect(observation_);
    observation_ = QObject::connect(&preferences, &AppPreferences::alwaysShowInDockChanged, [this](bool value) {
        alwaysShowInDock_ = value;
        apply();
    });
}

void DockPolicy::mainPanelVisibilityChanged(bool visible)
{
    mainPanelVisible_ = visible;
    apply();
}

void DockPolicy::fixAccessory()
{
    fixed_ = true;
    QObject::disconnect(observation_);
    if (application_.activationPolicy() != ActivationPolicy::Accessory)
        application_.setActivationPolicy(ActivationPolicy::Accessory);
}

void DockPolicy::apply()
{
    if (!fixed_)
        applyActivationPolicy(application_, alwaysShowInDock_, mainPanelVisible_);
}

} // namespace pictokey
