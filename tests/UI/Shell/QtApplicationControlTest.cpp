#include "UI/Shell/QtApplicationControl.h"

#include "Data/AppPreferences.h"
#include "Foundation/EnumText.h"

#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>
#include <gtest/gtest.h>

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
    // A rebuild replaces the items.
    control.setStatusMenu({{u"結束 Pictokey"_s, [&] { ++quits; }, {}, false}});
    EXPECT_EQ(control.statusMenu()->actions().size(), 1);
}

TEST(QtApplicationControl, AccessoryWindowsLeaveTheTaskbarAndStayVisible)
{
    QtApplicationControl control;
    QWidget window;
    window.show();
    control.setActivationPolicy(ActivationPolicy::Accessory);
    EXPECT_EQ(control.activationPolicy(), ActivationPolicy::Accessory);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(window.isVisible());
    control.setActivationPolicy(ActivationPolicy::Regular);
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(window.isVisible());
}

TEST(QtApplicationControl, LightAndDarkSetFixedPalettesAndSystemResetsIt)
{
    QtApplicationControl control;
    const QPalette system = QApplication::style()->standardPalette();
    control.applyAppearance(mode(u"dark"_s));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              QtApplicationControl::darkPalette().color(QPalette::Window));
    control.applyAppearance(mode(u"light"_s));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              QtApplicationControl::lightPalette().color(QPalette::Window));
    control.applyAppearance(mode(u"system"_s));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), system.color(QPalette::Window));
}

TEST(QtApplicationControl, TheStatusIconHasEverySizeAndNoTrayIsNoFailure)
{
    const QIcon icon = QtApplicationControl::makeStatusIcon(QtApplicationControl::darkPalette());
    EXPECT_FALSE(icon.isNull());
    EXPECT_GE(icon.availableSizes().size(), 4);
    QtApplicationControl control;
    // The offscreen desktop has no tray: the program goes on without one.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_FALSE(control.installStatusItem(u"Pictokey"_s));
        EXPECT_EQ(control.statusItem(), nullptr);
    }
}

} // namespace
