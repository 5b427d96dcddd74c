// Presentation: the library window and the permission guide in the main panel, and the
// update check behind the status menu's item.
#include "App/Shell/AppDelegate.h"

#include "App/Inline/CaretLocator.h"
#include "App/Shell/PermissionFlow.h"
#include "App/Shell/ShortcutStatus.h"
#include "App/Shell/Updater.h"
#include "Data/LibraryStore.h"
#include "Foundation/Bundle.h"
#include "Foundation/Log.h"
#include "Platform/Platform.h"

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

const Size libraryMinimumSize{780, 510};
const Size librarySize{940, 610};
const Size guideSize{480, 592};

} // namespace

void AppDelegate::openPicker(int32_t targetPID, bool compact, bool startInSettings)
{
    dismissInline(true);
    if (targetPID != 0)
        lastExternalPID_ = targetPID;
    if (!compact)
        insertionTarget_ = focusedElement(targetPID);

    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    PickerPanelController& host = *panelController_;
    host.onChoose = [weak, targetPID](const EmojiItem& item) {
        auto self = weak.lock();
        if (!self)
            return;
        const QString id = item.id;
        self->insert(item, targetPID, [weak, id](bool inserted) {
            auto self = weak.lock();
            if (!self || !inserted)
                return;
            self->library_.record(id, true);
            self->library_.rememberRecent(id);
        });
    };
    host.onClose = [] {};
    host.stopDocking();
    host.setShowingPermissionUI(false);

    MainPanelWindow* panel = host.ensurePanel();
    if (!panel)
        return;
    LibraryPanelContent content;
    // The view reaches the host's current callbacks, so a later builder's replace them.
    content.onChoose = [weak](const EmojiItem& item) {
        auto self = weak.lock();
        if (self && self->panelController_->onChoose)
            self->panelController_->onChoose(item);
    };
    content.onClose = [weak] {
        if (auto self = weak.lock())
            self->panelController_->close();
    };
    content.canInsert = targetPID != 0;
    content.startsInSettings = startInSettings;
    panel->setContent(std::move(content));
    panel->setLevel(MainPanelWindow::Level::Floating);
    panel->setResizable(true);
    panel->setMinimumContentSize(libraryMinimumSize);
    panel->setContentSize(librarySize);

    Screens& screens = platform_->screens();
    Point anchor = screens.mouseLocation();
    if (targetPID != 0) {
        const std::optional<AXElement> focused = panelController_->focusedElement(targetPID);
        anchor = CaretLocator::anchor(screens, focused.value_or(AXElement()), std::nullopt, anchor).origin;
    }
    host.position(anchor);
    host.presentMain(true);
}

void AppDelegate::showPermissionGuide(PermissionFlowEntries::GuidePage page)
{
    if (permissionFlowEntries_) {
        permissionFlowEntries_->fromSettings = false;
        permissionFlowEntries_->fromOnboarding = false;
    }
    if (permissionFlow_)
        permissionFlow_->end();
    shortcutStatus_->refresh();

    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    PickerPanelController& host = *panelController_;
    host.onChoose = [weak](const EmojiItem& item) {
        if (auto self = weak.lock())
            self->insert(item, self->lastExternalPID_);
    };
    host.onClose = [] {};
    host.stopDocking();
    host.setShowingPermissionUI(true);

    MainPanelWindow* panel = host.ensurePanel();
    if (!panel)
        return;
    GuidePanelContent content;
    content.page = page;
    content.onOpenSettings = [] {};
    content.onOpenControlSettings = [] {};
    const auto startFlow = [weak] {
        auto self = weak.lock();
        if (self && self->permissionFlowEntries_)
            self->permissionFlowEntries_->startFromOnboarding();
    };
    content.onOpenListenPane = startFlow;
    content.onOpenControlPane = startFlow;
    content.onTrySearch = [weak] {
        if (auto self = weak.lock())
            self->openPicker(0, false, false);
    };
    content.onFinish = [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        if (self->isLibraryOnly())
            self->openPicker(0, false, false);
        else
            self->panelController_->close();
    };
    panel->setContent(std::move(content));
    panel->setLevel(MainPanelWindow::Level::Normal);
    panel->setResizable(false);
    panel->setMinimumContentSize(guideSize);
    panel->setContentSize(guideSize);
    panel->center();
    host.presentMain(true);
}

void AppDelegate::showPermissionHelp()
{
    showPermissionGuide(PermissionFlowEntries::GuidePage::Welcome);
}

Updater* AppDelegate::updater()
{
    if (!updaterRead_) {
        updaterRead_ = true;
        Updater::Environment environment;
        environment.offerWindow = updateOfferWindow_;
        environment.workspace = &platform_->workspace();
        const Bundle& bundle = infoBundle_ ? *infoBundle_ : Bundle::main();
        updater_ = Updater::make(Updater::infoOf(bundle), std::move(environment));
    }
    return updater_.get();
}

void AppDelegate::checkForUpdates()
{
    if (Updater* check = updater())
        check->checkForUpdates();
}

} // namespace pictokey
