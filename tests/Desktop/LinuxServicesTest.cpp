// The other facilities of the real desktop: workspace, input sources, screens,
// the backend factory, and the tables and conversions behind them.
#include "DesktopFixture.h"

#include "Platform/Linux/Atspi/AtspiMapping.h"
#include "Platform/Linux/LinuxApplicationIdentity.h"
#include "Platform/Linux/LinuxInputSources.h"
#include "Platform/Linux/LinuxPlatform.h"
#include "Platform/Linux/LinuxScreens.h"

#include "Data/AppPreferences.h"
#include "Foundation/KeyValueStore.h"
#include "Platform/Linux/LinuxServices.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <atspi/atspi-constants.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace pictokey::testing {

using namespace linuxax;

TEST(LinuxTextUnits, OffsetsConvertBetweenCodePointsAndUtf16)
{
    const QString text = QStringLiteral("a😄b :x"); // 6 code points, 7 UTF-16 units
    struct Case {
        int64_t utf16;
        int64_t codePoints;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {3, 2}, {4, 3}, {7, 6}};
    for (const Case& c : cases) {
        EXPECT_EQ(fromUtf16Offset(text, c.utf16, TextUnits::CodePoints), c.codePoints) << c.utf16;
        EXPECT_EQ(toUtf16Offset(text, c.codePoints, TextUnits::CodePoints), c.utf16) << c.codePoints;
        EXPECT_EQ(fromUtf16Offset(text, c.utf16, TextUnits::Utf16), c.utf16);
    }
    // Inside the pair: the code point holding it. Past the end: the end.
    EXPECT_EQ(fromUtf16Offset(text, 2, TextUnits::CodePoints), 1);
    EXPECT_EQ(fromUtf16Offset(text, 99, TextUnits::CodePoints), 6);
    EXPECT_EQ(toUtf16Offset(text, 99, TextUnits::CodePoints), 7);
    EXPECT_EQ(lengthIn(text, TextUnits::CodePoints), 6);

    // The reported count settles the units when the text can tell.
    EXPECT_EQ(unitsFromCount(text, 7), TextUnits::Utf16);
    EXPECT_EQ(unitsFromCount(text, 6), TextUnits::CodePoints);
    EXPECT_EQ(unitsFromCount(QStringLiteral("plain"), 5), std::nullopt);
    EXPECT_EQ(defaultUnitsForToolkit(QStringLiteral("Qt")), TextUnits::Utf16);
    EXPECT_EQ(defaultUnitsForToolkit(QStringLiteral("gtk")), TextUnits::CodePoints);
    // insert_text lengths: Qt UTF-16 units, others UTF-8 bytes.
    EXPECT_EQ(insertLength(QStringLiteral("😃"), QStringLiteral("Qt")), 2);
    EXPECT_EQ(insertLength(QStringLiteral("😃"), QStringLiteral("GTK")), 4);
}

TEST(LinuxAXErrors, MessagesMapToTheProgramsErrors)
{
    EXPECT_EQ(errorForMessage(QStringLiteral("Did not receive a reply. Possible causes include: ...")),
              AXError::CannotComplete);
    EXPECT_EQ(errorForMessage(QStringLiteral("org.freedesktop.DBus.Error.NoReply timeout")), AXError::CannotComplete);
    EXPECT_EQ(errorForMessage(QStringLiteral(
                  "org.freedesktop.DBus.Error.ServiceUnknown The name :1.9 was not provided by any .service files")),
              AXError::InvalidUIElement);
    EXPECT_EQ(errorForMessage(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject")), AXError::InvalidUIElement);
    EXPECT_EQ(errorForMessage(QStringLiteral("something else"), AXError::AttributeUnsupported),
              AXError::AttributeUnsupported);
    EXPECT_FALSE(isPlausibleRect(0, 0, 0, 0));
    EXPECT_FALSE(isPlausibleRect(10, 10, -1, 5));
    EXPECT_FALSE(isPlausibleRect(-2147483647, 0, 10, 10));
    EXPECT_TRUE(isPlausibleRect(100, 40, 0, 17));
}

TEST(LinuxAXRoles, TextRolesDependOnTheMultiLineState)
{
    struct Case {
        int role;
        bool multiLine;
        QString expected;
    };
    const Case cases[] = {
        {ATSPI_ROLE_ENTRY, false, AX::TextFieldRole},        {ATSPI_ROLE_ENTRY, true, AX::TextAreaRole},
        {ATSPI_ROLE_TEXT, false, AX::TextFieldRole},         {ATSPI_ROLE_TEXT, true, AX::TextAreaRole},
        {ATSPI_ROLE_PASSWORD_TEXT, true, AX::TextFieldRole},
    };
    for (const Case& c : cases)
        EXPECT_EQ(roleFor(c.role, c.multiLine, true, false), c.expected) << c.role << " multi-line " << c.multiLine;
}

TEST(LinuxApplicationTable, MapsDesktopNamesToTheIdentifiersTheRulesCompare)
{
    struct Case {
        ApplicationHints hints;
        QString expected;
    };
    const Case cases[] = {
        {{QString(), QStringLiteral("google-chrome"), QStringLiteral("Google-chrome"), QStringLiteral("chrome")},
         QStringLiteral("com.google.Chrome")},
        {{QString(), QStringLiteral("Navigator"), QStringLiteral("firefox-esr"), QStringLiteral("firefox-esr")},
         QStringLiteral("org.mozilla.firefox")},
        {{QStringLiteral("org.gnome.Epiphany"), {}, {}, {}}, QStringLiteral("com.apple.Safari")},
        {{QStringLiteral("md.obsidian.Obsidian"), {}, {}, {}}, QStringLiteral("md.obsidian")},
        {{{}, QStringLiteral("discord"), QStringLiteral("discord"), {}}, QStringLiteral("com.hnc.Discord")},
        {{{}, {}, {}, QStringLiteral("notion-app")}, QStringLiteral("notion.id")},
        {{{}, QStringLiteral("line.exe"), QStringLiteral("line.exe"), {}}, QStringLiteral("jp.naver.line.mac")},
        {{{}, {}, QStringLiteral("Gnome-control-center"), {}}, QStringLiteral("com.apple.systempreferences")},
        {{{}, QStringLiteral("pictokey-insertion-probe"), QStringLiteral("pictokey-insertion-probe"), {}},
         QStringLiteral("app.pictokey.emoji-insertion-probe")},
        // Not in the table: its own name, the desktop id first.
        {{QStringLiteral("org.example.Tool"), QStringLiteral("tool"), QStringLiteral("Tool"), QStringLiteral("tool")},
         QStringLiteral("org.example.Tool")},
        {{{}, QStringLiteral("gedit"), QStringLiteral("Gedit"), QStringLiteral("gedit")}, QStringLiteral("Gedit")},
        {{}, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(identifyApplication(c.hints, {}).bundleIdentifier, c.expected) << c.expected.toStdString();
}

// A picked desktop entry and a window of the same application started without any launcher
// hint get one identifier: the window finds its entry as docks do.
TEST(LinuxApplicationTable, AWindowWithoutALauncherHintIsNamedAfterItsDesktopEntry)
{
    const QList<DesktopEntry> installed{
        {QStringLiteral("code"),
         QStringLiteral("Visual Studio Code"),
         QStringLiteral("Code"),
         QStringLiteral("code"),
         {}},
        {QStringLiteral("org.gnome.TextEditor"),
         QStringLiteral("Text Editor"),
         {},
         QStringLiteral("gnome-text-editor"),
         {}},
        {QStringLiteral("gimp"), QStringLiteral("GNU Image Manipulation Program"), {}, QStringLiteral("gimp-2.10"), {}},
        {QStringLiteral("org.example.Flat"), QStringLiteral("Flat"), {}, QStringLiteral("flatpak"), {}},
        {QStringLiteral("org.example.Other"), QStringLiteral("Other"), {}, QStringLiteral("flatpak"), {}},
        {QStringLiteral("chromium"), QStringLiteral("Chromium"), {}, QStringLiteral("chromium"), {}},
    };
    struct Case {
        const char* what;
        ApplicationHints hints;
        QString expected;
    };
    const Case cases[] = {
        {"the entry itself",
         {QStringLiteral("code"), QStringLiteral("Code"), {}, QStringLiteral("code")},
         QStringLiteral("code")},
        {"its window by StartupWMClass",
         {{}, QStringLiteral("code"), QStringLiteral("Code"), QStringLiteral("code")},
         QStringLiteral("code")},
        {"a window class equal to the id but for case",
         {{}, QStringLiteral("gimp"), QStringLiteral("Gimp"), {}},
         QStringLiteral("gimp")},
        {"a window found by the one entry starting its program",
         {{},
          QStringLiteral("gnome-text-editor"),
          QStringLiteral("Gnome-text-editor"),
          QStringLiteral("gnome-text-editor")},
         QStringLiteral("org.gnome.TextEditor")},
        {"a program several entries start names none",
         {{}, QStringLiteral("flat"), QStringLiteral("Flat-app"), QStringLiteral("flatpak")},
         QStringLiteral("Flat-app")},
        {"a launcher hint wins",
         {QStringLiteral("org.example.Other"), QStringLiteral("code"), {}, {}},
         QStringLiteral("org.example.Other")},
        {"the program file picked instead of the entry",
         {{}, {}, {}, QStringLiteral("gimp-2.10")},
         QStringLiteral("gimp")},
        {"an entry of a known application keeps the table's identifier",
         {{}, QStringLiteral("chromium-browser"), QStringLiteral("Chromium-browser"), QStringLiteral("chromium")},
         QStringLiteral("org.chromium.Chromium")},
        {"no entry: its window class",
         {{}, QStringLiteral("tool"), QStringLiteral("Tool"), QStringLiteral("tool")},
         QStringLiteral("Tool")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(identifyApplication(c.hints, installed).bundleIdentifier, c.expected) << c.what;
    EXPECT_EQ(identifyApplication({{}, {}, QStringLiteral("Code"), {}}, installed).name,
              QStringLiteral("Visual Studio Code"));
}

TEST(LinuxApplicationTable, DesktopEntriesGiveTheirProgramAndClass)
{
    TempDir dir;
    auto write = [&](const QString& name, const QByteArray& text) {
        QFile file(dir.file(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return dir.file(name);
    };
    const auto code = readDesktopEntry(
        write(QStringLiteral("code.desktop"),
              "[Desktop Entry]\nName=Visual Studio Code\nExec=/usr/share/code/code --unity-launch %F\n"
              "StartupWMClass=Code\nIcon=vscode\nType=Application\n[Desktop Action new-window]\nName=New Window\n"
              "Exec=/usr/bin/other\n"));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code,
              (DesktopEntry{QStringLiteral("code"), QStringLiteral("Visual Studio Code"), QStringLiteral("Code"),
                            QStringLiteral("code"), QStringLiteral("vscode")}));
    const auto wrapped = readDesktopEntry(
        write(QStringLiteral("x.desktop"), "[Desktop Entry]\nName=X\nExec=env A=1 B=2 \"/opt/My App/x-bin\" %U\n"));
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->executableName, QStringLiteral("x-bin"));
    EXPECT_FALSE(readDesktopEntry(write(QStringLiteral("link.desktop"), "[Desktop Entry]\nName=L\nType=Link\n")));
    EXPECT_FALSE(readDesktopEntry(dir.file(QStringLiteral("missing.desktop"))));
    // A link is followed; a FIFO in an applications folder is no entry and never waited on.
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("code.desktop")), dir.file(QStringLiteral("linked.desktop"))));
    const auto linked = readDesktopEntry(dir.file(QStringLiteral("linked.desktop")));
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->id, QStringLiteral("linked"));
    EXPECT_EQ(linked->startupWMClass, QStringLiteral("Code"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file(QStringLiteral("fifo.desktop"))).constData(), 0600), 0);
    EXPECT_FALSE(readDesktopEntry(dir.file(QStringLiteral("fifo.desktop"))));
}

// An excluded application's row shows the icon of the entry that names it, found the way a chosen entry is
// named; an identifier no entry names, or an entry without an icon, has none.
TEST(LinuxApplicationTable, AnApplicationsIconIsTheIconOfTheEntryThatNamesIt)
{
    const QList<DesktopEntry> installed{
        {QStringLiteral("firefox-esr"),
         QStringLiteral("Firefox ESR"),
         {},
         QStringLiteral("firefox-esr"),
         QStringLiteral("firefox-esr")},
        {QStringLiteral("org.example.Tool"),
         QStringLiteral("Tool"),
         {},
         QStringLiteral("tool"),
         QStringLiteral("/opt/tool/tool.png")},
        {QStringLiteral("org.example.Plain"), QStringLiteral("Plain"), {}, QStringLiteral("plain"), {}},
    };
    const struct {
        QString bundleIdentifier;
        std::optional<QString> icon;
    } cases[] = {
        {QStringLiteral("org.mozilla.firefox"), QStringLiteral("firefox-esr")}, // through the table of known names
        {QStringLiteral("org.example.Tool"), QStringLiteral("/opt/tool/tool.png")},
        {QStringLiteral("org.example.Plain"), std::nullopt},
        {QStringLiteral("com.apple.dt.Xcode"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(applicationIconName(c.bundleIdentifier, installed), c.icon) << c.bundleIdentifier.toStdString();
}

class LinuxDesktopTest : public DesktopTest<> { };

TEST_F(LinuxDesktopTest, WorkspaceFollowsActivationAndReportsIt)
{
    QString why;
    auto first = TargetApp::start(Toolkit::Qt, &why);
    ASSERT_TRUE(first) << why.toStdString();
    ASSERT_FALSE(first->focusField(*platform, QStringLiteral("line"), QStringLiteral("one")).isNull());

    QList<int32_t> activated;
    ObserverToken token =
        platform->workspace().addObserver(WorkspaceNotification::ApplicationActivated,
                                          [&](WorkspaceNotification, const std::optional<RunningApplication>& app) {
                                              if (app)
                                                  activated.append(app->pid);
                                          });
    auto second = TargetApp::start(Toolkit::Gtk, &why);
    ASSERT_TRUE(second) << why.toStdString();
    ASSERT_FALSE(second->focusField(*platform, QStringLiteral("line"), QStringLiteral("two")).isNull());
    EXPECT_TRUE(waitFor([&] { return activated.contains(second->pid()); }, 3.0));

    Workspace& workspace = platform->workspace();
    QList<int32_t> running;
    for (const auto& app : workspace.runningApplications())
        running.append(app.pid);
    EXPECT_TRUE(running.contains(first->pid()));
    EXPECT_TRUE(running.contains(second->pid()));
    const auto record = workspace.runningApplication(first->pid());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->bundleIdentifier, first->bundleIdentifier());
    EXPECT_FALSE(record->isActive);
    EXPECT_TRUE(record->executablePath.endsWith(QLatin1String("pictokey_qt_editor")));

    // Activating the first brings it to the front and is reported.
    ASSERT_TRUE(workspace.activate(first->pid(), false));
    EXPECT_TRUE(waitFor(
        [&] { return workspace.frontmostApplication().value_or(RunningApplication()).pid == first->pid(); }, 3.0));
    EXPECT_TRUE(waitFor([&] { return !activated.isEmpty() && activated.last() == first->pid(); }, 3.0));

    // A removed observer hears nothing more.
    token.remove();
    const auto heard = activated.size();
    ASSERT_TRUE(workspace.activate(second->pid(), false));
    waitFor([&] { return workspace.frontmostApplication().value_or(RunningApplication()).pid == second->pid(); }, 3.0);
    waitFor([] { return false; }, 0.3);
    EXPECT_EQ(activated.size(), heard);
    EXPECT_EQ(workspace.ownPid(), int32_t(::getpid()));
}

TEST_F(LinuxDesktopTest, InputSourcesReadTheXkbLayoutAndTranslateKeys)
{
    InputSources& sources = platform->inputSources();
    const auto current = sources.currentKeyboardInputSource();
    ASSERT_TRUE(current);
    // Xvfb starts with the US layout.
    EXPECT_EQ(current->identifier, QStringLiteral("com.apple.keylayout.US"));
    EXPECT_TRUE(current->isKeyboardLayout());
    EXPECT_TRUE(current->isASCIICapable);
    EXPECT_EQ(sources.currentASCIICapableKeyboardLayout(), current);

    struct Case {
        uint16_t keyCode;
        uint32_t modifiers;
        QString expected;
    };
    const Case cases[] = {
        {KeyCode::A, 0, QStringLiteral("a")},
        {KeyCode::A, ModifierKeyState::Shift, QStringLiteral("A")},
        {KeyCode::Semicolon, ModifierKeyState::Shift, QStringLiteral(":")},
        {KeyCode::Digit1, ModifierKeyState::Shift, QStringLiteral("!")},
        {KeyCode::Space, 0, QStringLiteral(" ")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sources.translateKey(c.keyCode, c.modifiers), c.expected) << c.keyCode;
    InputSource missing;
    missing.identifier = QStringLiteral("org.xkb.keylayout.nowhere");
    EXPECT_EQ(sources.translateKey(KeyCode::A, 0, missing), std::nullopt);
    EXPECT_FALSE(sources.preferredLanguages().isEmpty());
}

TEST_F(LinuxDesktopTest, ScreensUseABottomLeftOriginOnThePrimaryScreen)
{
    const auto screens = platform->screens().screens();
    ASSERT_FALSE(screens.isEmpty());
    EXPECT_EQ(screens.first().frame, Rect(0, 0, 1280, 800));
    EXPECT_TRUE(screens.first().frame.contains(screens.first().visibleFrame));
    EXPECT_TRUE(platform->screens().mainScreen().has_value());
    // Root (y down) to screen (y up): the top-left of the root is the top-left corner of the screen.
    const Rect primary(0, 0, 1280, 800);
    EXPECT_EQ(LinuxScreens::fromRoot(Rect(10, 0, 100, 20), primary), Rect(10, 780, 100, 20));
    EXPECT_EQ(LinuxScreens::fromRoot(Point{0, 800}, primary), (Point{0, 0}));
}

TEST_F(LinuxDesktopTest, FactoryNamesItsBackendAndExplainsAMissingDisplay)
{
    EXPECT_EQ(platform->backendName(), QStringLiteral("linux"));
    LinuxPlatform::Options options;
    options.displayName = ":4321";
    const auto attempt = LinuxPlatform::make(options);
    EXPECT_EQ(attempt.platform, nullptr);
    EXPECT_TRUE(attempt.failureReason.contains(QLatin1String(":4321"))) << attempt.failureReason.toStdString();

    LinuxPlatform::registerBackend();
    EXPECT_TRUE(Platform::registeredBackends().contains(QStringLiteral("linux")));
}

// The issue this guards: an application the user excluded through its desktop entry must be
// recognised when its window comes without any launcher hint (started from a terminal).
TEST_F(LinuxDesktopTest, AnApplicationExcludedByItsEntryIsRecognisedWhenStartedWithoutAHint)
{
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("GIO_LAUNCHED_DESKTOP_FILE"));
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("BAMF_DESKTOP_FILE_HINT"));
    TempDir dataHome;
    ASSERT_TRUE(QDir().mkpath(dataHome.file(QStringLiteral("applications"))));
    const QByteArray previousDataHome = qgetenv("XDG_DATA_HOME");
    const bool hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    struct Restore {
        std::function<void()> run;
        ~Restore() { run(); }
    } restore{[&] {
        if (hadDataHome)
            qputenv("XDG_DATA_HOME", previousDataHome);
        else
            qunsetenv("XDG_DATA_HOME");
        LinuxOpenPanel::setRunner({});
    }};

    QString why;
    auto editor = TargetApp::start(Toolkit::Qt, &why);
    ASSERT_TRUE(editor) << why.toStdString();

    // Once by the window class the entry names, once by the program it starts.
    struct Entry {
        const char* file;
        QByteArray text;
    };
    const Entry entries[] = {
        {"org.example.ByClass.desktop",
         "[Desktop Entry]\nType=Application\nName=By Class\nExec=/nonexistent/launcher\n"
         "StartupWMClass=pictokey-qt-editor\n"},
        {"org.example.ByProgram.desktop",
         "[Desktop Entry]\nType=Application\nName=By Program\nExec=" PICTOKEY_QT_EDITOR " --field line\n"},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.file);
        QDir applications(dataHome.file(QStringLiteral("applications")));
        for (const QString& old : applications.entryList(QDir::Files))
            applications.remove(old);
        const QString path = applications.filePath(QString::fromLatin1(e.file));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(e.text);
        file.close();

        MemoryKeyValueStore defaults;
        AppPreferences::Environment environment;
        environment.openPanel = std::make_shared<LinuxOpenPanel>();
        AppPreferences preferences(defaults, environment);
        LinuxOpenPanel::setRunner(
            [&](const OpenPanelRequest&) { return std::optional<QStringList>(QStringList{path}); });
        ASSERT_EQ(preferences.chooseApps(), 1);
        const QString chosen = preferences.state().apps.last().id;
        EXPECT_EQ(chosen, QFileInfo(path).completeBaseName());

        const auto running = platform->workspace().runningApplication(editor->pid());
        ASSERT_TRUE(running);
        EXPECT_EQ(running->bundleIdentifier, chosen);
        EXPECT_TRUE(preferences.isAppExcluded(running->bundleIdentifier));
    }
}

} // namespace pictokey::testing
