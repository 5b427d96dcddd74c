#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include <QMovie>
class QPainter;

namespace pictokey {

// One of the user's GIFs, animated and scaled to fit. Setting the same file again keeps the
// running animation; a file that cannot be read shows an empty area with a faint photo symbol.
class GIFPreview : public QWidget {
    Q_OBJECT
public:
    explicit GIFPreview(QWidget* parent = nullptr);
    // The file, as the library locates it (none when its stored name is not one it made).
    void setFile(const std::optional<QString>& path);
    const std::optional<QString>& file() const { return path_; }
    QMovie* movie() const { return movie_; }

    // The GIF file as a movie over a buffer it owns: the file is read whole, bounded and without
    // waiting on a special file (a FIFO in the media folder), never opened by the movie itself.
    // None when it cannot be read or holds no animation the movie can play.
    static QMovie* openMovie(const QString& path, QObject* parent);

    // A picture scaled to fit and centred, or the faint photo symbol when there is none.
    static void paintPicture(QPainter& painter, const QRectF& area, const QPixmap& picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QString> path_;
    bool loaded_ = false;
    QPointer<QMovie> movie_;
};

} // namespace pictokey
