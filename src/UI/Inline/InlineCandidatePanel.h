#pragma once
#include "App/Shell/InlinePanel.h"
#include "UI/Inline/InlinePickerView.h"
#include "UI/Inline/InlinePickerViewModel.h"

#include <QWidget>

namespace pictokey {

class AppLocalization;
class InlineCandidateSurface;
class ShortcutStatus;

// The floating window of the candidate panel: a tool-tip window that stays on
// top and never takes focus, holding the candidate list on its surface.
// Screen coordinates arrive with the origin at the bottom-left of the primary
// screen and are turned into Qt's here.
class InlineCandidatePanel final : public QWidget, public InlinePanel {
    Q_OBJECT
public:
    // `translucent`: a compositor runs, so the surface may let the desktop show through.
    InlineCandidatePanel(ShortcutStatus* shortcutStatus, AppLocalization* localization, bool translucent);
    ~InlineCandidatePanel() override;

    void setContent(const Content& content) override;
    double fittingHeight() const override;
    void resize(Size size) override;
    void move(Point origin) override;
    void orderFrontRegardless() override;
    void orderOut() override;
    bool isVisible() const override { return QWidget::isVisible(); }

    InlinePickerViewModel& model() { return model_; }
    InlinePickerView* view() const { return view_; }
    InlineCandidateSurface* surface() const { return surface_; }

    // A bottom-left screen origin and a height to a top-left Qt position, against the primary screen.
    static QPoint qtPosition(Point origin, double height, const QRect& primaryGeometry);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    InlinePickerViewModel model_;
    InlinePickerView* view_;
    InlineCandidateSurface* surface_;
};

} // namespace pictokey
