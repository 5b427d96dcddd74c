#include "UI/Library/GIFPreview.h"

#include "Data/LibraryStore.h"
#include "Foundation/Files.h"
#include "UI/Common/Style.h"
#include "UI/Common/Symbols.h"

#include <QBuffer>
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
        if (QMovie* movie = openMovie(*path_, this)) {
            movie_ = movie;
            connect(movie, &QMovie::frameChanged, this, qOverload<>(&QWidget::update));
            movie->start();
        }
    }
    update();
}

QMovie* GIFPreview::openMovie(const QString& path, QObject* parent)
{
    const Files::BoundedRead read = Files::readBounded(path, LibraryStore::gifByteLimit);
    if (!read.data)
        return nullptr;
    auto* movie = new QMovie(parent);
    auto* buffer = new QBuffer(movie);
    buffer->setData(*read.data);
    buffer->open(QIODevice::ReadOnly);
    movie->setDevice(buffer);
    if (!movie->isValid()) {
        delete movie;
        return nullptr;
    }
    return movie;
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
