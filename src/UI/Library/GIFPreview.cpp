#include "UI/Library/GIFPreview.h"

#include "UI/Common/Style.h"
#include "UI/Common/Symbols.h"

#include <QMovie>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace pictokey {

GIFPreview::GIFPreview(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void GIFPreview::setFile(const std::optional<QString>& path)
{
    if (loaded_ && path == path_)
        return;
    loaded_ = true;
    path_ = path;
    if (movie_)
        movie_->deleteLater();
    movie_ = nullptr;
    if (path_) {
        auto* movie = new QMovie(*path_, QByteArray(), this);
        if (movie->isValid()) {
            movie_ = movie;
            connect(movie, &QMovie::frameChanged, this, qOverload<>(&QWidget::update));
            movie->start();
        } else {
            delete movie;
        }
    }
    update();
}

void GIFPreview::paintPicture(QPainter& painter, const QRectF& area, const QPixmap& picture)
{
    if (picture.isNull()) {
        const int edge = static_cast<int>(qMin(28.0, qMin(area.width(), area.height())));
        Symbols::draw(painter, area, u"photo"_s, edge, Style::color(Style::Role::Quaternary));
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF size = picture.deviceIndependentSize();
    size.scale(area.size(), Qt::KeepAspectRatio);
    const QRectF target(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(),
                        size.height());
    painter.drawPixmap(target, picture, picture.rect());
    painter.restore();
}

void GIFPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintPicture(painter, rect(), movie_ ? movie_->currentPixmap() : QPixmap());
}

} // namespace pictokey
