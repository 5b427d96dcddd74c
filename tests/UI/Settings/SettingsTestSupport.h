#pragma once
// The settings page's world: preferences on memory defaults with a login item that records what it was asked
// and what was stored at that moment, a permission status on the virtual clock, the built-in catalog, a
// recording feedback window and the simulated desktop's workspace.
#include "App/Feedback/FeedbackWindowShowing.h"
#include "App/Shell/ShortcutStatus.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/L10n.h"
#include "Data/LibraryStore.h"
#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/MainQueue.h"
#include "Platform/LoginItems.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimSystem.h"
#include "Support/TempDir.h"
#include "UI/Settings/SettingsView.h"

#include <QApplication>
#include <QDir>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace pictokey::testing {

// Answers what each call was, and whether the stored document already held launchAtLogin = true then.
struct RecordingLoginItems final : LoginItems {
    explicit RecordingLoginItems(const KeyValueStore& defaults) : defaults(defaults) { }
    Status status() override { return current; }
    std::optional<QString> registerMainApp() override
    {
        calls << QStringLiteral("register stored=%1").arg(storedLaunchAtLogin() ? u"on" : u"off");
        current = Status::Enabled;
        return std::nullopt;
    }
    std::optional<QString> unregisterMainApp() override
    {
        calls << QStringLiteral("unregister stored=%1").arg(storedLaunchAtLogin() ? u"on" : u"off");
        current = Status::NotRegistered;
        return std::nullopt;
    }
    bool storedLaunchAtLogin() const
    {
        const auto data = defaults.data(AppPreferences::storageKey);
        const auto state = data ? AppPreferences::decode(*data) : std::nullopt;
        return state && state->launchAtLogin;
    }

    const KeyValueStore& defaults;
    Status current = Status::NotRegistered;
    QStringList calls;
};

struct RecordingFeedbackWindow final : FeedbackWindowShowing {
    struct Call {
        bool listen = false;
        bool control = false;
        bool keyboardReady = false;
        bool withOffer = false;
        bool operator==(const Call&) const = default;
    };
    void show(bool listen, bool control, bool keyboardReady, const std::optional<FeedbackCrashOffer>& offer) override
    {
        calls.append({listen, control, keyboardReady, offer.has_value()});
    }
    QList<Call> calls;
};

class SettingsFixture : public ::testing::Test {
protected:
    SettingsFixture() : desktop(clock, queue)
    {
        L10n::configure(QStringLiteral("zh-Hant"), Bundle::main());
        LibraryStore::Environment libraryEnvironment;
        libraryEnvironment.clock = &clock;
        libraryEnvironment.mediaFolder = temp.file(QStringLiteral("Media"));
        library = std::make_unique<LibraryStore>(defaults, libraryEnvironment);
        AppPreferences::Environment environment;
        environment.clock = &clock;
        environment.bundleIdentifier = Bundle::releaseBundleIdentifier();
        environment.loginItems = loginItems;
        environment.openPanel = desktop.platform()->facilities().openPanel;
        preferences = std::make_unique<AppPreferences>(defaults, environment);
        catalog = std::make_unique<EmojiCatalog>(*library, *preferences, resourceItems());
        status = makeStatus(true, true, false, true);
    }

    ~SettingsFixture() override { L10n::configure(QStringLiteral("zh-Hant"), Bundle::main()); }

    static const QList<EmojiItem>& resourceItems()
    {
        static const QList<EmojiItem> items = EmojiCatalog::readCatalogResource();
        return items;
    }

    // A status whose re-reads run when the virtual queue runs; `reads` counts them.
    std::unique_ptr<ShortcutStatus> makeStatus(bool control, bool listen, bool requiresInputMonitoring,
                                               bool keyboardReady)
    {
        controlGranted = control;
        listenGranted = listen;
        ShortcutStatus::Environment environment;
        environment.reader = std::make_shared<PermissionQueryReader>(
            [this] {
                ++reads;
                return listenGranted ? PermissionAuthorization::Granted : PermissionAuthorization::Denied;
            },
            [this] { return controlGranted ? PermissionAuthorization::Granted : PermissionAuthorization::Denied; });
        environment.preflight = [this](const std::function<void()>& work) { queue.post(work); };
        environment.mainQueue = &queue;
        auto made = std::make_unique<ShortcutStatus>(std::move(environment));
        made->setRequiresInputMonitoring(requiresInputMonitoring);
        made->setKeyboardReady(keyboardReady);
        reads = 0;
        return made;
    }

    SettingsViewModel::Environment pageEnvironment(bool isPreview = false)
    {
        return {preferences.get(), status.get(), &feedback, isPreview};
    }

    SettingsView::Environment viewEnvironment(bool isPreview = false)
    {
        SettingsView::Environment environment;
        environment.page = pageEnvironment(isPreview);
        environment.catalog = catalog.get();
        environment.queue = &queue;
        environment.workspace = &desktop.system();
        environment.makerPage = QString();
        return environment;
    }

    static void useLanguage(const QString& identifier) { L10n::configure(identifier, Bundle::main()); }

    // Runs the views' pending work, deleting the rows a rebuild replaced.
    static void settle()
    {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    MemoryKeyValueStore defaults;
    ManualClock clock;
    VirtualMainQueue queue{clock};
    SimDesktop desktop;
    TempDir temp;
    std::shared_ptr<RecordingLoginItems> loginItems = std::make_shared<RecordingLoginItems>(defaults);
    std::unique_ptr<LibraryStore> library;
    std::unique_ptr<AppPreferences> preferences;
    std::unique_ptr<EmojiCatalog> catalog;
    RecordingFeedbackWindow feedback;
    bool controlGranted = true;
    bool listenGranted = true;
    int reads = 0;
    std::unique_ptr<ShortcutStatus> status;
};

} // namespace pictokey::testing
