#include "App/Shell/ApplicationControl.h"

#include "Foundation/Log.h"

using namespace Qt::StringLiterals;

namespace pictokey {

QString toString(ActivationPolicy policy)
{
    switch (policy) {
    case ActivationPolicy::Regular: return u"regular"_s;
    case ActivationPolicy::Accessory: break;
    }
    return u"accessory"_s;
}

ActivationPolicy wantedActivationPolicy(bool alwaysShowInDock, bool mainPanelVisible)
{
    return alwaysShowInDock || mainPanelVisible ? ActivationPolicy::Regular : ActivationPolicy::Accessory;
}

bool applyActivationPolicy(ApplicationControl& application, bool alwaysShowInDock, bool mainPanelVisible)
{
    const ActivationPolicy wanted = wantedActivationPolicy(alwaysShowInDock, mainPanelVisible);
    if (application.activationPolicy() == wanted)
        return false;
    application.setActivationPolicy(wanted);
    // Said once it is applied: desktop tests wait for it before they look at the windows.
    Log(u"dock"_s).write(u"policy"_s, {{u"policy"_s, toString(wanted)}});
    return true;
}

} // namespace pictokey
