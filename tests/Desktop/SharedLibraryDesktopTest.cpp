// The program as a person runs it twice on one set of defaults: the tray copy and a library-only
// window, each adding an own face through its library window, driven through its accessibility tree
// (and a click on the sidebar, which offers no action of its own). And the settings page on a folder
// that takes no write.
#include "DesktopFixture.h"
#include "ProgramAccessibility.h"
#include "ProgramHome.h"

#include "Foundation/Bundle.h"
#include "Platform/Accessibility.h"
#include "Platform/Linux/X11/XConnection.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/stat.h>

// The click comes through XTest: X11's headers come last, and their macros that clash with the
// accessibility names go.
#include "KeyboardTestSupport.h"
#undef Success
#undef None

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

// The first copy is the tray copy, the second the library-only window.
class SharedLibraryDesktop : public TwoCopiesDesktopTest {
protected:
    void SetUp() override
    {
        TwoCopiesDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        x = XConnection::open();
        ASSERT_TRUE(x);
    }

    void TearDown() override
    {
        ::chmod(QFile::encodeName(configFolder()).constData(), 0700);
        TwoCopiesDesktopTest::TearDown();
    }

    QString configFolder() const { return home.file(u"config/"_s + Bundle::main().bundleIdentifier()); }

    // In English, with its accessibility tree offered, the lines of its log in its output.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = home.environment();
        env.insert(u"LANG"_s, u"en_US.UTF-8"_s);
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            env.remove(QString::fromLatin1(name));
        env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        return env;
    }

    // Starts a copy and waits until it says its start-up took `path`.
    void start(QProcess& program, QByteArray& said, const QStringList& arguments, const QByteArray& path)
    {
        ASSERT_TRUE(home.start(program, arguments, environment()));
        ASSERT_TRUE(programSays(program, said, "startup event=complete path=" + path, 30)) << said.toStdString();
    }

    // The first element of the program's tree that the test accepts, once it is there.
    std::optional<AXElement> await(QProcess& program, const std::function<bool(AXElement&)>& matches,
                                   double seconds = 15)
    {
        std::optional<AXElement> found;
        waitFor(
            [&] {
                found = find(platform->accessibility().application(int32_t(program.processId())), matches);
                return found.has_value();
            },
            seconds);
        return found;
    }

    std::optional<AXElement> awaitTitled(QProcess& program, const QString& title, double seconds = 15)
    {
        return await(
            program, [&](AXElement& e) { return stringOf(e, AX::Title).remove(u'&') == title; }, seconds);
    }

    // What a person does: the Kaomoji section in the sidebar, "Add Your Own Face", a name and the face,
    // "Save"; then the window's own line says the face is saved.
    void addFace(QProcess& program, const QString& name, const QString& face)
    {
        std::optional<AXElement> section = awaitTitled(program, u"Kaomoji"_s);
        ASSERT_TRUE(section) << "no Kaomoji row in the sidebar";
        const auto frame = section->copyAttribute(AX::Frame);
        ASSERT_EQ(frame.error, AXError::Success);
        const auto rect = frame.value->toRect();
        ASSERT_TRUE(rect);
        clickAt(*x, int(rect->x() + rect->width() / 2), int(rect->y() + rect->height() / 2), 1);

        std::optional<AXElement> add = awaitTitled(program, u"Add Your Own Face"_s);
        ASSERT_TRUE(add) << "the Kaomoji section shows no button to add a face";
        ASSERT_EQ(add->performAction(AX::Press), AXError::Success);
        std::optional<AXElement> nameField = awaitTitled(program, u"Face name"_s);
        ASSERT_TRUE(nameField) << "the editor did not open";
        ASSERT_EQ(nameField->setAttribute(AX::Value, AXValue::string(name)), AXError::Success);
        // The field, not its label of the same name.
        std::optional<AXElement> faceField = await(program, [](AXElement& e) {
            const QString role = stringOf(e, AX::Role);
            return stringOf(e, AX::Title) == u"Face"_s && (role == AX::TextAreaRole || role == AX::TextFieldRole);
        });
        ASSERT_TRUE(faceField);
        ASSERT_EQ(faceField->setAttribute(AX::Value, AXValue::string(face)), AXError::Success);
        std::optional<AXElement> save = await(program, [](AXElement& e) {
            return stringOf(e, AX::Role) == AX::ButtonRole && stringOf(e, AX::Title).remove(u'&') == u"Save"_s;
        });
        ASSERT_TRUE(save);
        ASSERT_EQ(save->performAction(AX::Press), AXError::Success);
        EXPECT_TRUE(await(program, [](AXElement& e) {
            return stringOf(e, AX::Title).startsWith(u"Your face is saved."_s);
        })) << "the window did not say the face is saved";
    }

    void stop(QProcess& program)
    {
        program.terminate();
        ASSERT_TRUE(program.waitForFinished(15000));
    }

    std::unique_ptr<XConnection> x;
    QProcess& tray = first;
    QProcess& window = second;
    QByteArray traySaid;
    QByteArray windowSaid;
};

TEST_F(SharedLibraryDesktop, TheTrayCopyAndALibraryOnlyCopyEachAddAFaceAndBothSurviveARestart)
{
    start(tray, traySaid, {u"--open-library"_s}, "full");
    start(window, windowSaid, {u"--library-only"_s}, "library-only");
    ASSERT_TRUE(traySaid.contains("own items")) << traySaid.toStdString();

    // The library-only copy first, then the tray copy, which read the file before the other wrote it.
    addFace(window, u"from the window"_s, u"(^o^)/ window"_s);
    addFace(tray, u"from the tray"_s, u"\\(^_^)/ tray"_s);
    stop(window);
    stop(tray);

    QByteArray said;
    start(tray, said, {u"--login-launch"_s}, "full");
    EXPECT_TRUE(said.contains(", 2 own items")) << said.toStdString();
    const QFile defaults(configFolder() + u"/defaults.ini"_s);
    EXPECT_TRUE(defaults.exists());
}

TEST_F(SharedLibraryDesktop, TheSettingsPageOnAReadOnlyFolderSaysSoAtOnce)
{
    ASSERT_TRUE(QDir().mkpath(configFolder()));
    ASSERT_EQ(::chmod(QFile::encodeName(configFolder()).constData(), 0555), 0);
    start(window, windowSaid, {u"--library-only"_s, u"--open-settings"_s}, "library-only");
    // Its own log says the choices were not stored as it started.
    EXPECT_TRUE(programSays(window, windowSaid, "preferences event=documentNotStored key=appPreferencesV1", 10))
        << windowSaid.toStdString();
    EXPECT_TRUE(awaitTitled(window,
                            u"Your settings couldn't be saved on this computer. The previous choices come "
                            u"back the next time Pictokey opens."_s))
        << "the settings page shows no line about it";
    EXPECT_TRUE(QDir(configFolder()).isEmpty());
}

} // namespace
} // namespace pictokey::testing
