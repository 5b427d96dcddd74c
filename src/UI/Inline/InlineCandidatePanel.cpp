#include "UI/Inline/InlineCandidatePanel.h"

#include "UI/Inline/InlineCandidateSurface.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>

namespace pictokey {

InlineCandidatePanel::InlineCandidatePanel(ShortcutStatus* shortcutStatus, AppLocalization* localization,
                                           bool translucent)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      model_(shortcutStatus, localization)
{
    // Showing it must never take the focus from the field the user types into.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Pictokey candidates"));
    if (translucent)
        setAttribute(Qt::WA_TranslucentBackground);
    view_ = new InlinePickerView(&model_);
    surface_ = new InlineCandidateSurface(view_, translucent, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(surface_);
}

InlineCandidatePanel::~InlineCandidatePanel() = default;

void InlineCandidatePanel::setContent(const Content& content)
{
    model_.setContent(content);
}

double InlineCandidatePanel::fittingHeight() const
{
    return model_.fittingHeight();
}

void InlineCandidatePanel::resize(Size size)
{
    setFixedSize(int(std::lround(size.width)), int(std::lround(size.height)));
}

QPoint InlineCandidatePanel::qtPosition(Point origin, double height, const QRect& primaryGeometry)
{
    const double top = primaryGeometry.y() + primaryGeometry.height() - (origin.y + height);
    return QPoint(int(std::lround(origin.x + primaryGeometry.x())), int(std::lround(top)));
}

void InlineCandidatePanel::move(Point origin)
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QRect geometry = primary ? primary->geometry() : QRect();
    QWidget::move(qtPosition(origin, height(), geometry));
}

void InlineCandidatePanel::orderFrontRegardless()
{
    show();
    raise();
}

void InlineCandidatePanel::orderOut()
{
    hide();
}

void InlineCandidatePanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!surface_->isTranslucent())
        setMask(InlineCandidateSurface::roundedRegion(size()));
}

} // namespace pictokey
