// The program in a desktop tray (trayer, the XEmbed tray of the test's own): started as the run
// script starts it (private home and XDG folders) and as the session starts it at login, its status
// item is embedded in the tray as a window of its process, a click opens its menu, and the menu's
// quit item ends the program through its shutdown.
#include "DesktopFixture.h"

#include "Platform/Accessibility.h"
#include "Platform/Linux/X11/XConnection.h"
#include "ProgramHome.h"
#include "ProgramWindows.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

// Xlib's macros clash with the accessibility names below.
constexpr unsigned long xNone = None;
#undef Success
#undef None

#include <optional>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

// Whether a window of `owner` holds the window (the tray embeds its icons in its own panel).
bool insideWindowOf(XConnection& x, Window window, int32_t owner)
{
    for (int depth = 0; depth < 10; ++depth) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x.display(), window, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            return false;
        if (programWindows::pidOf(x, parent) == owner)
            return true;
        window = parent;
    }
    return false;
}

QString stringOf(AXElement& element, const QString& attribute)
{
    const auto result = element.copyAttribute(attribute);
    if (result.error != AXError::Success || !result.value)
        return {};
    return result.value->toString().value_or(QString());
}

class TrayDesktop : public DesktopTest<> {
protected:
    void SetUp() override
    {
        DesktopTest<>::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(home.isValid());
        x = XConnection::open();
        ASSERT_TRUE(x);
    }

    void TearDown() override
    {
        for (QProcess* process : {&program, &tray}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    bool trayRunning() const
    {
        const QByteArray selection = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(x->display()));
        return XGetSelectionOwner(x->display(), x->atom(selection.constData())) != xNone;
    }

    void startTray()
    {
        tray.setProcessChannelMode(QProcess::MergedChannels);
        tray.start(u"trayer"_s,
                   {u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s, u"--widthtype"_s, u"request"_s, u"--height"_s,
                    u"32"_s, u"--SetDockType"_s, u"true"_s});
        ASSERT_TRUE(tray.waitForStarted(5000)) << "trayer did not start";
        ASSERT_TRUE(waitFor([&] { return trayRunning(); }, 10)) << "trayer took no tray selection";
    }

    // The program in English, started as `arguments` say, once it has said that start-up is
    // complete with the keyboard watched.
    void startProgram(const QStringList& arguments)
    {
        QProcessEnvironment environment = home.environment();
        environment.insert(u"LANG"_s, u"en_US.UTF-8"_s);
        environment.remove(u"LANGUAGE"_s);
        environment.remove(u"LC_ALL"_s);
        environment.remove(u"LC_MESSAGES"_s);
        ASSERT_TRUE(home.start(program, arguments, environment));
        pid = int32_t(program.processId());
        ASSERT_TRUE(programSays("startup event=complete path=full", 20) && programSays("keyboard: watched", 20))
            << said.toStdString();
    }

    bool programSays(const QByteArray& line, double seconds, qsizetype from = 0)
    {
        return waitFor(
            [&] {
                said += program.readAll();
                return said.indexOf(line, from) >= 0;
            },
            seconds);
    }

    // The tray's own view: a window of the program's process embedded below the tray's panel.
    std::optional<Window> embeddedIcon(double seconds = 10)
    {
        std::optional<Window> icon;
        waitFor(
            [&] {
                for (Window window : programWindows::windowsOf(*x, pid)) {
                    if (insideWindowOf(*x, window, int32_t(tray.processId())))
                        icon = window;
                }
                return icon.has_value();
            },
            seconds);
        return icon;
    }

    QSize sizeOf(Window window)
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(x->display(), window, &attributes))
            return {};
        return {attributes.width, attributes.height};
    }

    // A click in the middle of the icon, once the pointer is there; true when the menu opened. The
    // icon's place is read again until the pointer is on it: a tray that has just taken the icon may
    // still be moving its panel.
    bool clickOpensTheMenu(Window icon)
    {
        const bool there = waitFor(
            [&] {
                int rootX = 0;
                int rootY = 0;
                Window child = 0;
                const QSize size = sizeOf(icon);
                if (size.isEmpty()
                    || !XTranslateCoordinates(x->display(), icon, x->rootWindow(), size.width() / 2, size.height() / 2,
                                              &rootX, &rootY, &child))
                    return false;
                Window pointerRoot = 0;
                Window pointerChild = 0;
                int px = -1;
                int py = -1;
                int wx = 0;
                int wy = 0;
                unsigned int mask = 0;
                XQueryPointer(x->display(), x->rootWindow(), &pointerRoot, &pointerChild, &px, &py, &wx, &wy, &mask);
                if (px == rootX && py == rootY)
                    return true;
                XTestFakeMotionEvent(x->display(), -1, rootX, rootY, CurrentTime);
                XSync(x->display(), False);
                return false;
            },
            5);
        if (!there)
            return false;
        XTestFakeButtonEvent(x->display(), 1, True, CurrentTime);
        XTestFakeButtonEvent(x->display(), 1, False, CurrentTime);
        XSync(x->display(), False);
        // The menu is a popup window of the program's own: the desktop's view of it.
        return waitFor([&] { return programWindows::showsPopup(*x, pid); }, 10);
    }

    void press(unsigned long keysym)
    {
        const ::KeyCode code = XKeysymToKeycode(x->display(), keysym);
        XTestFakeKeyEvent(x->display(), code, True, CurrentTime);
        XTestFakeKeyEvent(x->display(), code, False, CurrentTime);
        XSync(x->display(), False);
    }

    // The program's windows the window manager shows (its panels, not the icon or popups).
    QList<Window> shownPanels()
    {
        QList<Window> shown = programWindows::shownWindows(*x, pid);
        shown.removeIf([&](Window window) { return insideWindowOf(*x, window, int32_t(tray.processId())); });
        return shown;
    }

    ProgramHome home;
    std::unique_ptr<XConnection> x;
    QProcess tray;
    QProcess program;
    int32_t pid = 0;
    QByteArray said;
};

TEST_F(TrayDesktop, TheStatusItemSitsInTheTrayAndItsMenuQuitsTheProgramThroughItsShutdown)
{
    if (trayRunning())
        GTEST_SKIP() << "another tray runs on this desktop";
    startTray();
    // As the session starts it at login: no window comes forward to take the menu's place.
    startProgram({u"--login-launch"_s});
    EXPECT_FALSE(said.contains("event=no-tray")) << said.toStdString();
    EXPECT_TRUE(said.contains("startup event=step number=15 name=status-item tray=true")) << said.toStdString();

    const std::optional<Window> icon = embeddedIcon();
    ASSERT_TRUE(icon) << "no window of the program was embedded in the tray";
    // A click on the icon opens the menu; its quit item ends the program.
    ASSERT_TRUE(clickOpensTheMenu(*icon)) << "the tray menu did not open";

    // Up selects the last item, the quit item: the program's own accessibility says which it is.
    press(XK_Up);
    AXElement app = platform->accessibility().application(pid);
    QString selected;
    std::optional<AXElement> item;
    ASSERT_TRUE(waitFor(
        [&] {
            const auto focused = app.copyAttribute(AX::FocusedUIElement);
            item = focused.value ? focused.value->toElement() : std::nullopt;
            selected = item ? stringOf(*item, AX::Title).remove(u'&') : QString();
            return selected.startsWith(u"Quit Pictokey"_s);
        },
        10))
        << "selected: " << selected.toStdString();
    ASSERT_EQ(item->performAction(AX::Press), AXError::Success);

    ASSERT_TRUE(program.waitForFinished(10000)) << "the program did not quit: " << [&] {
        said += program.readAll();
        return said.right(3000).toStdString();
    }();
    said += program.readAll();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(said.contains("startup event=shutdown-complete")) << said.toStdString();
}

// A login launch may beat the desktop's panel: the icon is made all the same and joins the tray that
// comes after it, and its menu opens.
TEST_F(TrayDesktop, ATrayStartedAfterTheProgramStillGetsTheIconAndItsMenuOpens)
{
    if (trayRunning())
        GTEST_SKIP() << "another tray runs on this desktop";
    startProgram({u"--login-launch"_s});
    EXPECT_TRUE(said.contains("startup event=step number=15 name=status-item tray=false")) << said.toStdString();

    startTray();
    const std::optional<Window> icon = embeddedIcon();
    ASSERT_TRUE(icon) << "the icon never joined the tray that came later";
    EXPECT_GE(sizeOf(*icon).width(), 16);
    ASSERT_TRUE(clickOpensTheMenu(*icon)) << "the tray menu did not open";
    press(XK_Escape);
}

// Closing the program's window switches it to the accessory policy (out of the taskbar): the icon's
// embedded window keeps its size and its menu still opens; the closed window's type is kept.
TEST_F(TrayDesktop, ClosingTheSettingsWindowLeavesTheIconAtItsSizeWithAWorkingMenu)
{
    if (trayRunning())
        GTEST_SKIP() << "another tray runs on this desktop";
    startTray();
    startProgram({u"--open-settings"_s});
    const std::optional<Window> icon = embeddedIcon();
    ASSERT_TRUE(icon);
    ASSERT_TRUE(waitFor([&] { return !shownPanels().isEmpty(); }, 10)) << "the settings never showed";
    const QSize before = sizeOf(*icon);
    ASSERT_GE(before.width(), 16);

    const qsizetype from = said.size();
    programWindows::askToClose(*x, shownPanels().first());
    ASSERT_TRUE(programSays("dock event=policy policy=accessory", 10, from)) << said.mid(from).toStdString();
    ASSERT_TRUE(waitFor([&] { return shownPanels().isEmpty(); }, 10)) << "the settings window stayed";
    XSync(x->display(), False);
    EXPECT_EQ(sizeOf(*icon), before) << "the icon's window changed size";
    EXPECT_TRUE(programWindows::windowsOf(*x, pid).contains(*icon)) << "the icon's window went";
    ASSERT_TRUE(clickOpensTheMenu(*icon)) << "the tray menu did not open";
    press(XK_Escape);
}

} // namespace
} // namespace pictokey::testing
