// The pictures the README shows, taken of the running program in English: the candidate panel at the
// caret in an editor where ":smi" was typed, and the library window. Each is written to
// "screenshots/readme" in the build folder (scripts/refresh-screenshots.sh copies them to docs/images),
// and must have the size of the copy committed there, so a change of either view is noticed.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

// After Qt's headers: X11's macros clash with their names.
#include "DesktopFixture.h"
#include "KeyboardTestSupport.h"
#include "Platform/Linux/X11/XConnection.h"
#include "ProgramHome.h"
#include "ProgramWindows.h"

#include <X11/Xlib.h>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

using programWindows::frameOf;

class ReadmeScreenshotsDesktop : public DesktopTest<> {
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
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    // The program in English, started with `arguments`, once it watches the keyboard.
    void startProgram(const QStringList& arguments)
    {
        QProcessEnvironment environment = home.environment();
        environment.insert(u"LANG"_s, u"en_US.UTF-8"_s);
        for (const QString& name : {u"LANGUAGE"_s, u"LC_ALL"_s, u"LC_MESSAGES"_s})
            environment.remove(name);
        ASSERT_TRUE(home.start(program, arguments, environment));
        ASSERT_TRUE(programSays(program, said, "keyboard: watched", 20)) << said.toStdString();
    }

    // The part of the screen, once two grabs in a row show the same picture (the views have painted).
    QImage steadyGrab(const QRect& area)
    {
        QImage last;
        QImage steady;
        waitFor(
            [&] {
                const QImage now = QGuiApplication::primaryScreen()
                                       ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                                       .toImage();
                if (!now.isNull() && now == last)
                    steady = now;
                last = now;
                return !steady.isNull();
            },
            10);
        return steady;
    }

    // Writes the picture and holds it to the committed copy's size.
    void keep(const QImage& picture, const QString& name)
    {
        ASSERT_FALSE(picture.isNull()) << "the screen did not settle for " << name.toStdString();
        const QString folder = QDir::current().absoluteFilePath(u"screenshots/readme"_s);
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(picture.save(folder + u'/' + name));
        if (qEnvironmentVariableIsSet("PICTOKEY_REFRESH_SCREENSHOTS"))
            return; // the script takes them as the new copies
        const QImage committed(QStringLiteral(PICTOKEY_SOURCE_DIR) + u"/docs/images/"_s + name);
        ASSERT_FALSE(committed.isNull()) << "no committed docs/images/" << name.toStdString()
                                         << ": run scripts/refresh-screenshots.sh";
        EXPECT_EQ(picture.size(), committed.size())
            << name.toStdString() << " changed size: run scripts/refresh-screenshots.sh and look at it";
    }

    ProgramHome home;
    std::unique_ptr<XConnection> x;
    QProcess program;
    QByteArray said;
};

TEST_F(ReadmeScreenshotsDesktop, TheCandidatePanelAtTheCaretInAnEditor)
{
    QString why;
    auto editor = TargetApp::start(Toolkit::Qt, &why);
    ASSERT_TRUE(editor) << why.toStdString();
    XKeyboard user;
    ASSERT_TRUE(user.ok());
    ASSERT_FALSE(editor->focusField(*platform, u"area"_s, QString()).isNull());
    // Started as at login: nothing comes forward over the editor.
    ASSERT_NO_FATAL_FAILURE(startProgram({u"--login-launch"_s}));
    ASSERT_TRUE(focusAndWait(*editor, u"area"_s));

    const qsizetype typedAt = said.size();
    user.typeText(u"Great news :smi"_s);
    ASSERT_TRUE(programSays(program, said, "inline-session event=shown queryLength=3", 5, typedAt))
        << said.mid(typedAt).toStdString();
    const int32_t pid = int32_t(program.processId());
    std::optional<Window> panel;
    ASSERT_TRUE(waitFor(
        [&] {
            panel = programWindows::shownPopup(*x, pid);
            return panel.has_value();
        },
        5))
        << "the panel did not show";
    const QList<Window> editorWindows = programWindows::shownWindows(*x, editor->pid());
    ASSERT_FALSE(editorWindows.isEmpty());
    const QRect area = (frameOf(*x, editorWindows.first()) | frameOf(*x, *panel))
                           .adjusted(-16, -16, 16, 16)
                           .intersected(QGuiApplication::primaryScreen()->geometry());
    keep(steadyGrab(area), u"candidate-panel.png"_s);
}

TEST_F(ReadmeScreenshotsDesktop, TheLibraryWindow)
{
    ASSERT_NO_FATAL_FAILURE(startProgram({u"--open-library"_s}));
    const int32_t pid = int32_t(program.processId());
    QList<Window> shown;
    ASSERT_TRUE(waitFor(
        [&] {
            shown = programWindows::shownWindows(*x, pid, 300);
            return !shown.isEmpty();
        },
        10))
        << "the library window did not show";
    keep(steadyGrab(frameOf(*x, shown.first())), u"library-window.png"_s);
}

} // namespace
} // namespace pictokey::testing
