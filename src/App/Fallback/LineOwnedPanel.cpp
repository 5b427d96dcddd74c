#include "App/Fallback/LineOwnedPanel.h"

#include "App/Fallback/LineOwnedPanelPlacement.h"
#include "Platform/Screens.h"

namespace pictokey {

InlinePanel::Content LineOwnedPanelModel::content() const
{
    InlinePanel::Content content;
    content.usesGlobalKeyboard = false;
    content.showsHeader = true;
    content.onClose = [close = closeCandidates] { close(); };
    if (!snapshot || snapshot->phase != LineOwnedComposition::Phase::Editing)
        return content;
    content.queryConcealed = concealsQuery;
    if (!concealsQuery)
        content.query = snapshot->query;
    content.selectedIndex = snapshot->selectedIndex;
    content.matches = displayMatches;
    content.onChoose = [shown = *snapshot, confirm = confirmCandidate](const EmojiItem& item) {
        for (const LineOwnedComposition::Candidate& candidate : shown.candidates) {
            if (candidate.id == item.id && candidate.value == item.value) {
                confirm(candidate, shown.epoch, shown.revision);
                return;
            }
        }
    };
    return content;
}

LineOwnedPanel::LineOwnedPanel(LineOwnedPanelModel& model, Factory makePanel, Screens& screens)
    : model_(model), makePanel_(std::move(makePanel)), screens_(screens)
{ }

LineOwnedPanel::~LineOwnedPanel() = default;

void LineOwnedPanel::show()
{
    if (!panel_ && makePanel_)
        panel_ = makePanel_();
    if (!panel_)
        return;
    const bool wasShown = panel_->isVisible();
    const double top = origin_.y + size_.height;
    panel_->setContent(model_.content());
    const Size size{InlinePanel::contentWidth, panel_->fittingHeight()};
    Point origin;
    if (wasShown) {
        // The screen the panel is on, not the one under its top-left corner: a panel taller than its screen's
        // area reaches past its top, and would move to the screen above at the next change of the list.
        const Rect area = LineOwnedPanelPlacement::visibleFrameOfPanel(Rect(origin_, size_), screens_.screens(),
                                                                       screens_.mainScreen());
        origin = LineOwnedPanelPlacement::keepingTop(origin_.x, top, size, area);
    } else {
        const Point pointer = screens_.mouseLocation();
        const Rect area = LineOwnedPanelPlacement::visibleFrame(pointer, screens_.screens(), screens_.mainScreen());
        origin = LineOwnedPanelPlacement::atPointer(pointer, size, area);
    }
    panel_->resize(size);
    panel_->move(origin);
    origin_ = origin;
    size_ = size;
    panel_->orderFrontRegardless();
}

void LineOwnedPanel::hide()
{
    if (panel_)
        panel_->orderOut();
}

bool LineOwnedPanel::isVisible() const
{
    return panel_ && panel_->isVisible();
}

} // namespace pictokey
