#include "UI/Guide/ConfettiView.h"

#include "Foundation/Clock.h"

#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace pictokey {

namespace {

constexpr uint64_t goldenGamma = 0x9E3779B97F4A7C15ULL;

struct SplitMix64 {
    explicit SplitMix64(uint64_t seed) : state(seed + goldenGamma) { }
    uint64_t next()
    {
        state += goldenGamma;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() % 10000) / 10000.0; }
    uint64_t state;
};

} // namespace

ConfettiView::ConfettiView(MainQueue& queue, int seed, int count, QWidget* parent)
    : QWidget(parent), queue_(queue), pieces_(pieces(static_cast<uint64_t>(std::max(seed, 0)), std::max(count, 0)))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

ConfettiView::~ConfettiView()
{
    if (frames_)
        frames_->invalidate();
    if (ending_)
        ending_->invalidate();
}

QList<double> ConfettiView::unitDraws(uint64_t seed, int count)
{
    SplitMix64 generator(seed);
    QList<double> draws;
    for (int i = 0; i < count; ++i)
        draws << generator.unit();
    return draws;
}

QList<QColor> ConfettiView::colors()
{
    // pink, orange, yellow, green, mint, blue, purple
    return {QColor(255, 45, 85), QColor(255, 149, 0), QColor(255, 204, 0), QColor(52, 199, 89),
            QColor(0, 199, 190), QColor(0, 122, 255), QColor(175, 82, 222)};
}

QList<ConfettiView::Piece> ConfettiView::pieces(uint64_t seed, int count)
{
    const QList<QColor> palette = colors();
    SplitMix64 generator(seed);
    QList<Piece> list;
    list.reserve(std::max(count, 0));
    for (int i = 0; i < count; ++i) {
        Piece piece;
        piece.x = 0.2 + (0.8 - 0.2) * generator.unit();
        piece.vx = -0.35 + 0.7 * generator.unit();
        piece.vy = -1.15 + (-0.55 - (-1.15)) * generator.unit();
        piece.spin = -9 + 18 * generator.unit();
        piece.size = 4 + 4 * generator.unit();
        piece.color = palette[i % palette.size()];
        piece.round = i % 3 == 0;
        list << piece;
    }
    return list;
}

double ConfettiView::opacityAt(double seconds)
{
    return std::max(0.0, 1 - std::max(0.0, seconds - 1.5) / 0.9);
}

int ConfettiView::paintFrame(QPainter& painter, const QSizeF& size, const QList<Piece>& pieces, double seconds)
{
    // A nanosecond of slack: clock sums land a hair short of 2.4.
    if (seconds >= drawEnd - 1e-9)
        return 0;
    const double opacity = opacityAt(seconds);
    const double t = seconds;
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Piece& piece : pieces) {
        painter.save();
        painter.setOpacity(opacity);
        painter.translate((piece.x + piece.vx * t) * size.width(), (0.45 + piece.vy * t + 0.9 * t * t) * size.height());
        painter.rotate(piece.spin * t * 180.0 / M_PI);
        painter.setPen(Qt::NoPen);
        painter.setBrush(piece.color);
        if (piece.round)
            painter.drawEllipse(QRectF(-piece.size / 2, -piece.size / 2, piece.size, piece.size));
        else
            painter.drawRect(QRectF(-piece.size / 2, -piece.size / 4, piece.size, piece.size / 2));
        painter.restore();
    }
    return static_cast<int>(pieces.size());
}

double ConfettiView::elapsed() const
{
    return started_ ? queue_.clock().uptime() - start_ : 0;
}

void ConfettiView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (started_)
        return;
    started_ = true;
    start_ = queue_.clock().uptime();
    QPointer<ConfettiView> self(this);
    frames_ = queue_.scheduleRepeating(frameInterval, [self] {
        if (self)
            self->update();
    });
    ending_ = queue_.postAfter(hideAt, [self] {
        if (self)
            self->stop();
    });
}

void ConfettiView::stop()
{
    running_ = false;
    if (frames_)
        frames_->invalidate();
    hide();
}

void ConfettiView::paintEvent(QPaintEvent*)
{
    lastOpacity_ = opacityAt(elapsed());
    if (!running_) {
        lastDrawn_ = 0;
        return;
    }
    QPainter painter(this);
    lastDrawn_ = paintFrame(painter, size(), pieces_, elapsed());
}

} // namespace pictokey
