// The running program while the accessibility bus goes away and comes back.
// The test brings up a desktop of its own (X server, session bus,
// accessibility bus, window manager), so that stopping and restarting its
// accessibility bus touches no other test and no real session.
#include <gtest/gtest.h>

#include "Support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

#include "ChildProcess.h"
#include "KeyboardTestSupport.h"
#include "ProgramHome.h"
#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace pictokey::testing {
namespace {

// Xvfb, a session bus, at-spi-bus-launcher and evilwm, each a child of the test.
class PrivateDesktop {
public:
    ~PrivateDesktop()
    {
        stopAccessibilityBus();
        endChild(wm_, 3000);
        endChild(xvfb_, 3000);
        if (sessionBusPid_ > 0)
            ::kill(pid_t(sessionBusPid_), SIGTERM);
    }

    bool start(QString* whyNot)
    {
        auto fail = [&](const char* reason) {
            *whyNot = QString::fromLatin1(reason);
            return false;
        };
        if (!dir_.isValid() || !QDir().mkpath(dir_.file(QStringLiteral("runtime"))))
            return fail("no temporary folder");
        QFile::setPermissions(dir_.file(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        xvfb_.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp"), QStringLiteral("-noreset"), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("1024x768x24")});
        if (!xvfb_.waitForStarted(5000) || !waitFor([&] { return xvfb_.canReadLine(); }, 10.0))
            return fail("Xvfb did not start");
        display_ = QStringLiteral(":") + QString::fromLatin1(xvfb_.readLine().trimmed());

        // A session bus that starts no service by itself: the accessibility bus stays down while the
        // test keeps it down, whoever asks for it (the standard session bus would start it again).
        QFile config(dir_.file(QStringLiteral("session.conf")));
        if (!config.open(QIODevice::WriteOnly)
            || config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                            "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
                            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                < 0)
            return fail("no session bus configuration");
        config.close();
        QProcess bus;
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--fork"),
                   QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1"),
                   QStringLiteral("--address=unix:path=") + dir_.file(QStringLiteral("session_bus"))});
        if (!bus.waitForFinished(10000) || bus.exitCode() != 0)
            return fail("no session bus");
        const QList<QByteArray> said = bus.readAllStandardOutput().split('\n');
        if (said.size() < 2)
            return fail("the session bus said nothing");
        sessionBus_ = QString::fromLatin1(said[0].trimmed());
        sessionBusPid_ = said[1].trimmed().toLongLong();

        if (!startAccessibilityBus())
            return fail("the accessibility bus did not start");
        wm_.setProcessEnvironment(environment());
        wm_.start(QStringLiteral("evilwm"), {QStringLiteral("-fn"), QStringLiteral("fixed")});
        if (!wm_.waitForStarted(5000))
            return fail("no window manager");
        if (!waitFor([&] { return wmReady(); }, 5.0))
            return fail("the window manager never came up");
        return true;
    }

    bool startAccessibilityBus()
    {
        launcher_.setProcessEnvironment(environment());
        launcher_.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
        if (!launcher_.waitForStarted(5000))
            return false;
        if (!waitFor(
                [&] {
                    return call({QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                 QStringLiteral("org.a11y.Bus.GetAddress")});
                },
                10.0))
            return false;
        return call({QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                     QStringLiteral("org.freedesktop.DBus.Properties.Set"), QStringLiteral("string:org.a11y.Status"),
                     QStringLiteral("string:IsEnabled"), QStringLiteral("variant:boolean:true")});
    }

    // The launcher takes its bus down with it.
    void stopAccessibilityBus() { endChild(launcher_); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display_);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus_);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.file(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        return environment;
    }

    const QString& display() const { return display_; }

private:
    bool call(const QStringList& arguments) const
    {
        QProcess send;
        send.setProcessEnvironment(environment());
        send.start(QStringLiteral("dbus-send"),
                   QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply")} + arguments);
        return send.waitForFinished(5000) && send.exitCode() == 0;
    }

    bool wmReady() const
    {
        QProcess prop;
        prop.setProcessEnvironment(environment());
        prop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        return prop.waitForFinished(3000) && prop.readAllStandardOutput().contains("window id");
    }

    TempDir dir_;
    QProcess xvfb_;
    QProcess launcher_;
    QProcess wm_;
    QString display_;
    QString sessionBus_;
    qint64 sessionBusPid_ = 0;
};

// The Qt editor on that desktop, driven over its standard input.
class PrivateEditor {
public:
    bool start(const QProcessEnvironment& environment)
    {
        process_.setProcessEnvironment(environment);
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start(QStringLiteral(PICTOKEY_QT_EDITOR), {});
        if (!process_.waitForStarted(5000) || !waitFor([&] { return process_.canReadLine(); }, 10.0))
            return false;
        const QByteArray line = process_.readLine().trimmed();
        pid_ = line.mid(6).toInt();
        return line.startsWith("ready ");
    }

    // Focuses the text area and waits until the window manager made its window the active one.
    bool focusArea(const QString& display)
    {
        auto x = XConnection::open(display.toLatin1());
        return command("focus area") == QByteArray("ok") && x
            && waitFor([&] { return x->activeWindowPid() == pid_; }, 5.0);
    }

    ~PrivateEditor()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.write("quit\n");
        if (!process_.waitForFinished(2000))
            process_.kill();
    }

    std::optional<QByteArray> command(const QByteArray& line)
    {
        process_.write(line + '\n');
        if (!waitFor([&] { return process_.canReadLine(); }, 5.0))
            return std::nullopt;
        return process_.readLine().trimmed();
    }

    QString text()
    {
        const auto reply = command("get area");
        if (!reply || !reply->startsWith("text "))
            return QStringLiteral("<no answer>");
        const QByteArray hex = reply->split(' ').value(1);
        return hex == "-" ? QString() : QString::fromUtf8(QByteArray::fromHex(hex));
    }

    bool waitForText(const QString& expected, double seconds)
    {
        return waitFor([&] { return text() == expected; }, seconds);
    }

private:
    QProcess process_;
    int32_t pid_ = 0;
};

// The user's keys on that desktop.
class PrivateKeyboard {
public:
    explicit PrivateKeyboard(const QString& display) : x_(XConnection::open(display.toLatin1())) { }
    bool ok() const { return x_ != nullptr; }

    void type(const QString& text)
    {
        Display* dpy = x_->display();
        const ::KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
        for (const QChar c : text) {
            const KeySym sym = c == u'\n' ? XK_Return : KeySym(c.unicode());
            const ::KeyCode code = XKeysymToKeycode(dpy, sym);
            const bool needsShift = c != u'\n' && XkbKeycodeToKeysym(dpy, code, 0, 0) != sym;
            if (needsShift)
                XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
            XTestFakeKeyEvent(dpy, code, True, CurrentTime);
            XTestFakeKeyEvent(dpy, code, False, CurrentTime);
            if (needsShift)
                XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
            XSync(dpy, False);
            pauseFor(0.03);
        }
    }

private:
    std::unique_ptr<XConnection> x_;
};

class AccessibilityBusRestartDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!onX11Desktop())
            GTEST_SKIP() << "needs the headless X11 desktop";
        QString why;
        ASSERT_TRUE(desktop.start(&why)) << why.toStdString();
        QProcessEnvironment environment = desktop.environment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.file(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.file(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home.file(QStringLiteral("state")));
        // Its log lines, read below, on its output too.
        environment.insert(QStringLiteral("PICTOKEY_VERBOSE"), QStringLiteral("1"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
    }

    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    // Whether the program says the line, at or after the offset into what it said.
    bool programSays(const QByteArray& line, double seconds, qsizetype from = 0)
    {
        return testing::programSays(program, said, line, seconds, from);
    }

    // How much the program has said so far.
    qsizetype saidSoFar()
    {
        said += program.readAll();
        return said.size();
    }

    // Opens the panel on the token and commits it once the program shows the whole query and holds
    // Return; whether the field then holds the value and the program has said its replacement, checks
    // included, is over.
    bool replaceIn(PrivateEditor& editor, PrivateKeyboard& keys, const QString& before)
    {
        const qsizetype from = saidSoFar();
        keys.type(QStringLiteral(":smi"));
        const QByteArray display = desktop.display().toLatin1();
        if (!programSays("inline-session event=shown queryLength=3", 5.0, from)
            || !waitFor([&] { return !keyIsFree(XK_Return, 0, display); }, 5.0))
            return false;
        keys.type(QStringLiteral("\n"));
        // Done once the value is in and the program has let the keyboard go again (it holds every key
        // while it replaces).
        return editor.waitForText(before + QStringLiteral("😃"), 5.0)
            && programSays("inline-replacement event=replacement-finished result=confirmed", 5.0, from)
            && waitFor([&] { return keyIsFree(XK_space, 0, display); }, 5.0);
    }

    PrivateDesktop desktop;
    TempDir home;
    QProcess program;
    QByteArray said;
};

// The program's accessibility connection is its own: it notices the loss, says
// so once, and opens a new one to the restarted bus on a later use.
TEST_F(AccessibilityBusRestartDesktop, TheRoadWorksAgainAfterTheBusComesBackWithoutARestart)
{
    PrivateEditor editor;
    ASSERT_TRUE(editor.start(desktop.environment()));
    PrivateKeyboard keys(desktop.display());
    ASSERT_TRUE(keys.ok());
    program.start(QStringLiteral(PICTOKEY_PROGRAM), {QStringLiteral("--login-launch")});
    ASSERT_TRUE(program.waitForStarted(5000));
    ASSERT_TRUE(programSays("keyboard: watched", 15.0)) << said.toStdString();

    ASSERT_TRUE(editor.focusArea(desktop.display()));
    keys.type(QStringLiteral("a "));
    ASSERT_TRUE(replaceIn(editor, keys, QStringLiteral("a ")))
        << "[" << editor.text().toStdString() << "]" << (said + program.readAll()).toStdString();
    // The outage starts with none of the replacement's checks running: replaceIn waited for its end.
    desktop.stopAccessibilityBus();
    const qsizetype outageFrom = saidSoFar();
    // Without the bus no panel can open, and no key waits for one.
    keys.type(QStringLiteral(" b :smi"));
    EXPECT_TRUE(editor.waitForText(QStringLiteral("a 😃 b :smi"), 2.0)) << editor.text().toStdString();
    // The program's permission check cannot read the answer now, and says so. A check that cannot read
    // is no revocation: the keyboard stays watched, and the program says nothing new of it.
    ASSERT_TRUE(programSays("keyboard-upkeep event=control-unreadable", 5.0, outageFrom))
        << said.mid(outageFrom).toStdString();
    const qsizetype unreadableAt = said.indexOf("keyboard-upkeep event=control-unreadable", outageFrom);
    said += program.readAll();
    EXPECT_FALSE(said.mid(outageFrom).contains("keyboard: ")) << said.mid(outageFrom).toStdString();
    EXPECT_FALSE(said.contains("permission-revoked")) << said.toStdString();

    ASSERT_TRUE(desktop.startAccessibilityBus());
    // Ready again once its check reads the answer on the new bus.
    ASSERT_TRUE(programSays("keyboard-upkeep event=control-readable", 5.0, unreadableAt))
        << said.mid(outageFrom).toStdString();
    EXPECT_FALSE(said.mid(outageFrom).contains("keyboard: ")) << said.mid(outageFrom).toStdString();
    // Applications started after the restart are on the new bus.
    PrivateEditor fresh;
    ASSERT_TRUE(fresh.start(desktop.environment()));
    ASSERT_TRUE(fresh.focusArea(desktop.display()));
    keys.type(QStringLiteral("c "));
    EXPECT_TRUE(replaceIn(fresh, keys, QStringLiteral("c "))) << fresh.text().toStdString();
    // A second use on the new connection works as well.
    keys.type(QStringLiteral(" "));
    EXPECT_TRUE(replaceIn(fresh, keys, QStringLiteral("c 😃 "))) << fresh.text().toStdString();

    // The outage is told once, and so is the return; never a word of what was typed.
    said += program.readAll();
    EXPECT_EQ(said.count("accessibility event=bus-lost"), 1) << said.toStdString();
    EXPECT_EQ(said.count("accessibility event=bus-back"), 1) << said.toStdString();
    EXPECT_FALSE(said.contains(":smi")) << said.toStdString();

    program.terminate();
    EXPECT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace
} // namespace pictokey::testing
