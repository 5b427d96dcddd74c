#include "UI/Shell/QtApplicationControl.h"

#include "App/Shell/StatusMenu.h"
#include "Data/AppPreferences.h"
#include "Foundation/EnumText.h"
#include "UI/Shell/UpdateOfferDialog.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>
#include <gtest/gtest.h>

#include <iterator>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

AppAppearanceMode mode(const QString& text)
{
    return *enumFromString(allAppAppearanceModes, text);
}

TEST(QtApplicationControl, TheMenuHoldsTheItemsAndATextLineCannotBeChosen)
{
    QtApplicationControl control;
    int quits = 0;
    control.setStatusMenu({{u"鍵盤快捷鍵已就緒"_s, {}, {}, false},
                           {{}, {}, {}, true},
                           {u"結束 Pictokey"_s, [&] { ++quits; }, u"Ctrl+Q"_s, false}});
    const QList<QAction*> actions = control.statusMenu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->shortcut(), QKeySequence(u"Ctrl+Q"_s));
    actions[2]->trigger();
    EXPECT_EQ(quits, 1);
}

TEST(QtApplicationControl, TheTrayMenuMirrorsTheModel)
{
    QtApplicationControl control;
    QList<StatusMenuModel::Action> chosen;
    const StatusMenuModel model = StatusMenuModel::make(true, true, false, true, std::nullopt);
    control.setStatusMenu(model.menuItems([&](StatusMenuModel::Action action) { chosen.append(action); }));
    const QList<QAction*> actions = control.statusMenu()->actions();
    ASSERT_EQ(actions.size(), model.items.size());
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const StatusMenuModel::Item& item = model.items[i];
        EXPECT_EQ(actions[i]->isSeparator(), item.separator) << i;
        if (item.separator)
            continue;
        EXPECT_EQ(actions[i]->text(), item.title) << i;
        EXPECT_EQ(actions[i]->isEnabled(), item.enabled()) << i;
        EXPECT_EQ(actions[i]->shortcut(), QKeySequence(item.shortcut, QKeySequence::PortableText)) << i;
        if (item.enabled())
            actions[i]->trigger();
    }
    EXPECT_EQ(actions[1]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(actions.last()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(chosen.size(), 8); // eleven items less two separators and the status line
    EXPECT_EQ(chosen.last(), StatusMenuModel::Action::Quit);
}

// Each rebuild is a fresh menu; one that arrives while the menu is open waits until it closes,
// and of several such rebuilds the last one wins.
TEST(QtApplicationControl, ARebuildWhileTheMenuIsOpenTakesEffectAfterItCloses)
{
    QtApplicationControl control;
    control.setStatusMenu({{u"one"_s, [] {}, {}, false}});
    QPointer<QMenu> first = control.statusMenu();

    control.setStatusMenu({{u"two"_s, [] {}, {}, false}, {u"line"_s, {}, {}, false}});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "a closed menu is replaced at once";
    QPointer<QMenu> shown = control.statusMenu();
    ASSERT_EQ(shown->actions().size(), 2);

    shown->popup(QPoint(10, 10));
    ASSERT_TRUE(shown->isVisible());
    control.setStatusMenu({{u"three"_s, [] {}, {}, false}});
    control.setStatusMenu({{u"four"_s, [] {}, {}, false}});
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(control.statusMenu(), shown.data()) << "the open menu stays";
    EXPECT_EQ(shown->actions().size(), 2);
    EXPECT_EQ(shown->actions()[0]->text(), u"two"_s);

    shown->hide();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown.isNull());
    ASSERT_NE(control.statusMenu(), nullptr);
    ASSERT_EQ(control.statusMenu()->actions().size(), 1);
    EXPECT_EQ(control.statusMenu()->actions()[0]->text(), u"four"_s);
    EXPECT_EQ(control.pendingStatusMenu(), nullptr);
}

// The accessory policy keeps the program's own windows out of the taskbar through the desktop's
// hint: those on screen at the switch and those shown later. No window is hidden, re-shown or
// retyped (the update dialog stays a dialog), and the tray icon's window (it bypasses the
// window manager), tool windows and menus are left alone.
TEST(QtApplicationControl, TheTaskbarRuleHintsOnlyTheProgramsOwnWindowsAndKeepsTheirTypes)
{
    QList<std::pair<QWidget*, bool>> hints;
    QtApplicationControl control([&](QWidget* window, bool skip) { hints.append({window, skip}); });
    QWidget window;
    UpdateOfferDialog dialog;
    QWidget tool(nullptr, Qt::Tool);
    QWidget trayLike(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    QMenu menu;
    int hides = 0;
    struct HideCounter : QObject {
        int* hides;
        explicit HideCounter(int* count) : hides(count) { }
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Hide)
                ++*hides;
            return false;
        }
    } counter(&hides);
    for (QWidget* shown : std::initializer_list<QWidget*>{&window, &dialog, &tool, &trayLike}) {
        shown->show();
        shown->installEventFilter(&counter);
    }
    hints.clear();

    control.setActivationPolicy(ActivationPolicy::Accessory);
    EXPECT_EQ(control.activationPolicy(), ActivationPolicy::Accessory);
    EXPECT_EQ(hints.size(), 2);
    EXPECT_TRUE(hints.contains(std::pair<QWidget*, bool>{&window, true}));
    EXPECT_TRUE(hints.contains(std::pair<QWidget*, bool>{&dialog, true}));

    // Made after the switch: hinted as it is shown.
    hints.clear();
    QWidget later;
    later.show();
    EXPECT_EQ(hints, (QList<std::pair<QWidget*, bool>>{{&later, true}}));

    hints.clear();
    control.setActivationPolicy(ActivationPolicy::Regular);
    EXPECT_EQ(hints.size(), 3);
    EXPECT_TRUE(hints.contains(std::pair<QWidget*, bool>{&dialog, false}));
    EXPECT_TRUE(hints.contains(std::pair<QWidget*, bool>{&later, false}));

    EXPECT_EQ(hides, 0) << "a window was hidden to change it";
    EXPECT_EQ(dialog.windowType(), Qt::Dialog);
    EXPECT_EQ(window.windowType(), Qt::Window);
    EXPECT_EQ(tool.windowType(), Qt::Tool);
    for (QWidget* shown : std::initializer_list<QWidget*>{&window, &dialog, &tool, &trayLike, &later})
        EXPECT_TRUE(shown->isVisible());
    EXPECT_FALSE(QtApplicationControl::isOwnPanel(&menu));
    EXPECT_FALSE(QtApplicationControl::isOwnPanel(&trayLike));
}

// "system" leaves the palette to the desktop's theme: after a dark palette no role stays the
// program's own (a fixed palette, even the style's standard one, would hide a dark desktop theme).
TEST(QtApplicationControl, LightAndDarkSetFixedPalettesAndSystemLeavesItToTheDesktop)
{
    QtApplicationControl control;
    // This desktop (offscreen) has no theme palette of its own: the style's is what it gives.
    const QPalette desktop = QApplication::style()->standardPalette();
    control.applyAppearance(mode(u"dark"_s));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              QtApplicationControl::darkPalette().color(QPalette::Window));
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_SetPalette));
    control.applyAppearance(mode(u"light"_s));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              QtApplicationControl::lightPalette().color(QPalette::Window));
    control.applyAppearance(mode(u"dark"_s));
    control.applyAppearance(mode(u"system"_s));
    EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_SetPalette)) << "a palette of the program's own stays";
    EXPECT_EQ(QApplication::palette().resolveMask(), 0u);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), desktop.color(QPalette::Window));
}

TEST(QtApplicationControl, TheStatusIconIsTheProgramsIconDrawnForEveryTraySizeOnLightAndDarkPanels)
{
    QList<QImage> drawn;
    for (const QPalette& panel : {QtApplicationControl::lightPalette(), QtApplicationControl::darkPalette()}) {
        const QIcon icon = QtApplicationControl::makeStatusIcon(panel);
        ASSERT_FALSE(icon.isNull());
        for (int size : QtApplicationControl::statusIconSizes) {
            SCOPED_TRACE(size);
            EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << "drawn at the size, not scaled";
            const QImage image = icon.pixmap(QSize(size, size)).toImage();
            ASSERT_EQ(image.size(), QSize(size, size));
            // The icon's blue tile near its lower-left corner, and the yellow face on it.
            const QColor tile = image.pixelColor(int(size * 0.2), int(size * 0.85));
            EXPECT_GT(tile.blue(), tile.red() + 60) << tile.name(QColor::HexArgb).toStdString();
            EXPECT_GT(tile.alpha(), 200);
            if (size >= 24) {
                const QColor face = image.pixelColor(int(size * 0.64), int(size * 0.70));
                EXPECT_GT(face.red(), face.blue() + 60) << face.name(QColor::HexArgb).toStdString();
            }
            // Beyond the tile the tray's own panel shows.
            EXPECT_LT(image.pixelColor(0, 0).alpha(), 40);
            drawn.append(image);
        }
    }
    // The dark panel's icons carry their light edge.
    const qsizetype sizes = std::size(QtApplicationControl::statusIconSizes);
    for (qsizetype i = 0; i < sizes; ++i)
        EXPECT_NE(drawn[i], drawn[i + sizes]) << QtApplicationControl::statusIconSizes[i];
}

TEST(QtApplicationControl, WithoutATrayTheIconWaitsAndNothingFails)
{
    QtApplicationControl control;
    // The offscreen desktop has no tray: the program goes on, with its icon made and waiting for a
    // tray to appear.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_FALSE(control.installStatusItem(u"Pictokey"_s));
        ASSERT_NE(control.statusItem(), nullptr);
        EXPECT_EQ(control.statusItem()->toolTip(), u"Pictokey"_s);
        EXPECT_NE(control.statusItem()->contextMenu(), nullptr);
    }
}

} // namespace
