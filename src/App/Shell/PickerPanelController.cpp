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
    mainPanelVisible_ = false;
    ++presentationRevision_;
    if (onVisibilityChange)
        onVisibilityChange(false);
    if (onClose)
        onClose();
}

} // namespace pictokey
