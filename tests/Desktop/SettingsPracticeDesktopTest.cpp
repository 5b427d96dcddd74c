// The settings page's practice card on the real desktop: the delegate runs its keyboard monitor in this
// process, the user types into the card's own field with XTest, and the card shows its own list (no inline
// panel opens in the program's own window) while the monitor's report of the trigger turns the line green.
#include <gtest/gtest.h>

#include "InlineDesktopSupport.h"
#include "Data/L10n.h"
#include "Foundation/Clock.h"
#include "UI/Inline/InlinePickerView.h"
#include "UI/Settings/ShortcutPracticeCard.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QVBoxLayout>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

class SettingsPracticeDesktopTest : public DesktopTest<>, protected RunningDelegate {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped())
            return;
        if (!onX11Desktop())
            GTEST_SKIP() << "needs the X11 platform";
        ASSERT_TRUE(user.ok());
        makeDelegate(platform);
        if (HasFatalFailure())
            return;
        status->setKeyboardReady(true);
    }

    void TearDown() override
    {
        window.reset();
        endDelegate();
    }

    // A window of this process holding the card, in front with its field focused.
    ShortcutPracticeCard* showCard()
    {
        window = std::make_unique<QWidget>();
        window->setWindowTitle(u"Pictokey practice"_s);
        auto* layout = new QVBoxLayout(window.get());
        MainQueue& queue = MainQueue::shared();
        auto* card =
            new ShortcutPracticeCard({&preferences, catalog.get(), status.get(), &queue.clock(), false}, queue);
        layout->addWidget(card);
        window->resize(520, 520);
        window->show();
        window->raise();
        window->activateWindow();
        auto x = XConnection::open();
        EXPECT_TRUE(x);
        const bool front = waitFor(
            [&] {
                if (QApplication::activeWindow() != window.get())
                    window->activateWindow();
                card->field()->setFocus();
                return card->field()->hasFocus() && x && x->activeWindowPid() == int32_t(::getpid());
            },
            5.0);
        EXPECT_TRUE(front) << "the practice window never became the active one";
        return card;
    }

    void screenshot(const QString& name)
    {
        const QString folder = QDir::current().absoluteFilePath(u"screenshots"_s);
        QDir().mkpath(folder);
        window->grab().save(folder + u"/settings-practice-"_s + name + u".png"_s);
    }

    std::unique_ptr<QWidget> window;
};

TEST_F(SettingsPracticeDesktopTest, TypingInTheCardShowsItsOwnListInsertsTheSecondMatchAndConfirmsTheMonitor)
{
    ShortcutPracticeCard* card = showCard();
    ASSERT_FALSE(HasFailure());
    PracticeCardModel& model = card->model();
    const auto waiting = model.detectionLine(MainQueue::shared().clock().uptime());
    EXPECT_EQ(waiting.symbol, u"keyboard"_s);

    user.typeText(u":smi"_s);
    // The field's own report, as the user typed it.
    ASSERT_TRUE(waitFor([&] { return card->field()->text() == u":smi"_s && model.text() == u":smi"_s; }, 5.0))
        << "field: " << card->field()->text().toStdString() << " card: " << model.text().toStdString();
    ASSERT_TRUE(waitFor([&] { return card->list()->isVisible(); }, 3.0));
    ASSERT_GE(model.matches().items.size(), 2);
    EXPECT_EQ(card->list()->rowWidgets().size(), model.matches().items.size());

    // The monitor noticed the trigger typed into the program's own window: the line turns green, and no
    // inline panel opened for it.
    ASSERT_TRUE(waitFor([&] { return status->triggerDetectedAt().has_value(); }, 3.0));
    ASSERT_TRUE(waitFor(
        [&] {
            return model.detectionLine(MainQueue::shared().clock().uptime()).colour
                == PracticeCardModel::LineColour::Green;
        },
        2.0));
    EXPECT_TRUE(waitFor([&] { return card->detectionLabel()->text().contains(u":"_s); }, 1.0));
    EXPECT_EQ(card->detectionLabel()->text(),
              L10n::tr(u"背景快捷鍵有收到你的 %@，在其他 App 打 %@ 也會跳出候選。"_s, u":"_s, u":"_s));
    pauseFor(0.5);
    EXPECT_TRUE(panel == nullptr || !panel->isVisible());
    screenshot(u"list"_s);

    const EmojiItem second = model.matches().items[1];
    user.pressKey(KeyCode::DownArrow, 0);
    ASSERT_TRUE(waitFor([&] { return model.selectedIndex() == 1; }, 3.0));
    user.pressKey(KeyCode::Return, 0);
    ASSERT_TRUE(waitFor([&] { return card->field()->text() == second.value; }, 3.0))
        << "field: " << card->field()->text().toStdString();
    EXPECT_EQ(model.text(), second.value);
    EXPECT_TRUE(waitFor([&] { return card->field()->cursorPosition() == second.value.size(); }, 2.0));
    EXPECT_FALSE(card->list()->isVisible());
    EXPECT_TRUE(panel == nullptr || !panel->isVisible());
    screenshot(u"inserted"_s);
}

} // namespace
} // namespace pictokey::testing
