#pragma once
#include <QColor>
#include <QList>
#include <QWidget>
#include <cstdint>

#include "Foundation/MainQueue.h"

class QPainter;

namespace pictokey {

// A one-shot burst of confetti over a card: thrown up from the middle, falling, spinning and
// fading out by 2.4 s; hidden at 2.5 s. Takes no mouse events, so clicks reach the card.
// Frames come from a repeating main-queue timer reading the queue's clock.
class ConfettiView : public QWidget {
    Q_OBJECT
public:
    struct Piece {
        double x = 0;    // start, as a fraction of the width
        double vx = 0;   // widths per second
        double vy = 0;   // heights per second; negative is up
        double spin = 0; // radians per second
        double size = 0; // pixels
        QColor color;
        bool round = false; // a disc, else a strip
    };

    static constexpr double drawEnd = 2.4;
    static constexpr double hideAt = 2.5;
    static constexpr double frameInterval = 1.0 / 60.0;

    ConfettiView(MainQueue& queue, int seed, int count, QWidget* parent = nullptr);
    ~ConfettiView() override;

    // The same burst for the same seed: SplitMix64 from seed + γ, γ added before each draw.
    static QList<Piece> pieces(uint64_t seed, int count);
    // The unit values [0, 0.9999] of the first `count` draws.
    static QList<double> unitDraws(uint64_t seed, int count);
    static QList<QColor> colors();
    static double opacityAt(double seconds);
    // Draws the frame at `seconds` after the start into `size`; answers the pieces drawn.
    static int paintFrame(QPainter& painter, const QSizeF& size, const QList<Piece>& pieces, double seconds);

    bool running() const { return running_; }
    // Seconds since the burst started, on the queue's clock.
    double elapsed() const;
    // What the last paint drew.
    int lastPiecesDrawn() const { return lastDrawn_; }
    double lastOpacity() const { return lastOpacity_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void stop();

    MainQueue& queue_;
    QList<Piece> pieces_;
    double start_ = 0;
    bool started_ = false;
    bool running_ = true;
    int lastDrawn_ = 0;
    double lastOpacity_ = 0;
    TimerHandle frames_;
    TimerHandle ending_;
};

} // namespace pictokey
