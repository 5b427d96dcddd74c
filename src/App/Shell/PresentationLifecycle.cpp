#include "App/Shell/PresentationLifecycle.h"

using namespace Qt::StringLiterals;

namespace pictokey {

PresentationLaunchMetadata::Kind PresentationLaunchMetadata::kindOf(const QStringList& arguments)
{
    return arguments.contains(loginLaunchSwitch) ? Kind::LoginItem : Kind::User;
}

QString toString(PresentationLaunchMetadata::Kind kind)
{
    switch (kind) {
    case PresentationLaunchMetadata::Kind::AwaitingEvent: return u"awaitingEvent"_s;
    case PresentationLaunchMetadata::Kind::User: return u"user"_s;
    case PresentationLaunchMetadata::Kind::LoginItem: return u"loginItem"_s;
    case PresentationLaunchMetadata::Kind::ServiceItem: break;
    }
    return u"serviceItem"_s;
}

std::optional<PresentationLaunchMetadata::Kind> launchKindFromString(const QString& text)
{
    using Kind = PresentationLaunchMetadata::Kind;
    for (Kind kind : {Kind::AwaitingEvent, Kind::User, Kind::LoginItem, Kind::ServiceItem}) {
        if (toString(kind) == text)
            return kind;
    }
    return std::nullopt;
}

PresentationLifecycle::Effect PresentationLifecycle::receiveInitialLaunch(const PresentationLaunchMetadata& metadata)
{
    if (initialEventReceived)
        return Effect::None;
    initialEventReceived = true;
    if (metadata.kind == PresentationLaunchMetadata::Kind::User)
        settingsRequested = true;
    if (initialized && settingsRequested) {
        settingsRequested = false;
        return Effect::Present;
    }
    return Effect::None;
}

PresentationLifecycle::Effect PresentationLifecycle::receiveReopen(bool mainPanelVisible)
{
    if (!initialized) {
        settingsRequested = true;
        return Effect::None;
    }
    if (mainPanelVisible)
        return Effect::Refocus;
    settingsRequested = false;
    return Effect::Present;
}

PresentationLifecycle::Effect PresentationLifecycle::finishInitialization()
{
    initialized = true;
    if (!settingsRequested)
        return Effect::None;
    settingsRequested = false;
    return Effect::Present;
}

QString toString(PresentationLifecycle::Effect effect)
{
    switch (effect) {
    case PresentationLifecycle::Effect::None: return u"none"_s;
    case PresentationLifecycle::Effect::Present: return u"present"_s;
    case PresentationLifecycle::Effect::Refocus: break;
    }
    return u"refocus"_s;
}

} // namespace pictokey
