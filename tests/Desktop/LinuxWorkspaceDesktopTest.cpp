// The workspace keeps what X told it (the active window, the client list, each
// window's owner and record) so that asking again costs no round trip; each kept
// fact goes when X reports a change of it. Its window list follows the window
// manager's stacking order and each window's kind.
#include "DesktopFixture.h"

#include "App/Fallback/LineTrackedPasteTransport.h"
#include "Platform/Linux/LinuxWorkspace.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>

namespace pictokey::testing {
namespace {

// The test's own connection, for changes the target's windows see from another client.
class TestDisplay {
public:
    TestDisplay() : display_(XOpenDisplay(nullptr)) { }
    ~TestDisplay()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;
    Display* get() const { return display_; }

    // The client windows of a process, from the window manager's list.
    QList<Window> windowsOf(int32_t pid) const
    {
        QList<Window> result;
        for (Window window : longsOf(DefaultRootWindow(display_), "_NET_CLIENT_LIST", XA_WINDOW)) {
            const QList<Window> owner = longsOf(window, "_NET_WM_PID", XA_CARDINAL);
            if (!owner.isEmpty() && int32_t(owner.first()) == pid)
                result.append(window);
        }
        return result;
    }

    void setClass(Window window, const QByteArray& instance, const QByteArray& className) const
    {
        const QByteArray value = instance + '\0' + className + '\0';
        XChangeProperty(display_, window, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(value.constData()), int(value.size()));
        XFlush(display_);
    }

private:
    QList<Window> longsOf(Window window, const char* property, Atom type) const
    {
        QList<Window> result;
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window, XInternAtom(display_, property, False), 0, 4096, False, type,
                               &actualType, &format, &count, &remaining, &data)
                == Success
            && data && format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i)
                result.append(Window(values[i]));
        }
        if (data)
            XFree(data);
        return result;
    }

    Display* display_;
};

class LinuxWorkspaceDesktopTest : public DesktopTest<> {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped())
            return;
        workspace = std::dynamic_pointer_cast<LinuxWorkspace>(platform->facilities().workspace);
        ASSERT_TRUE(workspace);
        ASSERT_TRUE(x.get());
    }

    int32_t frontPid() { return workspace->frontmostApplication().value_or(RunningApplication()).pid; }
    QString nameOf(int32_t pid)
    {
        return workspace->runningApplication(pid).value_or(RunningApplication()).bundleIdentifier;
    }

    std::shared_ptr<LinuxWorkspace> workspace;
    TestDisplay x;
};

TEST_F(LinuxWorkspaceDesktopTest, AskingAgainCostsNoRoundTripUntilTheServerReportsAChange)
{
    QString why;
    auto qt = TargetApp::start(Toolkit::Qt, &why);
    ASSERT_TRUE(qt) << why.toStdString();
    ASSERT_FALSE(qt->focusField(*platform, QStringLiteral("line"), QStringLiteral("one")).isNull());
    ASSERT_TRUE(waitFor([&] { return frontPid() == qt->pid(); }, 3.0));
    const QString name = nameOf(qt->pid());
    EXPECT_EQ(name, qt->bundleIdentifier());

    // Every question of a pass, asked again: answered from what was kept.
    const uint64_t requests = workspace->requestCount();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frontPid(), qt->pid());
        EXPECT_EQ(nameOf(qt->pid()), name);
        EXPECT_EQ(workspace->activeWindowPid(), qt->pid());
        EXPECT_FALSE(workspace->runningApplications().isEmpty());
    }
    EXPECT_EQ(workspace->requestCount(), requests);

    // Another window becomes active: the kept active window goes with the property's change.
    auto gtk = TargetApp::start(Toolkit::Gtk, &why);
    ASSERT_TRUE(gtk) << why.toStdString();
    ASSERT_FALSE(gtk->focusField(*platform, QStringLiteral("line"), QStringLiteral("two")).isNull());
    EXPECT_TRUE(waitFor([&] { return frontPid() == gtk->pid(); }, 3.0));
    EXPECT_TRUE(waitFor([&] { return workspace->activeWindowPid() == gtk->pid(); }, 3.0));
    EXPECT_TRUE(workspace->runningApplication(gtk->pid()).value_or(RunningApplication()).isActive);
    EXPECT_FALSE(workspace->runningApplication(qt->pid()).value_or(RunningApplication()).isActive);
}

TEST_F(LinuxWorkspaceDesktopTest, AKeptRecordFollowsItsWindowsNameAndGoesWithTheWindow)
{
    QString why;
    auto qt = TargetApp::start(Toolkit::Qt, &why);
    ASSERT_TRUE(qt) << why.toStdString();
    ASSERT_FALSE(qt->focusField(*platform, QStringLiteral("line"), QStringLiteral("one")).isNull());
    ASSERT_TRUE(waitFor([&] { return frontPid() == qt->pid(); }, 3.0));
    ASSERT_EQ(nameOf(qt->pid()), qt->bundleIdentifier());
    const QList<Window> windows = x.windowsOf(qt->pid());
    ASSERT_FALSE(windows.isEmpty());

    // Another client renames the window: the record kept for it is made again.
    for (Window window : windows)
        x.setClass(window, "renamed", "Renamed");
    EXPECT_TRUE(waitFor([&] { return nameOf(qt->pid()) == QStringLiteral("Renamed"); }, 3.0))
        << nameOf(qt->pid()).toStdString();
    EXPECT_EQ(workspace->frontmostApplication().value_or(RunningApplication()).bundleIdentifier,
              QStringLiteral("Renamed"));

    // The process ends and its window goes: no record of it is left, and it is no longer in front.
    const int32_t gone = qt->pid();
    qt.reset();
    EXPECT_TRUE(waitFor([&] { return !workspace->runningApplication(gone); }, 5.0));
    for (const RunningApplication& app : workspace->runningApplications())
        EXPECT_NE(app.pid, gone);
    EXPECT_NE(frontPid(), gone);
}

TEST_F(LinuxWorkspaceDesktopTest, TheWindowListGoesFrontToBackWithOrdinaryWindowsOnLayerZero)
{
    const auto frontOwner = [&] {
        const auto windows = workspace->onScreenWindows();
        return windows && !windows->isEmpty() ? windows->first().ownerPid : 0;
    };
    // Each new window is mapped on top of the others.
    QString why;
    auto qt = TargetApp::start(Toolkit::Qt, &why);
    ASSERT_TRUE(qt) << why.toStdString();
    EXPECT_TRUE(waitFor([&] { return frontOwner() == qt->pid(); }, 5.0));
    auto gtk = TargetApp::start(Toolkit::Gtk, &why);
    ASSERT_TRUE(gtk) << why.toStdString();
    EXPECT_TRUE(waitFor([&] { return frontOwner() == gtk->pid(); }, 5.0));

    const auto windows = workspace->onScreenWindows();
    ASSERT_TRUE(windows.has_value());
    ASSERT_GE(windows->size(), 2);
    const WindowInfo front = windows->at(0);
    EXPECT_EQ(front.layer, WindowLayer::normal);
    EXPECT_EQ(QList<Window>{Window(front.number)}, x.windowsOf(gtk->pid()));
    EXPECT_GT(front.bounds.width(), 0);
    EXPECT_DOUBLE_EQ(front.alpha, 1.0);
    EXPECT_EQ(windows->at(1).ownerPid, qt->pid());
    EXPECT_EQ(windows->at(1).layer, WindowLayer::normal);
    EXPECT_EQ(LineTrackedContextPolicy::currentWindow(*platform, gtk->pid()), front.number);
    EXPECT_EQ(LineTrackedContextPolicy::currentWindow(*platform, qt->pid()), std::nullopt) << "not in front";
    EXPECT_EQ(LineTrackedContextPolicy::currentWindow(*platform, qt->pid(), front.number), windows->at(1).number)
        << "once the front window is left out";

    // A dock floats over the ordinary windows; the desktop itself is not listed.
    const auto dockOf = [&](const char* type) {
        const Window window = XCreateSimpleWindow(x.get(), DefaultRootWindow(x.get()), 0, 0, 300, 30, 0, 0, 0);
        const Atom value = XInternAtom(x.get(), type, False);
        XChangeProperty(x.get(), window, XInternAtom(x.get(), "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
        XMapRaised(x.get(), window);
        XFlush(x.get());
        return window;
    };
    const Window dock = dockOf("_NET_WM_WINDOW_TYPE_DOCK");
    const Window desktop = dockOf("_NET_WM_WINDOW_TYPE_DESKTOP");
    const auto listed = [&](Window window) -> std::optional<int> {
        for (const WindowInfo& w : workspace->onScreenWindows().value_or(QList<WindowInfo>())) {
            if (w.number == uint32_t(window))
                return w.layer;
        }
        return std::nullopt;
    };
    EXPECT_TRUE(waitFor([&] { return listed(dock) == WindowLayer::dock; }, 3.0));
    EXPECT_EQ(listed(desktop), std::nullopt);
    EXPECT_EQ(LineTrackedContextPolicy::currentWindow(*platform, gtk->pid()), front.number)
        << "a dock in front does not hide the ordinary window";
    XDestroyWindow(x.get(), dock);
    XDestroyWindow(x.get(), desktop);
    XFlush(x.get());
}

} // namespace
} // namespace pictokey::testing
