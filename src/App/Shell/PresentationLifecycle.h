#pragma once
#include <QString>
#include <QStringList>
#include <optional>

namespace pictokey {

// How the process was launched.
struct PresentationLaunchMetadata {
    // Stored values equal the case names. No Linux launcher says it started a service item;
    // the case stays so stored values keep their meaning.
    enum class Kind { AwaitingEvent, User, LoginItem, ServiceItem };

    Kind kind = Kind::AwaitingEvent;

    // The switch the autostart entry carries.
    static inline const QString loginLaunchSwitch = QStringLiteral("--login-launch");
    // The launch's own open-application event, read from its arguments (after the program
    // name): a login launch with "--login-launch", else a user launch.
    static Kind kindOf(const QStringList& arguments);
};

QString toString(PresentationLaunchMetadata::Kind kind);
std::optional<PresentationLaunchMetadata::Kind> launchKindFromString(const QString& text);

// Turns the launch's event and later reopen requests into at most one presentation at a
// time: nothing is shown before start-up has ended, what is asked before is owed until then.
struct PresentationLifecycle {
    enum class Effect { None, Present, Refocus };

    bool initialized = false;          // start-up has ended; never cleared
    bool initialEventReceived = false; // the first open-application event was taken
    bool settingsRequested = false;    // a presentation is owed

    // Only the first event counts. A user launch owes a presentation; it is made at once
    // only once start-up has ended.
    Effect receiveInitialLaunch(const PresentationLaunchMetadata& metadata);
    // A reopen request: refocus or present once initialized, else owed.
    Effect receiveReopen(bool mainPanelVisible);
    // The end of start-up: initialized, and the owed presentation taken.
    Effect finishInitialization();
};

QString toString(PresentationLifecycle::Effect effect);

} // namespace pictokey
