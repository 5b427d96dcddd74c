#include "UI/Guide/PermissionDoneView.h"

#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "Support/QStringPrinter.h"
#include "UI/Guide/ConfettiView.h"
#include "UI/Guide/GuideTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;

namespace {

class PermissionDoneViewTest : public ::testing::Test {
protected:
    PermissionDoneViewTest() { L10n::configure(u"zh-Hant"_s, Bundle::main()); }

    std::unique_ptr<PermissionDoneView> makeCard()
    {
        auto card = std::make_unique<PermissionDoneView>(
            *status, world.queue, [this] { ++practices; }, [this] { ++closes; });
        card->show();
        QApplication::processEvents();
        return card;
    }

    static QString title(const QWidget& card)
    {
        for (const auto* label : card.findChildren<QLabel*>(u"title"_s))
            if (label->isVisibleTo(&card))
                return label->text();
        return {};
    }

    GuideStatus world;
    std::unique_ptr<ShortcutStatus> status = world.make(true, true, true, false);
    int practices = 0;
    int closes = 0;
};

} // namespace

TEST_F(PermissionDoneViewTest, NotReadyShowsTheKeyboardAndNoConfettiThenTurnsAllSetAndThrowsIt)
{
    auto card = makeCard();
    EXPECT_FALSE(card->allSet());
    EXPECT_EQ(title(*card), u"背景快捷鍵尚未就緒"_s);
    EXPECT_NE(card->findChild<QLabel*>(u"keyboard"_s), nullptr);
    EXPECT_EQ(card->closeButton()->text(), u"關閉"_s);
    EXPECT_EQ(card->confetti(), nullptr);
    QTest::mouseClick(card->closeButton(), Qt::LeftButton);
    EXPECT_EQ(closes, 1);

    world.queue.advance(5.0);
    status->setKeyboardReady(true);
    QApplication::processEvents();
    EXPECT_TRUE(card->allSet());
    EXPECT_EQ(title(*card), u"設定完成，快捷鍵已啟用"_s);
    EXPECT_EQ(card->closeButton()->text(), u"完成"_s);
    ASSERT_NE(card->confetti(), nullptr);
    EXPECT_TRUE(card->confetti()->isVisible());
    EXPECT_NEAR(card->confetti()->elapsed(), 0, 1e-9); // from the moment it turned all set
    world.queue.advance(2.5);
    EXPECT_FALSE(card->confetti()->isVisible());
}

TEST_F(PermissionDoneViewTest, ReturnAndAClickThroughTheConfettiPressTryIt)
{
    status->setKeyboardReady(true);
    auto card = makeCard();
    ASSERT_NE(card->confetti(), nullptr);
    EXPECT_TRUE(card->practiceButton()->isDefault());
    QTest::keyClick(card.get(), Qt::Key_Return);
    EXPECT_EQ(practices, 1);

    QPushButton* practice = card->practiceButton();
    const QPoint inCard = practice->mapTo(card.get(), practice->rect().center());
    ASSERT_TRUE(card->confetti()->geometry().contains(inCard));
    QTest::mouseClick(card->windowHandle(), Qt::LeftButton, Qt::NoModifier, inCard);
    EXPECT_EQ(practices, 2);
    EXPECT_EQ(closes, 0);
}
