// The step card over the real flow on the simulated desktop and the virtual clock.
#include "UI/Guide/PermissionStepView.h"

#include "App/Shell/PermissionFlowTestSupport.h"
#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "Foundation/KeyValueStore.h"
#include "Platform/Sim/SimTestFixture.h"
#include "Support/QStringPrinter.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

using Step = PermissionFlow::Step;
using Access = SimAccessibility::EnableOutcome;

class PermissionStepViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        L10n::configure(u"zh-Hant"_s, Bundle::main());
        flow.reset(); // a case that starts over drops the old flow before its status
        status.reset();
        world.sim.accessibility().setTrusted(false);
        world.sim.keyboard().setListenEventAccess(false);
        world.sim.accessibility().setEnableCommand(
            u"gsettings set org.gnome.desktop.interface toolkit-accessibility true"_s);
        auto platform = world.platform;
        ShortcutStatus::Environment statusEnv = simStatusEnvironment(world);
        statusEnv.reader =
            std::make_shared<PermissionQueryReader>([platform] { return LivePermission::listenAccess(*platform); },
                                                    [this, platform] {
                                                        ++reads;
                                                        return LivePermission::controlAccess(*platform);
                                                    });
        status = std::make_unique<ShortcutStatus>(std::move(statusEnv));
        flow = std::make_unique<PermissionFlow>(simFlowEnvironment(world, *status, defaults));
    }

    std::unique_ptr<PermissionStepView> makeCard()
    {
        PermissionStepView::Environment env;
        env.pasteboard = &world.sim.pasteboard();
        env.queue = &world.queue;
        auto card = std::make_unique<PermissionStepView>(
            *flow, u"返回設定"_s, [this] { ++backs; }, env);
        card->show();
        QApplication::processEvents();
        return card;
    }

    static QString text(const QWidget& root, const QString& name)
    {
        for (const auto* label : root.findChildren<QLabel*>(name))
            if (label->isVisibleTo(&root))
                return label->text();
        return {};
    }
    static QList<QWidget*> shown(const QWidget& root, const QString& name)
    {
        QList<QWidget*> found;
        for (auto* widget : root.findChildren<QWidget*>(name))
            if (widget->isVisibleTo(&root))
                found << widget;
        return found;
    }

    void celebrateControl()
    {
        world.sim.accessibility().setTrusted(true);
        world.queue.advance(PermissionFlow::pollInterval);
        world.queue.runUntilIdle();
        QApplication::processEvents();
    }

    SimWorld world;
    MemoryKeyValueStore defaults;
    std::unique_ptr<ShortcutStatus> status;
    std::unique_ptr<PermissionFlow> flow;
    int reads = 0;
    int backs = 0;
};

} // namespace

TEST_F(PermissionStepViewTest, HeaderDotsAndCelebrationLines)
{
    struct Case {
        const char* name;
        bool requiresInputMonitoring;
        int dots;
        QString celebrationDetail;
    };
    const Case cases[] = {
        {"control alone", false, 1, u"正在檢查背景快捷鍵…"_s},
        {"control, then listen", true, 2, u"接下來請開啟輸入監控。"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        status->setRequiresInputMonitoring(c.requiresInputMonitoring);
        flow->begin();
        auto card = makeCard();
        EXPECT_EQ(shown(*card, u"dot"_s).size(), c.dots);
        EXPECT_EQ(shown(*card, u"connector"_s).size(), c.dots - 1);
        EXPECT_EQ(shown(*card, u"instruction"_s).size(), 1);
        if (c.requiresInputMonitoring) {
            EXPECT_FALSE(shown(*card, u"connector"_s).first()->property("green").toBool());
        }
        EXPECT_FALSE(shown(*card, u"dot"_s).first()->property("checkmark").toBool());

        celebrateControl();
        ASSERT_EQ(flow->step(), Step::Control); // not moved on yet
        EXPECT_EQ(shown(*card, u"celebration"_s).size(), 1);
        EXPECT_EQ(text(*card, u"celebrationTitle"_s), u"「輔助使用」已開啟"_s);
        EXPECT_EQ(text(*card, u"celebrationDetail"_s), c.celebrationDetail);
        EXPECT_TRUE(shown(*card, u"dot"_s).first()->property("checkmark").toBool());
        if (c.requiresInputMonitoring) {
            EXPECT_TRUE(shown(*card, u"connector"_s).first()->property("green").toBool());
        }
        EXPECT_FALSE(card->reopenButton()->isEnabled());
    }
}

TEST_F(PermissionStepViewTest, ListenCelebrationSaysTheShortcutIsBeingChecked)
{
    status->setRequiresInputMonitoring(true);
    world.sim.accessibility().setTrusted(true);
    status->refresh();
    world.queue.runUntilIdle();
    flow->begin();
    world.queue.runUntilIdle();
    ASSERT_EQ(flow->step(), Step::Listen);
    auto card = makeCard();
    world.sim.keyboard().setListenEventAccess(true);
    world.queue.advance(PermissionFlow::pollInterval);
    world.queue.runUntilIdle();
    EXPECT_EQ(text(*card, u"celebrationTitle"_s), u"「輸入監控」已開啟"_s);
    EXPECT_EQ(text(*card, u"celebrationDetail"_s), u"正在檢查背景快捷鍵…"_s);
    EXPECT_EQ(shown(*card, u"dot"_s).size(), 2);
}

TEST_F(PermissionStepViewTest, TwoQuickRecheckPressesMakeOneRecheckAndTheWarningKeepsTheHeight)
{
    flow->begin();
    auto card = makeCard();
    const int height = card->sizeHint().height();
    const int before = reads;
    QTest::mouseClick(card->recheckButton(), Qt::LeftButton);
    EXPECT_TRUE(flow->isRechecking());
    EXPECT_EQ(card->recheckButton()->text(), u"正在檢查…"_s);
    EXPECT_FALSE(card->recheckButton()->isEnabled());
    QTest::mouseClick(card->recheckButton(), Qt::LeftButton);
    world.queue.runUntilIdle();
    QApplication::processEvents();
    EXPECT_EQ(reads, before + 1);
    EXPECT_TRUE(flow->recheckFailed());
    EXPECT_EQ(card->recheckButton()->text(), u"重新檢查"_s);
    auto warnings = shown(*card, u"warning"_s);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first()->property("shown").toBool());
    EXPECT_EQ(card->sizeHint().height(), height);
}

TEST_F(PermissionStepViewTest, TheEnablingButtonClaimsNothingUntilTheStatusReportsTheGrant)
{
    struct Case {
        const char* name;
        Access outcome;
        bool failed;
    };
    for (const Case& c : {Case{"refused", Access::Refuses, true}, Case{"no effect", Access::AcceptsWithoutEffect, true},
                          Case{"trusted", Access::Trusts, false}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        world.sim.accessibility().setEnableOutcome(c.outcome);
        flow->begin();
        auto card = makeCard();
        const int height = card->sizeHint().height();
        EXPECT_EQ(card->reopenButton()->text(), u"嘗試開啟"_s);
        QTest::mouseClick(card->reopenButton(), Qt::LeftButton);
        EXPECT_FALSE(card->reopenAnswered()); // the answer comes on the main queue
        world.queue.runUntilIdle();
        QApplication::processEvents();
        EXPECT_TRUE(card->reopenAnswered());
        EXPECT_EQ(card->reopenFailed(), c.failed);
        const auto warning = shown(*card, u"warning"_s);
        ASSERT_EQ(warning.size(), 1);
        EXPECT_EQ(warning.first()->property("shown").toBool(), c.failed);
        if (c.failed) {
            EXPECT_EQ(static_cast<QLabel*>(warning.first())->text(), u"沒有自動完成，請照上方指令操作。"_s);
        }
        EXPECT_EQ(card->sizeHint().height(), height);
        // Even a switch that worked shows as done only once the flow has read it.
        EXPECT_EQ(shown(*card, u"celebration"_s).size(), 0);
        world.queue.advance(PermissionFlow::pollInterval);
        world.queue.runUntilIdle();
        EXPECT_EQ(shown(*card, u"celebration"_s).size(), c.failed ? 0 : 1);
    }
}

TEST_F(PermissionStepViewTest, TheCommandTileDragsTheCommandAsACopyOnceAPressAndCopiesIt)
{
    flow->begin();
    auto card = makeCard();
    ASSERT_EQ(shown(*card, u"commandTile"_s).size(), 1);
    EXPECT_EQ(text(*card, u"command"_s), *flow->manualCommand());
    DragSurface* surface = card->dragSurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->cursor().shape(), Qt::OpenHandCursor);
    std::vector<DragSurface::Request> drags;
    surface->start = [&](const DragSurface::Request& request, DragSurface&) { drags.push_back(request); };

    for (const Qt::KeyboardModifiers held :
         {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier),
          Qt::KeyboardModifiers(Qt::AltModifier)}) {
        drags.clear();
        QTest::mousePress(surface, Qt::LeftButton, held, QPoint(10, 10));
        for (int step = 1; step <= 5; ++step)
            QTest::mouseMove(surface, QPoint(10 + 4 * step, 10 - 2 * step));
        QTest::mouseRelease(surface, Qt::LeftButton, held, QPoint(30, 0));
        ASSERT_EQ(drags.size(), 1u);
        EXPECT_EQ(drags.front().text, *flow->manualCommand());
        EXPECT_EQ(drags.front().actions, Qt::DropActions(Qt::CopyAction));
        EXPECT_EQ(drags.front().defaultAction, Qt::CopyAction);
        QTest::mouseMove(surface, QPoint(40, 2)); // no press pending: nothing starts
        EXPECT_EQ(drags.size(), 1u);
    }

    auto* copy = card->findChild<QPushButton*>(u"copyCommand"_s);
    ASSERT_NE(copy, nullptr);
    QTest::mouseClick(copy, Qt::LeftButton);
    const auto written = world.sim.pasteboard().data(0, PasteboardType::String);
    ASSERT_TRUE(written);
    EXPECT_EQ(QString::fromUtf8(*written), *flow->manualCommand());
}

TEST_F(PermissionStepViewTest, TheCommandTileIsTallEnoughForTheWholeWrappedCommandInBothLanguages)
{
    flow->begin();
    for (const QString& language : {u"zh-Hant"_s, u"en"_s}) {
        L10n::configure(language, Bundle::main());
        auto card = makeCard();
        card->adjustSize();
        QApplication::processEvents();
        auto* command = card->findChild<QLabel*>(u"command"_s);
        ASSERT_NE(command, nullptr);
        // The command wraps over several lines at the card's width; none of them may be cut.
        const int needed = command->heightForWidth(command->width());
        EXPECT_GT(needed, 2 * QFontMetrics(command->font()).lineSpacing()) << language.toStdString();
        EXPECT_GE(command->height(), needed) << language.toStdString();
        const QWidget* tile = card->findChild<QWidget*>(u"commandTile"_s);
        ASSERT_NE(tile, nullptr);
        EXPECT_TRUE(tile->rect().contains(QRect(command->mapTo(tile, QPoint(0, 0)), QSize(command->width(), needed))))
            << language.toStdString();
    }
}

TEST_F(PermissionStepViewTest, WithoutACommandThereIsNoTileAndBackCallsTheAction)
{
    world.sim.accessibility().setEnableCommand(std::nullopt);
    flow->begin();
    auto card = makeCard();
    EXPECT_TRUE(shown(*card, u"commandTile"_s).isEmpty());
    auto* back = card->findChild<QPushButton*>(u"back"_s);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->toolTip(), u"返回設定"_s);
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(backs, 1);
}

TEST_F(PermissionStepViewTest, TheInputMonitoringStepSaysWhatIsMissingAndSpeaksOfACommandOnlyWhereOneIsShown)
{
    status->setRequiresInputMonitoring(true);
    flow->begin();
    auto card = makeCard();
    ASSERT_EQ(flow->step(), Step::Control);
    ASSERT_EQ(shown(*card, u"commandTile"_s).size(), 1);
    EXPECT_EQ(text(*card, u"instructionDetail"_s), L10n::tr(u"開啟右側開關後，按「重新檢查」。"_s));

    // On to Input Monitoring: no command exists for it, and the texts say that the X server lacks
    // the extensions rather than pointing at a command.
    world.sim.accessibility().setTrusted(true);
    world.queue.advance(PermissionFlow::pollInterval);
    world.queue.advance(PermissionFlow::advanceDelay);
    world.queue.runUntilIdle();
    QApplication::processEvents();
    ASSERT_EQ(flow->step(), Step::Listen);
    EXPECT_TRUE(shown(*card, u"commandTile"_s).isEmpty());
    const QString detail = text(*card, u"instructionDetail"_s);
    EXPECT_TRUE(detail.contains(u"RECORD"_s) && detail.contains(u"XTEST"_s)) << detail.toStdString();
    for (const QString& language : {u"zh-Hant"_s, u"en"_s}) {
        L10n::configure(language, Bundle::main());
        const PermissionStepModel::State state = PermissionStepModel::read(*flow);
        for (const QString& shownText :
             {PermissionStepModel::instructionDetail(state, false), PermissionStepModel::warning(state, false, false),
              PermissionStepModel::warning(state, false, true)}) {
            EXPECT_FALSE(shownText.contains(u"指令"_s)) << shownText.toStdString();
            EXPECT_FALSE(shownText.contains(u"command"_s, Qt::CaseInsensitive)) << shownText.toStdString();
            EXPECT_TRUE(shownText.contains(u"RECORD"_s)) << shownText.toStdString();
        }
    }
    L10n::configure(u"zh-Hant"_s, Bundle::main());
    QTest::mouseClick(card->recheckButton(), Qt::LeftButton);
    world.queue.runUntilIdle();
    QApplication::processEvents();
    const auto warning = shown(*card, u"warning"_s);
    ASSERT_EQ(warning.size(), 1);
    EXPECT_TRUE(warning.first()->property("shown").toBool());
    EXPECT_TRUE(static_cast<QLabel*>(warning.first())->text().contains(u"XTEST"_s));
}

TEST_F(PermissionStepViewTest, TheCelebrationComesInOnASpringTheCheckmarkBouncesAndTheNextStepFadesIn)
{
    status->setRequiresInputMonitoring(true);
    flow->begin();
    auto card = makeCard();
    EXPECT_FALSE(card->transition());

    celebrateControl();
    CardTransition* in = card->transition();
    ASSERT_TRUE(in);
    EXPECT_EQ(in->kind(), CardTransition::Kind::CelebrationIn);
    EXPECT_DOUBLE_EQ(in->duration(), CardTransition::springDuration);
    EXPECT_NEAR(in->celebrationScale(), 0.9, 0.01);
    world.queue.advance(0.15);
    EXPECT_GT(in->progress(), 0);
    EXPECT_LT(in->progress(), 1);
    EXPECT_GT(in->celebrationScale(), 0.9);
    ASSERT_TRUE(card->checkmark());
    EXPECT_GT(card->checkmark()->scale(), 1.05);
    world.queue.advance(CardTransition::springDuration);
    QApplication::processEvents();
    EXPECT_FALSE(card->transition());
    EXPECT_DOUBLE_EQ(card->checkmark()->scale(), 1.0);

    // The flow moves on: the celebration leaves and the next step's instructions come in in 0.25 s.
    world.queue.advance(PermissionFlow::advanceDelay - 0.15 - CardTransition::springDuration);
    QApplication::processEvents();
    ASSERT_EQ(flow->step(), Step::Listen);
    CardTransition* out = card->transition();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->kind(), CardTransition::Kind::CelebrationOut);
    EXPECT_DOUBLE_EQ(out->duration(), CardTransition::stepDuration);
    world.queue.advance(0.125);
    EXPECT_NEAR(out->incoming(), 0.5, 0.05); // eased: half-way at half the time
    world.queue.advance(0.2);
    QApplication::processEvents();
    EXPECT_FALSE(card->transition());
    EXPECT_EQ(shown(*card, u"instruction"_s).size(), 1);
}

TEST_F(PermissionStepViewTest, WithReducedMotionTheCardChangesAtOnceAndNothingBounces)
{
    flow->begin();
    PermissionStepView::Environment env;
    env.pasteboard = &world.sim.pasteboard();
    env.queue = &world.queue;
    env.reduceMotion = true;
    PermissionStepView card(
        *flow, u"返回設定"_s, [] {}, env);
    card.show();
    QApplication::processEvents();
    celebrateControl();
    EXPECT_FALSE(card.transition());
    EXPECT_EQ(shown(card, u"celebration"_s).size(), 1);
    ASSERT_TRUE(card.checkmark());
    world.queue.advance(0.15);
    EXPECT_DOUBLE_EQ(card.checkmark()->scale(), 1.0);
}

} // namespace pictokey::testing

namespace pictokey::testing {

TEST(UpArrowBadgeTest, BobsBetweenZeroAndMinusFourOverPointSevenSecondsAndStaysStillWithoutMotion)
{
    ManualClock clock;
    VirtualMainQueue queue(clock);
    UpArrowBadge moving(queue, false);
    UpArrowBadge still(queue, true);
    moving.show();
    still.show();
    QApplication::processEvents();
    const std::pair<double, double> frames[] = {{0.35, -2.0}, {0.35, -4.0}, {0.35, -2.0}, {0.35, 0.0}, {0.7, -4.0}};
    for (const auto& [step, offset] : frames) {
        queue.advance(step);
        EXPECT_NEAR(moving.offset(), offset, 1e-6) << clock.uptime();
        EXPECT_EQ(still.offset(), 0.0);
    }
    moving.hide();
    EXPECT_EQ(moving.offset(), 0.0); // no frames while hidden
}

} // namespace pictokey::testing
