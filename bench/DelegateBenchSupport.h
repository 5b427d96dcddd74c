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
#include "UI/Inline/InlineCandidatePanel.h"

#include <QTemporaryDir>

#include "InlineBenchSupport.h"

namespace pictokey::bench {

// The real candidate panel, noting when it is ordered front and with which query;
// `shown()` lets a benchmark note more at that moment.
class TimedPanel : public InlinePanel {
public:
    explicit TimedPanel(std::unique_ptr<InlineCandidatePanel> panel) : panel_(std::move(panel)) { }
    void setContent(const Content& content) override
    {
        query_ = content.query;
        panel_->setContent(content);
    }
    double fittingHeight() const override { return panel_->fittingHeight(); }
    void resize(Size size) override { panel_->resize(size); }
    void move(Point origin) override { panel_->move(origin); }
    void orderFrontRegardless() override
    {
        const bool wasVisible = panel_->isVisible();
        panel_->orderFrontRegardless();
        shownQuery = query_;
        shownAt = steadyNanoseconds();
        shownAnew = !wasVisible;
        shown();
    }
    void orderOut() override { panel_->orderOut(); }
    bool isVisible() const override { return panel_->isVisible(); }
    InlineCandidatePanel& real() const { return *panel_; }

    QString shownQuery;
    int64_t shownAt = 0;
    bool shownAnew = false; // hidden before this time

protected:
    virtual void shown() { }

private:
    std::unique_ptr<InlineCandidatePanel> panel_;
    QString query_;
};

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
