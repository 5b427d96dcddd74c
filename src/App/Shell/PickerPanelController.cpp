#include "App/Shell/PickerPanelController.h"

#include "Platform/Accessibility.h"
#include "Platform/Screens.h"

#include <algorithm>

namespace pictokey {

PickerPanelController::PickerPanelController(InlinePanelFactory makeInlinePanel, Environment environment)
    : makeInlinePanel_(std::move(makeInlinePanel)), environment_(std::move(environment)),
      queue_(environment_.mainQueue ? *environment_.mainQueue : MainQueue::shared())
{ }

PickerPanelController::~PickerPanelController()
{
    if (dockTimer_)
        dockTimer_->invalidate();
}

InlinePanel* PickerPanelController::ensureInlinePanel()
{
    if (!inlinePanel_ && makeInlinePanel_)
        inlinePanel_ = makeInlinePanel_();
    return inlinePanel_.get();
}

MainPanelWindow* PickerPanelController::ensurePanel()
{
    if (panel_ || !environment_.makeMainPanel)
        return panel_.get();
    panel_ = environment_.makeMainPanel();
    if (!panel_)
        return nullptr;
    panel_->setLevel(MainPanelWindow::Level::Floating);
    panel_->setResizable(true);
    panel_->setContentSize(initialSize);
    panel_->setCommands(commands_);
    std::weak_ptr<int> alive = alive_;
    panel_->onClosed = [this, alive] {
        if (!alive.expired())
            close();
    };
    return panel_.get();
}

void PickerPanelController::setCommands(QList<PanelCommand> commands)
{
    commands_ = std::move(commands);
    if (panel_)
        panel_->setCommands(commands_);
}

std::optional<AXElement> PickerPanelController::focusedElement(int32_t pid) const
{
    if (pid == 0 || !environment_.accessibility)
        return std::nullopt;
    const AXElement application = environment_.accessibility->application(pid);
    application.setMessagingTimeout(focusTimeout);
    const auto read = application.copyAttribute(AX::FocusedUIElement);
    if (!read.hasValue())
        return std::nullopt;
    auto element = read.value->toElement();
    if (!element || element->isNull())
        return std::nullopt;
    return element;
}

bool PickerPanelController::isMainPanelVisible() const
{
    return panel_ && panel_->isVisible();
}

void PickerPanelController::close()
{
    if (!mainPresentationActive_ && !isMainPanelVisible())
        return;
    stopDocking();
    ++presentationRevision_;
    if (panel_)
        panel_->orderOut();
    mainPresentationActive_ = false;
    isShowingPermissionUI_ = false;
    if (onVisibilityChange)
        onVisibilityChange(false);
    if (onClose)
        onClose();
    if (onPanelClosed)
        onPanelClosed();
}

void PickerPanelController::presentMain(bool activate)
{
    if (!panel_)
        return;
    ++presentationRevision_;
    mainPresentationActive_ = true;
    if (onVisibilityChange)
        onVisibilityChange(true);
    panel_->orderFront(activate);
    if (!activate)
        return;
    // Activation can lose against the window manager's own focus handling of the moment;
    // once more on the next turn, unless a newer presentation or a close came first.
    const int64_t revision = presentationRevision_;
    std::weak_ptr<int> alive = alive_;
    queue_.post([this, alive, revision] {
        if (alive.expired() || !panel_ || presentationRevision_ != revision || !mainPresentationActive_
            || !panel_->isVisible()) {
            return;
        }
        panel_->orderFront(true);
    });
}

std::optional<Rect> PickerPanelController::visibleFrameFor(Point point) const
{
    if (!environment_.screens)
        return std::nullopt;
    const QList<Screen> screens = environment_.screens->screens();
    for (const Screen& screen : screens) {
        if (screen.frame.contains(point))
            return screen.visibleFrame;
    }
    if (const auto main = environment_.screens->mainScreen())
        return main->visibleFrame;
    return std::nullopt;
}

void PickerPanelController::position(Point point)
{
    if (!panel_)
        return;
    const Rect visible = visibleFrameFor(point).value_or(Rect());
    const Size size = panel_->frame().size;
    double x = point.x - size.width / 2;
    double y = point.y - size.height - placementGap;
    if (y < visible.minY() + placementMargin)
        y = point.y + placementGap;
    // The upper bound is applied last, so it wins when the panel is larger than the room.
    x = std::max(x, visible.minX() + placementMargin);
    y = std::max(y, visible.minY() + placementMargin);
    x = std::min(x, visible.maxX() - size.width - placementMargin);
    y = std::min(y, visible.maxY() - size.height - placementMargin);
    panel_->setFrameOrigin({x, y});
}

void PickerPanelController::showPermissionCard(MainPanelContent card, bool centred)
{
    if (!panel_)
        return;
    isShowingPermissionUI_ = true;
    panel_->setContent(std::move(card));
    panel_->setMinimumContentSize(cardMinimumSize);
    panel_->setContentSize(panel_->fittingContentSize());
    const std::optional<Screen> main = environment_.screens ? environment_.screens->mainScreen() : std::nullopt;
    if (centred) {
        stopDocking();
        if (main) {
            const Rect visible = main->visibleFrame;
            const Size size = panel_->frame().size;
            panel_->setFrameOrigin({visible.midX() - size.width / 2, visible.midY() - size.height / 2 + doneCardLift});
        }
        presentMain(true);
        return;
    }
    panel_->setLevel(MainPanelWindow::Level::Floating);
    if (!dockedSettingsFrame_ && main)
        panel_->setFrameOrigin({main->visibleFrame.minX() + cardInset, main->visibleFrame.minY() + cardInset});
    startDocking();
    presentMain(false);
}

void PickerPanelController::startDocking()
{
    dockedSettingsFrame_.reset();
    // Nothing to dock beside: no timer.
    if (!environment_.settingsWindowFrame)
        return;
    updateDock();
    if (dockTimer_)
        return;
    std::weak_ptr<int> alive = alive_;
    dockTimer_ = queue_.scheduleRepeating(dockInterval, [this, alive] {
        if (!alive.expired())
            updateDock();
    });
}

void PickerPanelController::stopDocking()
{
    if (dockTimer_)
        dockTimer_->invalidate();
    dockTimer_.reset();
    dockedSettingsFrame_.reset();
}

void PickerPanelController::updateDock()
{
    if (!panel_ || !environment_.settingsWindowFrame)
        return;
    const std::optional<Rect> settings = environment_.settingsWindowFrame();
    if (!settings)
        return;
    if (dockedSettingsFrame_ && *dockedSettingsFrame_ == *settings)
        return;
    const bool animate = !dockedSettingsFrame_;
    dockedSettingsFrame_ = settings;

    std::optional<Rect> visible;
    if (environment_.screens) {
        for (const Screen& screen : environment_.screens->screens()) {
            if (screen.frame.intersects(*settings)) {
                visible = screen.visibleFrame;
                break;
            }
        }
        if (!visible) {
            if (const auto main = environment_.screens->mainScreen())
                visible = main->visibleFrame;
        }
    }
    if (!visible)
        return;
    const Rect frame = panel_->frame();
    const double w = frame.width();
    const double h = frame.height();
    const double titleBar = panel_->titleBarHeight();
    // The card's right edge 16 inside the window's, its top 52 below the title bar's height above
    // the window's bottom: it overlaps the lower right corner and hangs below it.
    double x = settings->maxX() - 16 - w;
    double y = settings->minY() + titleBar + 52 - h;
    x = std::max(x, visible->minX() + dockMargin);
    y = std::max(y, visible->minY() + dockMargin);
    x = std::min(x, visible->maxX() - w - dockMargin);
    y = std::min(y, visible->maxY() - h - dockMargin);
    panel_->setFrame(Rect(x, y, w, h), animate);
}

} // namespace pictokey
