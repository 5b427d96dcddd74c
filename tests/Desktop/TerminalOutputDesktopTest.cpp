// What a start of the program prints in the terminal it was started from: a short summary, then the
// keyboard's state; its diagnostic lines go to its log file, and to the terminal only when asked.
// Under a Wayland session the status line says that only X applications are served; with no X
// display at all the program says why it cannot start and ends.
#include "DesktopFixture.h"
#include "ProgramHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

class TerminalOutputDesktop : public DesktopTest<> {
protected:
    void SetUp() override
    {
        DesktopTest<>::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(home.isValid());
    }

    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    // As a person starts it from a terminal: none of the tests' switches.
    QProcessEnvironment quietEnvironment() const
    {
        QProcessEnvironment environment = home.environment();
        environment.remove(u"PICTOKEY_VERBOSE"_s);
        environment.remove(u"XDG_SESSION_TYPE"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        return environment;
    }

    // Starts it at login (no window) and reads what it printed up to its first status line.
    QList<QByteArray> linesUpToTheStatusLine(const QProcessEnvironment& environment)
    {
        EXPECT_TRUE(home.start(program, {u"--login-launch"_s}, environment));
        waitFor(
            [&] {
                said += program.readAll();
                return said.contains("\nkeyboard: ") || program.state() == QProcess::NotRunning;
            },
            20);
        QList<QByteArray> lines = said.split('\n');
        const auto status = std::find_if(lines.begin(), lines.end(),
                                         [](const QByteArray& line) { return line.startsWith("keyboard: "); });
        if (status == lines.end())
            return {};
        lines.erase(status + 1, lines.end());
        return lines;
    }

    QByteArray logFile() const
    {
        QFile file(home.file(u"state/app.pictokey.Pictokey/Logs/pictokey.log"_s));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    ProgramHome home;
    QProcess program;
    QByteArray said;
};

TEST_F(TerminalOutputDesktop, AStartPrintsAShortSummaryAndTheStatusLineWhileTheLogGetsTheRest)
{
    const QList<QByteArray> lines = linesUpToTheStatusLine(quietEnvironment());
    ASSERT_FALSE(lines.isEmpty()) << "no status line: " << said.toStdString();
    EXPECT_EQ(lines.constLast(), "keyboard: watched");
    EXPECT_LE(lines.size() - 1, 5) << said.toStdString();
    EXPECT_FALSE(said.contains("event=")) << said.toStdString();
    EXPECT_TRUE(said.contains("log: " + home.file(u"state/app.pictokey.Pictokey/Logs/pictokey.log"_s).toUtf8()))
        << said.toStdString();

    // What it did is in the log, line by line as it happened.
    ASSERT_TRUE(waitFor([&] { return logFile().contains("startup event=complete path=full"); }, 10))
        << logFile().toStdString();
    EXPECT_TRUE(logFile().contains("startup event=step number=1 name=language"));
}

TEST_F(TerminalOutputDesktop, AFolderForCrashReportsThatCannotBeMadeIsSaidOnceAndTheProgramRuns)
{
    // A file where the folder of crash reports should be.
    const QString logs = home.file(u"state/app.pictokey.Pictokey/Logs"_s);
    ASSERT_TRUE(QDir().mkpath(logs));
    QFile blocker(logs + u"/DiagnosticReports"_s);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const QList<QByteArray> lines = linesUpToTheStatusLine(quietEnvironment());
    ASSERT_FALSE(lines.isEmpty()) << "no status line: " << said.toStdString();
    EXPECT_EQ(lines.constLast(), "keyboard: watched");
    EXPECT_EQ(said.count("crash reports cannot be written (" + logs.toUtf8() + "/DiagnosticReports: "), 1)
        << said.toStdString();
    EXPECT_TRUE(waitFor([&] { return logFile().contains("crash-reporter event=install-failed level=warning"); }, 10))
        << logFile().toStdString();
}

TEST_F(TerminalOutputDesktop, TheSwitchPrintsTheLogLinesInTheTerminalToo)
{
    QProcessEnvironment environment = quietEnvironment();
    environment.insert(u"PICTOKEY_VERBOSE"_s, u"1"_s);
    const QList<QByteArray> lines = linesUpToTheStatusLine(environment);
    ASSERT_FALSE(lines.isEmpty()) << "no status line: " << said.toStdString();
    EXPECT_TRUE(said.contains("startup event=step number=1 name=language")) << said.toStdString();
    EXPECT_TRUE(logFile().contains("startup event=step number=1 name=language"));
}

TEST_F(TerminalOutputDesktop, UnderAWaylandSessionTheStatusLineSaysOnlyXApplicationsAreServed)
{
    const std::pair<QString, QString> sessions[] = {{u"XDG_SESSION_TYPE"_s, u"wayland"_s},
                                                    {u"WAYLAND_DISPLAY"_s, u"wayland-0"_s}};
    for (const auto& [name, value] : sessions) {
        SCOPED_TRACE(name.toStdString());
        QProcessEnvironment environment = quietEnvironment();
        environment.insert(name, value);
        said.clear();
        const QList<QByteArray> lines = linesUpToTheStatusLine(environment);
        ASSERT_FALSE(lines.isEmpty()) << "no status line: " << said.toStdString();
        EXPECT_TRUE(lines.constLast().startsWith("keyboard: watched")) << lines.constLast().toStdString();
        EXPECT_TRUE(lines.constLast().contains("only applications that run on X")) << lines.constLast().toStdString();
        program.terminate();
        ASSERT_TRUE(program.waitForFinished(10000));
    }
}

TEST_F(TerminalOutputDesktop, WithNoXDisplayItSaysWhyAndEnds)
{
    QProcessEnvironment environment = quietEnvironment();
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"QT_QPA_PLATFORM"_s);
    environment.insert(u"WAYLAND_DISPLAY"_s, u"wayland-0"_s);
    ASSERT_TRUE(home.start(program, {}, environment));
    ASSERT_TRUE(program.waitForFinished(20000));
    said = program.readAll();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(said.contains("Pictokey needs an X11 display: DISPLAY is not set")) << said.toStdString();
}

// A display that no server answers (or none with the X platform named): the program opens it before
// Qt would, says why in its own words and ends with 1, leaving no crash report behind. Printing and
// searching still work without it.
TEST_F(TerminalOutputDesktop, AStaleDisplayEndsWithTheProgramsOwnSentenceAndNoCrashReport)
{
    // A display number no server on this machine listens on.
    int free = 90;
    while (QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(free)) || QFile::exists(u"/tmp/.X%1-lock"_s.arg(free)))
        ++free;
    struct Case {
        const char* what;
        std::optional<QString> display;
        std::optional<QString> platform;
        QByteArray sentence;
    };
    const Case cases[] = {
        {"stale display", u":%1"_s.arg(free), std::nullopt,
         "Pictokey cannot open the X11 display :" + QByteArray::number(free)},
        {"stale display, X named", u":%1"_s.arg(free), u"xcb"_s,
         "Pictokey cannot open the X11 display :" + QByteArray::number(free)},
        {"no display, X named", std::nullopt, u"xcb"_s, "Pictokey needs an X11 display: DISPLAY is not set"},
    };
    const QString reports = home.file(u"state/app.pictokey.Pictokey/Logs/DiagnosticReports"_s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcessEnvironment environment = quietEnvironment();
        environment.remove(u"DISPLAY"_s);
        environment.remove(u"QT_QPA_PLATFORM"_s);
        if (c.display)
            environment.insert(u"DISPLAY"_s, *c.display);
        if (c.platform)
            environment.insert(u"QT_QPA_PLATFORM"_s, *c.platform);
        ASSERT_TRUE(home.start(program, {}, environment));
        ASSERT_TRUE(program.waitForFinished(20000));
        said = program.readAll();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1);
        EXPECT_TRUE(said.contains(c.sentence)) << said.toStdString();
        EXPECT_TRUE(QDir(reports).entryList(QDir::Files).isEmpty())
            << QDir(reports).entryList().join(u' ').toStdString();

        ASSERT_TRUE(home.start(program, {u"--search"_s, u"cat"_s}, environment));
        ASSERT_TRUE(program.waitForFinished(20000));
        said = program.readAll();
        EXPECT_EQ(program.exitCode(), 0) << said.toStdString();
        EXPECT_TRUE(said.contains("found ")) << said.toStdString();
    }
}

// Without a log file the lines go to the terminal, and the program says so as it starts, not when it ends.
TEST_F(TerminalOutputDesktop, ALogThatCannotBeWrittenIsSaidAtOnce)
{
    QProcessEnvironment environment = quietEnvironment();
    const QString blocked = home.file(u"not-a-folder"_s);
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    environment.insert(u"XDG_STATE_HOME"_s, blocked);
    ASSERT_TRUE(home.start(program, {u"--login-launch"_s}, environment));
    ASSERT_TRUE(waitFor(
        [&] {
            said += program.readAll();
            return said.contains("the log cannot be written") || program.state() == QProcess::NotRunning;
        },
        20))
        << said.toStdString();
    EXPECT_TRUE(said.contains("Pictokey: the log cannot be written (" + blocked.toUtf8())) << said.toStdString();
    EXPECT_EQ(program.state(), QProcess::Running);
}

} // namespace
} // namespace pictokey::testing
