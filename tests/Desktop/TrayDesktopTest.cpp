// The program in a desktop tray (trayer, the XEmbed tray of the test's own): started as the run
// script starts it (private home and XDG folders) and as the session starts it at login, its status
// item is embedded in the tray as a window of its process, a click opens its menu, and the menu's
// quit item ends the program through its shutdown.
#include "DesktopFixture.h"

// Qt's GUI headers before the helpers that include Xlib, whose macros clash with them.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QScreen>

#include "Platform/Accessibility.h"
#include "Platform/Linux/X11/XConnection.h"
#include "ProgramAccessibility.h"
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

#include <cstdlib>
#include <functional>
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
        if (trayRunning())
            GTEST_SKIP() << "another tray runs on this desktop";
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

    // The tray; with a tint, its panel is painted in that colour (as "0xRRGGBB").
    void startTray(const QString& tint = {})
    {
        QStringList arguments{u"--edge"_s,  u"top"_s,      u"--align"_s, u"right"_s,         u"--widthtype"_s,
                              u"request"_s, u"--height"_s, u"32"_s,      u"--SetDockType"_s, u"true"_s};
        if (!tint.isEmpty())
            arguments << u"--transparent"_s << u"true"_s << u"--alpha"_s << u"0"_s << u"--tint"_s << tint;
        tray.setProcessChannelMode(QProcess::MergedChannels);
        tray.start(u"trayer"_s, arguments);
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
        return testing::programSays(program, said, line, seconds, from);
    }

    // The tray's own view: a window of the program's process embedded below the tray's panel.
    std::optional<Window> embeddedIcon(double seconds = 10)
    {
        std::optional<Window> found;
        waitFor(
            [&] {
                for (Window window : programWindows::windowsOf(*x, pid)) {
                    if (insideWindowOf(*x, window, int32_t(tray.processId())))
                        found = window;
                }
                return found.has_value();
            },
            seconds);
        return found;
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

    // Escape until the menu is gone: the menu takes the keyboard a moment after it is mapped, and an
    // Escape before that goes to the window that had the focus.
    bool escapeClosesTheMenu()
    {
        for (int attempt = 0; attempt < 40; ++attempt) {
            press(XK_Escape);
            if (waitFor([&] { return !programWindows::showsPopup(*x, pid); }, 0.25))
                return true;
        }
        return false;
    }

    // The tray, then the program started as `arguments` say, once its icon sits in the tray.
    void startWithIcon(const QStringList& arguments)
    {
        startTray();
        startProgram(arguments);
        const std::optional<Window> embedded = embeddedIcon();
        ASSERT_TRUE(embedded) << "no window of the program was embedded in the tray";
        icon = *embedded;
    }

    // The program's windows the window manager shows (its panels, not the icon or popups).
    QList<Window> shownPanels()
    {
        QList<Window> shown = programWindows::shownWindows(*x, pid);
        shown.removeIf([&](Window window) { return insideWindowOf(*x, window, int32_t(tray.processId())); });
        return shown;
    }

    // The menu item the program's accessibility says has the focus, and its title.
    std::optional<AXElement> focusedItem(QString* title)
    {
        AXElement app = platform->accessibility().application(pid);
        const auto focused = app.copyAttribute(AX::FocusedUIElement);
        std::optional<AXElement> item = focused.value ? focused.value->toElement() : std::nullopt;
        *title = item ? stringOf(*item, AX::Title).remove(u'&') : QString();
        return item;
    }

    // Opens the icon's menu, moves down it as a person would, each key once the program has moved
    // the focus, and presses the item whose title starts with `title`.
    void chooseFromMenu(Window icon, const QString& title)
    {
        ASSERT_TRUE(clickOpensTheMenu(icon)) << "the tray menu did not open";
        QString current;
        QStringList passed;
        for (int step = 0; step < 16; ++step) {
            const QString previous = current;
            press(XK_Down);
            std::optional<AXElement> item;
            ASSERT_TRUE(waitFor(
                [&] {
                    item = focusedItem(&current);
                    return item && !current.isEmpty() && current != previous;
                },
                10))
                << "the focus did not move past " << previous.toStdString();
            if (current.startsWith(title)) {
                ASSERT_EQ(item->performAction(AX::Press), AXError::Success);
                return;
            }
            passed.append(current);
        }
        FAIL() << "no menu item " << title.toStdString() << " in " << passed.join(u" | "_s).toStdString();
    }

    // Presses the program's button titled `title` once its window shows it, and again until it or its
    // window is gone: the guide builds its page anew when a permission read comes back, and a press that
    // lands on the page it replaced is lost.
    void pressButton(const QString& title)
    {
        AXElement app = platform->accessibility().application(pid);
        bool pressed = false;
        const bool gone = waitFor(
            [&] {
                std::optional<AXElement> button = titled(app, title);
                if (!button)
                    return pressed;
                pressed = button->performAction(AX::Press) == AXError::Success || pressed;
                return waitFor([&] { return !titled(app, title) || shownPanels().isEmpty(); }, 1.0);
            },
            15);
        ASSERT_TRUE(pressed) << "no button " << title.toStdString();
        ASSERT_TRUE(gone) << "the button " << title.toStdString() << " stayed";
    }

    // After `close` ends the program's only window, the program leaves the taskbar, and the icon keeps
    // its window and size, and its menu still opens.
    void expectTheIconWholeAfter(Window icon, const std::function<void()>& close)
    {
        ASSERT_TRUE(waitFor([&] { return !shownPanels().isEmpty(); }, 10)) << "no window showed";
        const QSize before = sizeOf(icon);
        ASSERT_GE(before.width(), 16);
        const qsizetype from = said.size();
        close();
        ASSERT_TRUE(programSays("dock event=policy policy=accessory", 10, from)) << said.mid(from).toStdString();
        ASSERT_TRUE(waitFor([&] { return shownPanels().isEmpty(); }, 10)) << "the window stayed";
        XSync(x->display(), False);
        EXPECT_EQ(sizeOf(icon), before) << "the icon's window changed size";
        EXPECT_TRUE(programWindows::windowsOf(*x, pid).contains(icon)) << "the icon's window went";
        ASSERT_TRUE(clickOpensTheMenu(icon)) << "the tray menu did not open";
        press(XK_Escape);
    }

    // A window's place on the screen.
    QRect areaOf(Window window)
    {
        int rootX = 0;
        int rootY = 0;
        Window child = 0;
        const QSize size = sizeOf(window);
        if (size.isEmpty()
            || !XTranslateCoordinates(x->display(), window, x->rootWindow(), 0, 0, &rootX, &rootY, &child))
            return {};
        return QRect(QPoint(rootX, rootY), size);
    }

    // The tray's panel: the top-level window that holds the icon.
    Window panelOf(Window window)
    {
        for (int depth = 0; depth < 10; ++depth) {
            Window root = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(x->display(), window, &root, &parent, &children, &count))
                return window;
            if (children)
                XFree(children);
            if (parent == root || parent == 0)
                return window;
            window = parent;
        }
        return window;
    }

    // The screen's picture of the window once two grabs in a row agree, the window where it was (the tray has
    // settled its panel and the icon has painted).
    QImage steadyGrab(Window window)
    {
        QImage last;
        QRect lastArea;
        QImage steady;
        waitFor(
            [&] {
                const QRect area = areaOf(window);
                const QImage now = area.isEmpty() ? QImage()
                                                  : QGuiApplication::primaryScreen()
                                                        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                                                        .toImage();
                if (!now.isNull() && now == last && area == lastArea)
                    steady = now;
                last = now;
                lastArea = area;
                return !steady.isNull();
            },
            10);
        return steady;
    }

    // The program's window of the library shows the element titled `title` (or, with `present` false, has
    // none while it shows its search button).
    bool libraryShows(const QString& title, bool present = true)
    {
        AXElement app = platform->accessibility().application(pid);
        return waitFor(
            [&] {
                if (present)
                    return titled(app, title).has_value();
                return titled(app, u"Open search"_s).has_value() && !titled(app, title).has_value();
            },
            15);
    }

    ProgramHome home;
    std::unique_ptr<XConnection> x;
    QProcess tray;
    QProcess program;
    int32_t pid = 0;
    QByteArray said;
    Window icon = 0;
};

TEST_F(TrayDesktop, TheStatusItemSitsInTheTrayAndItsMenuQuitsTheProgramThroughItsShutdown)
{
    // As the session starts it at login: no window comes forward to take the menu's place.
    ASSERT_NO_FATAL_FAILURE(startWithIcon({u"--login-launch"_s}));
    EXPECT_FALSE(said.contains("event=no-tray")) << said.toStdString();
    EXPECT_TRUE(said.contains("startup event=step number=15 name=status-item tray=true")) << said.toStdString();
    // A click on the icon opens the menu; its quit item ends the program.
    ASSERT_TRUE(clickOpensTheMenu(icon)) << "the tray menu did not open";

    // Up selects the last item, the quit item: the program's own accessibility says which it is.
    press(XK_Up);
    QString selected;
    std::optional<AXElement> item;
    ASSERT_TRUE(waitFor(
        [&] {
            item = focusedItem(&selected);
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
    startProgram({u"--login-launch"_s});
    EXPECT_TRUE(said.contains("startup event=step number=15 name=status-item tray=false")) << said.toStdString();

    startTray();
    const std::optional<Window> joined = embeddedIcon();
    ASSERT_TRUE(joined) << "the icon never joined the tray that came later";
    EXPECT_GE(sizeOf(*joined).width(), 16);
    ASSERT_TRUE(clickOpensTheMenu(*joined)) << "the tray menu did not open";
    press(XK_Escape);
}

// A click that follows the last one on the icon within the double-click time (the menu was opened and
// closed again at once) opens the menu as any click does.
TEST_F(TrayDesktop, AClickSoonAfterTheLastOneOnTheIconStillOpensTheMenu)
{
    ASSERT_NO_FATAL_FAILURE(startWithIcon({u"--login-launch"_s}));
    ASSERT_TRUE(clickOpensTheMenu(icon)) << "the tray menu did not open";
    ASSERT_TRUE(escapeClosesTheMenu()) << "the menu stayed open";
    ASSERT_TRUE(clickOpensTheMenu(icon)) << "the second click opened no menu";
    press(XK_Escape);
}

// Closing the program's window switches it to the accessory policy (out of the taskbar): the icon's
// embedded window keeps its size and its menu still opens; the closed window's type is kept.
TEST_F(TrayDesktop, ClosingTheSettingsWindowLeavesTheIconAtItsSizeWithAWorkingMenu)
{
    ASSERT_NO_FATAL_FAILURE(startWithIcon({u"--open-settings"_s}));
    expectTheIconWholeAfter(icon, [&] { programWindows::askToClose(*x, shownPanels().first()); });
}

// The guide opened from the menu and walked to its end: its finish closes the window the same way.
TEST_F(TrayDesktop, TheGuidesFinishLeavesTheIconAtItsSizeWithAWorkingMenu)
{
    ASSERT_NO_FATAL_FAILURE(startWithIcon({u"--login-launch"_s}));
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(icon, u"Show Setup Guide"_s));
    ASSERT_NO_FATAL_FAILURE(pressButton(u"Get started"_s));
    ASSERT_NO_FATAL_FAILURE(pressButton(u"Continue"_s));
    expectTheIconWholeAfter(icon, [&] { pressButton(u"Finish"_s); });
}

// Every permission is there, so the menu's permission item ends at once on the done card: its
// "Done" closes the window the same way.
TEST_F(TrayDesktop, TheDoneCardsDoneLeavesTheIconAtItsSizeWithAWorkingMenu)
{
    ASSERT_NO_FATAL_FAILURE(startWithIcon({u"--login-launch"_s}));
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(icon, u"Set Up Permissions"_s));
    expectTheIconWholeAfter(icon, [&] { pressButton(u"Done"_s); });
}

// The icon is the program's own, drawn for the tray's size: photographed in a light panel and in a dark one
// (screenshots/tray-light.png and tray-dark.png in the build folder).
TEST_F(TrayDesktop, TheIconIsTheProgramsOwnInALightAndADarkPanel)
{
    struct Panel {
        const char* look;
        QString tint;
        QColor colour;
    };
    const Panel panels[] = {{"light", u"0xf0f0f0"_s, QColor(0xf0, 0xf0, 0xf0)},
                            {"dark", u"0x202020"_s, QColor(0x20, 0x20, 0x20)}};
    for (const Panel& panel : panels) {
        SCOPED_TRACE(panel.look);
        ASSERT_NO_FATAL_FAILURE(startTray(panel.tint));
        if (!pid) {
            ASSERT_NO_FATAL_FAILURE(startProgram({u"--login-launch"_s}));
        }
        const std::optional<Window> embedded = embeddedIcon();
        ASSERT_TRUE(embedded) << "no window of the program was embedded in the tray";
        ASSERT_GE(sizeOf(*embedded).width(), 16);
        const Window panelWindow = panelOf(*embedded);
        // The panel in its colour; in the icon's place (once it has painted) the icon's blue tile and its face.
        QImage picture;
        int tile = 0;
        int face = 0;
        int area = 0;
        const bool painted = waitFor(
            [&] {
                picture = steadyGrab(panelWindow);
                const QRect place = areaOf(*embedded).translated(-areaOf(panelWindow).topLeft());
                tile = face = 0;
                area = place.width() * place.height();
                for (int y = place.top(); y <= place.bottom() && !picture.isNull(); ++y) {
                    for (int x = place.left(); x <= place.right(); ++x) {
                        const QColor c = picture.pixelColor(x, y);
                        tile += c.blue() > c.red() + 80 ? 1 : 0;
                        face += c.red() > 200 && c.green() > 150 && c.blue() < 120 ? 1 : 0;
                    }
                }
                return area > 0 && tile > area / 5;
            },
            10);
        ASSERT_FALSE(picture.isNull());
        const QString folder = QDir::current().absoluteFilePath(u"screenshots"_s);
        QDir().mkpath(folder);
        EXPECT_TRUE(picture.save(folder + u"/tray-"_s + QLatin1String(panel.look) + u".png"_s));
        EXPECT_TRUE(painted) << "the blue tile: " << tile << " of " << area;
        EXPECT_GT(face, area / 20) << "the yellow face";
        const QColor around = picture.pixelColor(0, 0);
        EXPECT_LT(std::abs(around.lightness() - panel.colour.lightness()), 40) << around.name().toStdString();

        tray.kill();
        tray.waitForFinished(5000);
        ASSERT_TRUE(waitFor([&] { return !trayRunning(); }, 10));
    }
}

// Started with "--open-settings", the program's first library window opens on Settings; one opened later from
// the menu opens on its default section.
TEST_F(TrayDesktop, OnlyTheFirstLibraryWindowFollowsOpenSettings)
{
    ASSERT_NO_FATAL_FAILURE(startWithIcon({u"--open-settings"_s}));
    ASSERT_TRUE(libraryShows(u"Full-width symbol triggers too"_s)) << "the first window is not on Settings";
    ASSERT_TRUE(waitFor([&] { return !shownPanels().isEmpty(); }, 10));
    programWindows::askToClose(*x, shownPanels().first());
    ASSERT_TRUE(waitFor([&] { return shownPanels().isEmpty(); }, 10)) << "the window stayed";

    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(icon, u"Open Search Panel"_s));
    ASSERT_TRUE(waitFor([&] { return !shownPanels().isEmpty(); }, 10)) << "no library window";
    EXPECT_TRUE(libraryShows(u"Full-width symbol triggers too"_s, false)) << "the second window is on Settings";
}

} // namespace
} // namespace pictokey::testing
