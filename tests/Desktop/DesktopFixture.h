#pragma once
// Real-desktop test support: the target editors (Qt, GTK3, GTK4, Qt 5) driven over
// their standard input, the shared Linux platform of this test process, and
// the conformance suite's driver on top of both. Every wait is bounded.
#include "Platform/ConformanceTestDriver.h"
#include "Platform/Platform.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pictokey::testing {

// The target editors: Qt 6, GTK 3, GTK 4 and Qt 5 (built only where Debian has its packages).
enum class Toolkit { Qt, Gtk, Gtk4, Qt5 };
const char* toolkitName(Toolkit toolkit);

// Lets the event loop run until the condition holds or the time passes.
bool waitFor(const std::function<bool()>& condition, double seconds);

// The desktop this process runs on, or the reason there is none (the test skips then).
std::shared_ptr<Platform> desktopPlatform(QString* whyNot = nullptr);

// A fixture on that desktop: its tests skip, saying why, where there is none.
template <class Base = ::testing::Test> class DesktopTest : public Base {
protected:
    void SetUp() override
    {
        QString why;
        platform = desktopPlatform(&why);
        if (!platform)
            GTEST_SKIP() << "no desktop: " << why.toStdString();
    }

    std::shared_ptr<Platform> platform;
};

// One running target editor.
class TargetApp {
public:
    struct Field {
        QString text;
        TextRange selection; // UTF-16 units
        int64_t caret = 0;
    };

    // How an editor is started: further environment variables, and whether it must come onto the
    // accessibility bus (an editor kept off it is ready once its window is the active one).
    struct Options {
        QList<std::pair<QString, QString>> environment;
        bool accessible = true;
    };
    // Starts the editor and waits until it is on the accessibility bus; null with the reason.
    static std::unique_ptr<TargetApp> start(Toolkit toolkit, QString* whyNot = nullptr);
    static std::unique_ptr<TargetApp> start(Toolkit toolkit, const Options& options, QString* whyNot = nullptr);
    ~TargetApp();

    Toolkit toolkit() const { return toolkit_; }
    int32_t pid() const { return pid_; }
    // The bundle identifier the workspace reports for it (its window class).
    QString bundleIdentifier() const;

    // A single-line field's frame and the left edge of the character at a
    // UTF-16 position, as the editor lays them out (root-window pixels, y downwards).
    struct Geometry {
        Rect frame;
        double characterX = 0;
    };

    bool focus(const QString& field);
    bool setText(const QString& field, const QString& text, std::optional<int64_t> caret = std::nullopt);
    bool select(const QString& field, int64_t start, int64_t end);
    // The next time some text of the field is selected, the editor types the (printable ASCII) text
    // through the server at once, before it handles anything else: a user typing on while the
    // selection appears. Then it sets PICTOKEY_TYPED_ON_SELECTION on the root window.
    bool typeOnSelection(const QString& field, const QString& text);
    // The editor types the (printable ASCII) text through the server, then Return the given
    // milliseconds after its last key, from a thread of its own: a fast typist's key rollover.
    bool typeThenReturn(const QString& field, const QString& text, int milliseconds);
    // The Qt editor answers nothing for a while right after the field's next change.
    bool stallAfterNextChange(const QString& field, int milliseconds);
    std::optional<Field> read(const QString& field, double seconds = 5.0);
    std::optional<Geometry> where(const QString& field, int64_t position);
    // The editor copies a text with a picture of that size (its PNG bytes as
    // they are), or the picture alone as its toolkit copies an image.
    bool copyTextAndPicture(const QString& text, int width, int height);
    bool copyPicture(int width, int height);
    // What the editor reads off the clipboard: the text and the PNG picture's size and digest.
    struct ClipboardRead {
        QString text;
        qsizetype pngSize = 0;
        QByteArray pngDigest;
        bool operator==(const ClipboardRead&) const = default;
    };
    std::optional<ClipboardRead> readClipboard(double seconds = 10.0);
    // Focuses the field, fills it, and waits until the desktop and the
    // accessibility bus both see it focused: the element, or null.
    AXElement focusField(Platform& platform, const QString& field, const QString& text);

private:
    TargetApp(Toolkit toolkit, std::unique_ptr<QProcess> process);
    std::optional<QByteArray> command(const QByteArray& line, double seconds = 5.0);

    Toolkit toolkit_;
    std::unique_ptr<QProcess> process_;
    int32_t pid_ = 0;
    int unanswered_ = 0; // commands given up on whose answers have not come yet
};

// A desktop test run once per target editor, which is started before each test.
class EditorTest : public DesktopTest<::testing::TestWithParam<Toolkit>> {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (this->IsSkipped())
            return;
        QString why;
        target = TargetApp::start(GetParam(), &why);
        ASSERT_TRUE(target) << why.toStdString();
    }

    std::unique_ptr<TargetApp> target;
};

// Names the instances of an EditorTest after their toolkit.
inline std::string toolkitParamName(const ::testing::TestParamInfo<Toolkit>& info)
{
    return toolkitName(info.param);
}

// The user's keyboard: XTest from a connection of its own (not the program's poster).
class XKeyboard {
public:
    // Which device the keys come from. The server keeps each device's keys apart: a key the program
    // posts while the same key of the user's keyboard is down reaches no application, which a test
    // typing through the program's own device never shows.
    enum class Device {
        XTest,    // the core XTest keyboard, the device the program posts through
        Keyboard, // the desktop's own keyboard (a person's keyboard is another device than XTest)
    };
    explicit XKeyboard(Device device = Device::XTest);
    ~XKeyboard();
    // The connection is open (and, for Device::Keyboard, the desktop has such a keyboard).
    bool ok() const;
    void typeText(const QString& text);
    void pressKey(int64_t keyCode, EventFlags modifiers);
    // The key goes down and stays down until keyUp, as a person holds it.
    void keyDown(int64_t keyCode);
    void keyUp(int64_t keyCode);
    // Presses and releases at their moments, in milliseconds from the first: the server waits out each
    // gap itself (XTest's delay), so the rhythm is a person's whatever this process is doing meanwhile.
    // Returns at once: the keys come while the caller goes on.
    struct Stroke {
        int64_t keyCode = 0;
        bool down = true;
        int atMilliseconds = 0;
    };
    void play(QList<Stroke> strokes);
    // Presses the key and holds it down for `repeats` repeated presses before letting it go.
    void holdKey(int64_t keyCode, int repeats);
    // Takes the whole keyboard, as another client can; true once it holds it.
    bool grab();
    void ungrab();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// The X key codes held down on the core XTest keyboard, the device the program posts through (nothing
// when the desktop has no such device). The server keeps each device's keys apart: a key the program
// pressed there stays down, whatever the user's keyboard does, until the program lets it go.
std::optional<QList<unsigned>> keysDownOnXTestKeyboard();
// Expects that no key is down there, once whatever the program is letting go of has arrived (at most 2 s).
void expectNoKeyDownOnXTestKeyboard();

// The conformance suite's driver on the real desktop.
class X11DesktopDriverBase : public DesktopDriver {
public:
    // field: the editor's field the suite types into ("line", or "area" for a text view).
    X11DesktopDriverBase(Toolkit toolkit, const QString& field);
    ~X11DesktopDriverBase() override;

    Platform& platform() override;
    Target openTextField(const QString& text) override;
    void typeText(const QString& text) override;
    void pressKey(int64_t keyCode, EventFlags modifiers = 0) override;
    QString fieldText() override;
    TextRange fieldSelection() override;
    bool waitUntil(const std::function<bool()>& condition, double seconds) override;
    bool fieldHasCharacterBounds() override;

private:
    Toolkit toolkit_;
    QString field_;
    std::shared_ptr<Platform> platform_;
    std::unique_ptr<TargetApp> target_;
    std::unique_ptr<XKeyboard> keyboard_;
};

template <Toolkit K, bool TextView = false> class X11DesktopDriver : public X11DesktopDriverBase {
public:
    X11DesktopDriver() : X11DesktopDriverBase(K, TextView ? QStringLiteral("area") : QStringLiteral("line")) { }
};

} // namespace pictokey::testing
