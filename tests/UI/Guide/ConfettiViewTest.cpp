#include "UI/Guide/ConfettiView.h"

#include "Foundation/Clock.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include "Support/QStringPrinter.h"

#include <gtest/gtest.h>

using namespace pictokey;

TEST(ConfettiViewTest, SeedSevenGivesTheKnownFirstPieces)
{
    const QList<double> draws = ConfettiView::unitDraws(7, 10);
    const double expected[] = {0.5804, 0.9346, 0.2203, 0.3674, 0.8305, 0.1798, 0.9182, 0.7985, 0.4425, 0.1083};
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(draws[i], expected[i], 1e-9) << i;
    // The state starts one gamma past the seed: plain SplitMix64 would begin elsewhere.
    EXPECT_NE(draws[0], 0.4487);

    const auto pieces = ConfettiView::pieces(7, 90);
    ASSERT_EQ(pieces.size(), 90);
    const auto& first = pieces[0];
    EXPECT_NEAR(first.x, 0.54824, 1e-9);
    EXPECT_NEAR(first.vx, 0.30422, 1e-9);
    EXPECT_NEAR(first.vy, -1.01782, 1e-9);
    EXPECT_NEAR(first.spin, -2.3868, 1e-9);
    EXPECT_NEAR(first.size, 7.322, 1e-9);
    EXPECT_TRUE(first.round);
    EXPECT_EQ(first.color, ConfettiView::colors()[0]); // pink
    EXPECT_FALSE(pieces[1].round);
    EXPECT_EQ(pieces[1].color, ConfettiView::colors()[1]); // orange

    for (int i = 0; i < 90; ++i) {
        EXPECT_EQ(pieces[i].round, i % 3 == 0);
        EXPECT_EQ(pieces[i].color, ConfettiView::colors()[i % 7]);
    }
    const auto again = ConfettiView::pieces(7, 90);
    for (int i = 0; i < 90; ++i)
        EXPECT_EQ(again[i].x, pieces[i].x);
    EXPECT_TRUE(ConfettiView::pieces(7, 0).isEmpty());
}

TEST(ConfettiViewTest, FadesFromOneAndAHalfSecondsAndDrawsNothingFromTwoPointFour)
{
    EXPECT_DOUBLE_EQ(ConfettiView::opacityAt(1.0), 1.0);
    EXPECT_DOUBLE_EQ(ConfettiView::opacityAt(2.0), 1 - 0.5 / 0.9);
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const auto pieces = ConfettiView::pieces(7, 90);
    EXPECT_EQ(ConfettiView::paintFrame(painter, image.size(), pieces, 2.0), 90);
    EXPECT_EQ(ConfettiView::paintFrame(painter, image.size(), pieces, 2.4), 0);
}

TEST(ConfettiViewTest, OnVirtualTimeItDrawsUntilTwoPointFourAndHidesAtTwoPointFive)
{
    ManualClock clock;
    VirtualMainQueue queue(clock);
    QWidget card;
    card.resize(360, 300);
    auto* confetti = new ConfettiView(queue, 7, 90, &card);
    confetti->resize(card.size());
    EXPECT_TRUE(confetti->testAttribute(Qt::WA_TransparentForMouseEvents));
    card.show();
    QApplication::processEvents();

    queue.advance(2.0);
    confetti->repaint();
    EXPECT_EQ(confetti->lastPiecesDrawn(), 90);
    EXPECT_NEAR(confetti->lastOpacity(), 1 - 0.5 / 0.9, 1e-6);

    queue.advance(0.4);
    confetti->repaint();
    EXPECT_EQ(confetti->lastPiecesDrawn(), 0);
    EXPECT_TRUE(confetti->isVisible());

    queue.advance(0.1);
    EXPECT_FALSE(confetti->running());
    EXPECT_FALSE(confetti->isVisible());
}
