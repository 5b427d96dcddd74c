#pragma once
#include "App/Shell/InstanceGuard.h"
#include "App/Shell/PickerPanelController.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace pictokey {

class AppPreferences;
class ApplicationControl;
class Clock;
class EmojiCatalog;
class FallbackRecoveryNoticeShowing;
class FeedbackCrashChecking;
class FeedbackWindowShowing;
class KeyboardMonitor;
class LibraryStore;
class MainQueue;
class Platform;
class ShortcutStatus;
class Bundle;
class UpdateOfferWindow;

// What the application delegate is made from. Empty fields are the running
// program's: the shared platform, main queue, preferences, library, catalog
// and shortcut status. Tests hand in the simulated desktop, virtual time and
// private stores.
struct AppEnvironment {
    std::shared_ptr<Platform> platform;
    MainQueue* mainQueue = nullptr;
    const Clock* clock = nullptr; // the main queue's when null
    AppPreferences* preferences = nullptr;
    LibraryStore* library = nullptr;
    EmojiCatalog* catalog = nullptr;
    ShortcutStatus* shortcutStatus = nullptr;
    // The monitor of the platform's taps (1.0 s start-up time-out) when empty.
    std::shared_ptr<KeyboardMonitor> keyboardMonitor;
    // Makes the candidate panel; without it no panel is ever shown.
    PickerPanelController::InlinePanelFactory makeInlinePanel;
    // Makes the main panel (library window, guide, permission cards); without it none is shown.
    PickerPanelController::MainPanelFactory makeMainPanel;
    // The update check's window; none in tests that need none.
    UpdateOfferWindow* updateOfferWindow = nullptr;
    // The information the update check reads (its feed, versions, policy); the running bundle's when null.
    const Bundle* infoBundle = nullptr;
    // The application object, the tray and the windows; none in tests that need none.
    ApplicationControl* application = nullptr;
    // The launch's arguments after the program name: its switches and, on Linux, its open-application event.
    QStringList arguments;
    // The feedback window; none in tests that need none.
    FeedbackWindowShowing* feedbackWindow = nullptr;
    // A feedback-only launch asks the running copy what it knows of the keyboard (it watches none
    // itself); the answer is none when no copy answers. Without it the launch's own state is shown.
    std::function<void(std::function<void(std::optional<InstanceGuard::KeyboardState>)>)> askRunningCopy;
    // The window of the notice that holds input which reached no application; none in tests that need none.
    FallbackRecoveryNoticeShowing* recoveryNoticeWindow = nullptr;
    // The crash prompt's check; none in tests that need none.
    FeedbackCrashChecking* crashChecking = nullptr;
    // The build's bundle identifier (its flavour); the running bundle's when empty.
    std::optional<QString> bundleIdentifier;
    // Runs the permission revocation read off the main thread; Qt's global pool when empty.
    std::function<void(std::function<void()>)> background;
    // The Obsidian editor's command-line program, where it is known.
    std::optional<QString> obsidianExecutable;
};

} // namespace pictokey
