#pragma once
// The application delegate on the simulated desktop: private preferences,
// library and catalog on memory defaults, the keyboard monitor over the
// simulated taps (started by the delegate's start-up, as the program does),
// the virtual clock, permission reads answered at once by the simulated
// desktop, and a candidate panel that records what it was asked to do. Each
// test ends the delegate as the program does: its shutdown, then the tap
// thread's teardown awaited before the simulated world goes.
#include "App/Inline/KeyboardMonitor.h"
#include "App/Shell/AppDelegate.h"
#include "App/Shell/InlinePanel.h"
#include "App/Shell/ShortcutStatus.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/L10n.h"
#include "Data/LibraryStore.h"
#include "Foundation/Bundle.h"
#include "Foundation/KeyValueStore.h"
#include "Platform/Sim/SimTestFixture.h"
#include "Support/RecordingInlinePanel.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <mutex>

namespace pictokey::testing {

class FixedPermissions final : public PermissionStatusReading {
public:
    PermissionAccessSnapshot snapshot() const override
    {
        return {PermissionAuthorization::Granted, PermissionAuthorization::Granted};
    }
};

class AppDelegateFixture : public ::testing::Test {
protected:
    explicit AppDelegateFixture(bool launchNow = true)
    {
        LibraryStore::Environment libraryEnvironment;
        libraryEnvironment.clock = &world.clock;
        libraryEnvironment.mediaFolder = temp.file(QStringLiteral("Media"));
        library = std::make_unique<LibraryStore>(defaults, libraryEnvironment);
        catalog = std::make_unique<EmojiCatalog>(*library, preferences, items());

        ShortcutStatus::Environment statusEnvironment;
        statusEnvironment.reader = std::make_shared<FixedPermissions>();
        statusEnvironment.preflight = [](const std::function<void()>& work) { work(); };
        statusEnvironment.mainQueue = &world.queue;
        shortcutStatus = std::make_unique<ShortcutStatus>(statusEnvironment);

        KeyboardMonitor::setTriggerKeys(TriggerSet());
        KeyboardMonitor::Environment monitorEnvironment;
        monitorEnvironment.eventTaps = world.platform->facilities().eventTaps;
        monitorEnvironment.eventPoster = world.platform->facilities().eventPoster;
        monitorEnvironment.clock = &world.clock;
        monitorEnvironment.mainQueue = &world.queue;
        monitorEnvironment.diagnostics =
            std::make_shared<KeyboardMonitorDiagnostics>(true, temp.file(QStringLiteral("keyboard-monitor.json")));
        monitorEnvironment.ownPID = SimDesktop::ownPid;
        monitor = KeyboardMonitor::create(monitorEnvironment, 1.0);

        if (launchNow)
            launch();
    }

    // Makes the delegate and runs its start-up; `adjust` changes the environment first.
    void launch(const std::function<void(AppEnvironment&)>& adjust = {})
    {
        AppEnvironment environment = delegateEnvironment();
        environment.makeInlinePanel = [this] { return std::make_unique<RecordingInlinePanel>(panel); };
        if (adjust)
            adjust(environment);
        delegate = AppDelegate::create(std::move(environment));
        delegate->applicationDidFinishLaunching();
        world.queue.runUntilIdle();
    }

    // What every delegate of these tests is made with: the simulated desktop, its queue and clock, the fixture's
    // stores, status and monitor, the release build's identifier.
    AppEnvironment delegateEnvironment()
    {
        AppEnvironment environment;
        environment.platform = world.platform;
        environment.mainQueue = &world.queue;
        environment.clock = &world.clock;
        environment.preferences = &preferences;
        environment.library = library.get();
        environment.catalog = catalog.get();
        environment.shortcutStatus = shortcutStatus.get();
        environment.keyboardMonitor = monitor;
        // The revocation watch's read runs at once: the simulated desktop answers without delay.
        environment.background = [](const std::function<void()>& work) { work(); };
        environment.bundleIdentifier = Bundle::releaseBundleIdentifier();
        return environment;
    }

    ~AppDelegateFixture() override
    {
        endDelegate();
        KeyboardMonitor::setTriggerKeys(TriggerSet());
        L10n::configure(QStringLiteral("zh-Hant"), Bundle::main());
    }

    // The shutdown as the program runs it, then the delegate goes. A fixture whose members the
    // delegate uses calls this in its own destructor, before they go.
    void endDelegate()
    {
        if (!monitor)
            return;
        if (delegate)
            delegate->applicationWillTerminate();
        // The tap thread ends its run and may hold the monitor last: both are over before the world goes.
        EXPECT_TRUE(world.settle([this] { return !monitor->status().hasWorker; }, 5.0));
        delegate.reset();
        std::weak_ptr<KeyboardMonitor> gone = monitor;
        monitor.reset();
        EXPECT_TRUE(world.settle([&] { return gone.expired(); }, 5.0));
    }

    // Eight items found by "smi" (one of them by "smir"), so that a search fills the five rows and counts more.
    static QList<EmojiItem> items()
    {
        QList<EmojiItem> list;
        const QStringList values{QStringLiteral("😀"), QStringLiteral("😃"), QStringLiteral("😄"),   QStringLiteral("😁"),
                                 QStringLiteral("😆"), QStringLiteral("😊"), QStringLiteral("🙂")};
        for (int i = 0; i < values.size(); ++i) {
            EmojiItem item;
            item.id = QStringLiteral("smile-%1").arg(i);
            item.value = values[i];
            item.title = QStringLiteral("笑臉%1").arg(i);
            item.englishName = QStringLiteral("smiling face %1").arg(i);
            item.category = QStringLiteral("Smileys & Emotion");
            item.keywords = {QStringLiteral("smile"), QStringLiteral("smiling")};
            list.append(item);
        }
        EmojiItem smirk;
        smirk.id = QStringLiteral("smirk");
        smirk.value = QStringLiteral("😏");
        smirk.title = QStringLiteral("得意");
        smirk.englishName = QStringLiteral("smirking face");
        smirk.category = QStringLiteral("Smileys & Emotion");
        smirk.keywords = {QStringLiteral("smirk")};
        list.append(smirk);
        EmojiItem cat;
        cat.id = QStringLiteral("cat");
        cat.value = QStringLiteral("🐱");
        cat.title = QStringLiteral("貓");
        cat.englishName = QStringLiteral("cat face");
        cat.category = QStringLiteral("Animals & Nature");
        cat.keywords = {QStringLiteral("cat")};
        list.append(cat);
        return list;
    }

    // The release build on the simulated desktop: its login item is the desktop's.
    AppPreferences::Environment preferencesEnvironment() const
    {
        AppPreferences::Environment environment;
        environment.clock = &world.clock;
        environment.bundleIdentifier = Bundle::releaseBundleIdentifier();
        environment.loginItems = world.platform->facilities().loginItems;
        environment.openPanel = world.platform->facilities().openPanel;
        return environment;
    }

    void changePreferences(const std::function<void(AppPreferences::State&)>& change)
    {
        AppPreferences::State state = preferences.state();
        change(state);
        preferences.setState(state);
        preferences.save();
        world.queue.runUntilIdle();
    }

    // A frontmost editor holding the text, caret at its end.
    SimDesktop::Editor openEditor(const QString& text,
                                  const QString& bundleIdentifier = QStringLiteral("org.example.Notes"))
    {
        editor = world.sim.openTextEditor(text, bundleIdentifier, QStringLiteral("Notes"));
        world.queue.runUntilIdle();
        return editor;
    }

    bool pass(bool keepsLease = false)
    {
        return delegate->refreshInlineSession(editor.app->pid(), false, std::nullopt, keepsLease, std::nullopt);
    }

    std::optional<KeyboardMonitor::Snapshot> lease() const
    {
        std::lock_guard lock(monitor->lock());
        return monitor->snapshotWhileLocked();
    }
    int64_t revision() const
    {
        std::lock_guard lock(monitor->lock());
        return monitor->revisionWhileLocked();
    }

    TempDir temp;
    SimWorld world;
    MemoryKeyValueStore defaults;
    AppPreferences preferences{defaults, preferencesEnvironment()};
    std::unique_ptr<LibraryStore> library;
    std::unique_ptr<EmojiCatalog> catalog;
    std::unique_ptr<ShortcutStatus> shortcutStatus;
    std::shared_ptr<KeyboardMonitor> monitor;
    std::shared_ptr<RecordingInlinePanel::Record> panel = std::make_shared<RecordingInlinePanel::Record>();
    std::shared_ptr<AppDelegate> delegate;
    SimDesktop::Editor editor;
};

} // namespace pictokey::testing
