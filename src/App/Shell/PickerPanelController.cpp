#include "App/Shell/PickerPanelController.h"

namespace pictokey {

PickerPanelController::PickerPanelController(InlinePanelFactory makeInlinePanel)
    : makeInlinePanel_(std::move(makeInlinePanel))
{ }

InlinePanel* PickerPanelController::ensureInlinePanel()
{
    if (!inlinePanel_ && makeInlinePanel_)
        inlinePanel_ = makeInlinePanel_();
    return inlinePanel_.get();
}

void PickerPanelController::close()
{
    // The main panel (library window, settings, permission guide) comes with the window issues;
    // closing already advances the revision so that late presentations see they are stale.
    if (surface_ && mainPanelVisible_)
        surface_->hide();
    mainPanelVisible_ = false;
    placeholderPage_.clear();
    ++presentationRevision_;
    if (onVisibilityChange)
        onVisibilityChange(false);
    if (onClose)
        onClose();
}

void PickerPanelController::showPlaceholderPage(const QString& name, bool centred)
{
    placeholderPage_ = name;
    placeholderCentred_ = centred;
    ++presentationRevision_;
    if (surface_)
        surface_->showPlaceholder(name, centred);
    const bool wasVisible = mainPanelVisible_;
    mainPanelVisible_ = true;
    if (!wasVisible && onVisibilityChange)
        onVisibilityChange(true);
}

} // namespace pictokey
