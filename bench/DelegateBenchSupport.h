#pragma once
// The program's delegate made in a desktop benchmark: its stores in memory, every
// permission granted, and the candidate panels the benchmark makes (which may note
// when they are shown). It lives as long as the delegate it made.
#include "App/Shell/AppDelegate.h"
#include "App/Shell/ShortcutStatus.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"
#include "Foundation/KeyValueStore.h"

#include <QTemporaryDir>

namespace pictokey::bench {

class GrantedPermissions final : public PermissionStatusReading {
public:
    PermissionAccessSnapshot snapshot() const override
    {
        return {PermissionAuthorization::Granted, PermissionAuthorization::Granted};
    }
};

class DelegateStores {
public:
    DelegateStores()
        : library(defaults, libraryEnvironment()), catalog(library, preferences, EmojiCatalog::readCatalogResource()),
          status(statusEnvironment())
    { }

    // The delegate, launched; its keyboard monitor is not started yet.
    std::shared_ptr<AppDelegate> launch(std::shared_ptr<Platform> platform,
                                        std::function<std::unique_ptr<InlinePanel>()> makePanel)
    {
        AppEnvironment environment;
        environment.platform = std::move(platform);
        environment.preferences = &preferences;
        environment.library = &library;
        environment.catalog = &catalog;
        environment.shortcutStatus = &status;
        environment.makeInlinePanel = std::move(makePanel);
        auto delegate = AppDelegate::create(std::move(environment));
        delegate->applicationDidFinishLaunching();
        return delegate;
    }

    QTemporaryDir media;
    MemoryKeyValueStore defaults;
    AppPreferences preferences{defaults};
    LibraryStore library;
    EmojiCatalog catalog;
    ShortcutStatus status;

private:
    LibraryStore::Environment libraryEnvironment() const
    {
        LibraryStore::Environment environment;
        environment.mediaFolder = media.filePath(QStringLiteral("Media"));
        return environment;
    }
    static ShortcutStatus::Environment statusEnvironment()
    {
        ShortcutStatus::Environment environment;
        environment.reader = std::make_shared<GrantedPermissions>();
        environment.preflight = [](std::function<void()> work) { work(); };
        return environment;
    }
};

} // namespace pictokey::bench
