#pragma once
// The library window's fixture: private stores on memory defaults, the full built-in catalog,
// the simulated desktop's pasteboard, open panel and processes, and a virtual main queue.
#include "App/Shell/ShortcutStatus.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/L10n.h"
#include "Data/LibraryStore.h"
#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/MainQueue.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimLanguageModel.h"
#include "Platform/Sim/SimPasteboard.h"
#include "Platform/Sim/SimServices.h"
#include "Support/TempDir.h"
#include "UI/Library/PickerViewModel.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace pictokey::testing {

// A valid 1x1 GIF.
inline QByteArray tinyGIF()
{
    return QByteArray("GIF89a") + QByteArray::fromHex("01000100800000000000ffffff")
        + QByteArray::fromHex("2c000000000100010000") + QByteArray::fromHex("02024401003b");
}

class LibraryFixture : public ::testing::Test {
protected:
    LibraryFixture() : desktop(clock, queue)
    {
        const auto platform = desktop.platform();
        LibraryStore::Environment environment;
        environment.clock = &clock;
        environment.mediaFolder = temp.file(QStringLiteral("Media"));
        environment.openPanel = platform->facilities().openPanel;
        environment.pasteboard = platform->facilities().pasteboard;
        library = std::make_unique<LibraryStore>(defaults, environment);
        catalog = std::make_unique<EmojiCatalog>(*library, preferences, resourceItems());
    }

    ~LibraryFixture() override { L10n::configure(QStringLiteral("zh-Hant"), Bundle::main()); }

    static const QList<EmojiItem>& resourceItems()
    {
        static const QList<EmojiItem> items = EmojiCatalog::readCatalogResource();
        return items;
    }

    static void useLanguage(const QString& identifier) { L10n::configure(identifier, Bundle::main()); }

    PickerViewModel::Environment environment(QStringList arguments = {})
    {
        PickerViewModel::Environment environment;
        environment.library = library.get();
        environment.catalog = catalog.get();
        environment.pasteboard = &desktop.pasteboard();
        environment.processes = &desktop.processes();
        environment.languageModel = &desktop.languageModel();
        environment.queue = &queue;
        environment.shortcutStatus = status.get();
        environment.settingsSwitchPending = PickerViewModel::settingsSwitch(arguments);
        environment.arguments = std::move(arguments);
        environment.bundleID = Bundle::releaseBundleIdentifier();
        environment.findExecutable = [this](const QString& program) -> std::optional<QString> {
            if (!installedViewers.contains(program))
                return std::nullopt;
            return QStringLiteral("/usr/bin/") + program;
        };
        return environment;
    }

    // A GIF file to choose in the open panel.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        QDir().mkpath(temp.file(QStringLiteral("chosen")));
        QString path = temp.file(QStringLiteral("chosen/") + name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    CustomExpression addExpression(const QString& title, const QString& value,
                                   EmojiItem::Kind kind = EmojiItem::Kind::Kaomoji)
    {
        return library->saveExpression(std::nullopt, title, value, kind, *catalog);
    }

    MemoryKeyValueStore defaults;
    ManualClock clock;
    VirtualMainQueue queue{clock};
    // The settings section's permission facts: both granted, their re-reads run on the virtual queue.
    std::unique_ptr<ShortcutStatus> status = std::make_unique<ShortcutStatus>(ShortcutStatus::Environment{
        std::make_shared<PermissionQueryReader>([] { return PermissionAuthorization::Granted; },
                                                [] { return PermissionAuthorization::Granted; }),
        [this](const std::function<void()>& work) { queue.post(work); }, &queue});
    SimDesktop desktop;
    TempDir temp;
    AppPreferences preferences{defaults};
    std::unique_ptr<LibraryStore> library;
    std::unique_ptr<EmojiCatalog> catalog;
    QStringList installedViewers;
};

} // namespace pictokey::testing
