// Pictures of the guide's cards for people to look at (never compared), in both languages,
// and a walk over the English ones for Chinese text left untranslated.
#include "App/Shell/PermissionFlowTestSupport.h"
#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "Foundation/KeyValueStore.h"
#include "Platform/Sim/SimTestFixture.h"
#include "UI/Guide/PermissionDoneView.h"
#include "UI/Guide/PermissionOnboardingView.h"
#include "UI/Guide/PermissionStepView.h"
#include "UI/Common/PaletteCheck.h"
#include "UI/Shell/QtApplicationControl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

const QRegularExpression cjk(uR"([\p{Han}\p{Hiragana}\p{Katakana}\p{Hangul}\x{3000}-\x{303F}\x{FF00}-\x{FF60}])"_s);

QString screenshotFolder()
{
    const QString folder = QDir::current().absoluteFilePath(u"screenshots"_s);
    QDir().mkpath(folder);
    return folder;
}

// Every text a person reads or hears on the shown part of the widget.
QStringList visibleTexts(const QWidget& root)
{
    QStringList texts;
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&root))
            continue;
        texts << widget->toolTip() << widget->accessibleName();
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            texts << label->text();
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            texts << button->text();
    }
    texts.removeAll(QString());
    return texts;
}

class GuideScreensTest : public ::testing::Test {
protected:
    // The program's own icon, as the program sets it.
    GuideScreensTest() { QApplication::setWindowIcon(QIcon(u":/bundle/icons/pictokey.svg"_s)); }
    ~GuideScreensTest() override
    {
        QApplication::setWindowIcon(QIcon());
        L10n::configure(u"zh-Hant"_s, Bundle::main());
    }

    std::unique_ptr<ShortcutStatus> makeStatus(bool control, bool listen, bool ready)
    {
        world.sim.accessibility().setTrusted(control);
        world.sim.keyboard().setListenEventAccess(listen);
        auto status = std::make_unique<ShortcutStatus>(simStatusEnvironment(world));
        status->setRequiresInputMonitoring(true);
        status->setKeyboardReady(ready);
        return status;
    }

    void save(QWidget& widget, const QString& name, const QString& language)
    {
        widget.show();
        QApplication::processEvents();
        widget.adjustSize();
        QApplication::processEvents();
        EXPECT_TRUE(widget.grab().save(u"%1/guide-%2-%3.png"_s.arg(screenshotFolder(), language, name)));
        if (language == u"en"_s) {
            for (const QString& text : visibleTexts(widget))
                EXPECT_FALSE(text.contains(cjk)) << name.toStdString() << ": " << text.toStdString();
        }
    }

    SimWorld world;
    MemoryKeyValueStore defaults;
};

} // namespace

TEST_F(GuideScreensTest, EveryPageAndCardIsSavedForPeopleInBothLanguages)
{
    struct Readiness {
        const char* name;
        bool control, listen, ready;
    };
    const Readiness situations[] = {
        {"missing", true, false, false}, {"starting", true, true, false}, {"allset", true, true, true}};
    const std::pair<PermissionOnboardingView::Page, const char*> pages[] = {
        {PermissionOnboardingView::Page::Welcome, "welcome"},
        {PermissionOnboardingView::Page::Permissions, "permissions"},
        {PermissionOnboardingView::Page::Ready, "ready"}};

    for (const QString& language : {u"zh-Hant"_s, u"en"_s}) {
        L10n::configure(language, Bundle::main());
        for (const Readiness& situation : situations) {
            auto status = makeStatus(situation.control, situation.listen, situation.ready);
            for (const auto& [page, pageName] : pages) {
                PermissionOnboardingView view(*status, page, {}, GuideKit::repeating(world.queue, 1.0));
                save(view,
                     u"onboarding-%1-%2"_s.arg(QString::fromLatin1(pageName), QString::fromLatin1(situation.name)),
                     language);
            }
        }

        {
            auto status = makeStatus(false, false, false);
            world.sim.accessibility().setEnableCommand(
                u"gsettings set org.gnome.desktop.interface toolkit-accessibility true"_s);
            PermissionFlow::Environment env;
            env.status = status.get();
            env.platform = world.platform;
            env.mainQueue = &world.queue;
            env.defaults = &defaults;
            env.background = [](std::function<void()> work) { work(); };
            env.ownPid = SimDesktop::ownPid;
            PermissionFlow flow(std::move(env));
            flow.begin();
            PermissionStepView::Environment cardEnv;
            cardEnv.pasteboard = &world.sim.pasteboard();
            cardEnv.queue = &world.queue;
            cardEnv.reduceMotion = true;
            PermissionStepView card(
                flow, L10n::tr(u"返回設定"_s), [] {}, cardEnv);
            save(card, u"step-instructing"_s, language);
            world.sim.accessibility().setTrusted(true);
            world.queue.advance(PermissionFlow::pollInterval);
            world.queue.runUntilIdle();
            save(card, u"step-celebrating"_s, language);
            // On to Input Monitoring, which has no command: the card says what the X server lacks.
            world.sim.keyboard().setListenEventAccess(false);
            world.queue.advance(PermissionFlow::advanceDelay);
            world.queue.runUntilIdle();
            save(card, u"step-listen"_s, language);
            flow.end();
            world.sim.accessibility().setTrusted(false);
        }

        {
            // The change from the instructions to the celebration, half-way, and the next step coming in.
            auto status = makeStatus(false, false, false);
            PermissionFlow::Environment env;
            env.status = status.get();
            env.platform = world.platform;
            env.mainQueue = &world.queue;
            env.defaults = &defaults;
            env.background = [](std::function<void()> work) { work(); };
            env.ownPid = SimDesktop::ownPid;
            PermissionFlow flow(std::move(env));
            flow.begin();
            PermissionStepView::Environment cardEnv;
            cardEnv.pasteboard = &world.sim.pasteboard();
            cardEnv.queue = &world.queue;
            PermissionStepView card(
                flow, L10n::tr(u"返回設定"_s), [] {}, cardEnv);
            card.show();
            QApplication::processEvents();
            world.sim.accessibility().setTrusted(true);
            world.queue.advance(PermissionFlow::pollInterval);
            ASSERT_TRUE(card.transition());
            world.queue.advance(0.08);
            EXPECT_TRUE(
                card.grab().save(u"%1/guide-%2-step-celebration-coming-in.png"_s.arg(screenshotFolder(), language)));
            world.queue.advance(PermissionFlow::advanceDelay - 0.08);
            world.queue.advance(0.1);
            if (card.transition()) {
                EXPECT_TRUE(
                    card.grab().save(u"%1/guide-%2-step-next-coming-in.png"_s.arg(screenshotFolder(), language)));
            }
            world.queue.advance(1.0);
            flow.end();
            world.sim.accessibility().setTrusted(false);
        }

        {
            auto status = makeStatus(true, true, true);
            PermissionDoneView card(
                *status, world.queue, [] {}, [] {});
            card.show();
            QApplication::processEvents();
            world.queue.advance(0.8);
            save(card, u"done-0.8s"_s, language);
        }
    }
}

TEST_F(GuideScreensTest, EveryGuideViewTakesTheColoursOfAnAppearanceChosenWhileItIsOpen)
{
    L10n::configure(u"zh-Hant"_s, Bundle::main());
    const QPalette before = QApplication::palette();
    const QPalette light = QtApplicationControl::lightPalette();
    const QPalette dark = QtApplicationControl::darkPalette();
    auto check = [&](QWidget& view, const char* name) {
        view.show();
        QApplication::processEvents();
        QApplication::setPalette(dark);
        QApplication::processEvents();
        const QStringList stale = staleColours(view, light);
        EXPECT_TRUE(stale.isEmpty()) << name << ":\n" << stale.join(u'\n').toStdString();
        EXPECT_TRUE(
            view.grab().save(u"%1/guide-zh-Hant-%2-dark.png"_s.arg(screenshotFolder(), QString::fromLatin1(name))));
        QApplication::setPalette(light);
    };
    QApplication::setPalette(light);
    auto status = makeStatus(true, false, false);
    for (const auto& [page, name] : {std::pair(PermissionOnboardingView::Page::Welcome, "onboarding-welcome"),
                                     std::pair(PermissionOnboardingView::Page::Permissions, "onboarding-permissions"),
                                     std::pair(PermissionOnboardingView::Page::Ready, "onboarding-ready")}) {
        PermissionOnboardingView view(*status, page, {}, GuideKit::repeating(world.queue, 1.0));
        check(view, name);
    }
    {
        world.sim.accessibility().setTrusted(false);
        world.sim.accessibility().setEnableCommand(
            u"gsettings set org.gnome.desktop.interface toolkit-accessibility true"_s);
        auto flowStatus = makeStatus(false, false, false);
        PermissionFlow::Environment env;
        env.status = flowStatus.get();
        env.platform = world.platform;
        env.mainQueue = &world.queue;
        env.defaults = &defaults;
        env.background = [](std::function<void()> work) { work(); };
        env.ownPid = SimDesktop::ownPid;
        PermissionFlow flow(std::move(env));
        flow.begin();
        PermissionStepView::Environment cardEnv;
        cardEnv.pasteboard = &world.sim.pasteboard();
        cardEnv.queue = &world.queue;
        cardEnv.reduceMotion = true;
        PermissionStepView card(
            flow, L10n::tr(u"返回設定"_s), [] {}, cardEnv);
        check(card, "step");
        flow.end();
    }
    {
        auto ready = makeStatus(true, true, true);
        PermissionDoneView card(
            *ready, world.queue, [] {}, [] {});
        check(card, "done");
    }
    QApplication::setPalette(before);
}

} // namespace pictokey::testing
