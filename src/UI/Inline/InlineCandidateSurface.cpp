#include "UI/Inline/InlineCandidateSurface.h"

#include "UI/Common/Style.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace pictokey {

InlineCandidateSurface::InlineCandidateSurface(QWidget* content, bool translucent, QWidget* parent)
    : QWidget(parent), content_(content), translucent_(translucent)
{
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    resize(content->size());
}

QRegion InlineCandidateSurface::roundedRegion(const QSize& size)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), cornerRadius, cornerRadius);
    return QRegion(path.toFillPolygon().toPolygon());
}

void InlineCandidateSurface::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Over a compositor the popover material shows what lies behind; without one, an opaque surface.
    const QColor fill = translucent_ ? Style::windowBackground(0.92) : Style::windowBackground(1.0);
    painter.setPen(QPen(Style::color(Style::Role::Quaternary, 0.6), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
}

} // namespace pictokey
