#include "DesktopFixture.h"

#include "Platform/Linux/X11/XkbKeymap.h"
#include "Platform/Linux/LinuxPlatform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace pictokey::testing {

const char* toolkitName(Toolkit toolkit)
{
    switch (toolkit) {
    case Toolkit::Qt: return "Qt";
    case Toolkit::Gtk: return "Gtk";
    case Toolkit::Gtk4: return "Gtk4";
    case Toolkit::Qt5: return "Qt5";
    }
    return "?";
}

bool waitFor(const std::function<bool()>& condition, double seconds)
{
    QElapsedTimer timer;
    timer.start();
    while (true) {
        if (condition())
            return true;
        if (timer.elapsed() >= qint64(seconds * 1000))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

std::shared_ptr<Platform> desktopPlatform(QString* whyNot)
{
    static std::shared_ptr<Platform> platform;
    static QString reason;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qgetenv("QT_QPA_PLATFORM") != "xcb") {
            reason = QStringLiteral("no X11 display: run under scripts/headless-desktop.sh");
        } else {
            auto attempt = LinuxPlatform::make();
            platform = attempt.platform;
            reason = attempt.failureReason;
        }
    }
    if (whyNot)
        *whyNot = reason;
    return platform;
}

// TargetApp

namespace {

QString editorPath(Toolkit toolkit)
{
#if defined(PICTOKEY_GTK_EDITOR)
    if (toolkit == Toolkit::Gtk)
        return QStringLiteral(PICTOKEY_GTK_EDITOR);
#endif
#if defined(PICTOKEY_GTK4_EDITOR)
    if (toolkit == Toolkit::Gtk4)
        return QStringLiteral(PICTOKEY_GTK4_EDITOR);
#endif
#if defined(PICTOKEY_QT5_EDITOR)
    if (toolkit == Toolkit::Qt5)
        return QStringLiteral(PICTOKEY_QT5_EDITOR);
#endif
    if (toolkit == Toolkit::Qt)
        return QStringLiteral(PICTOKEY_QT_EDITOR);
    return {};
}

QByteArray hex(const QString& text)
{
    const QByteArray bytes = text.toUtf8().toHex();
    return bytes.isEmpty() ? QByteArray("-") : bytes;
}

} // namespace

TargetApp::TargetApp(Toolkit toolkit, std::unique_ptr<QProcess> process)
    : toolkit_(toolkit), process_(std::move(process))
{ }

std::unique_ptr<TargetApp> TargetApp::start(Toolkit toolkit, QString* whyNot)
{
    return start(toolkit, Options(), whyNot);
}

std::unique_ptr<TargetApp> TargetApp::start(Toolkit toolkit, const Options& options, QString* whyNot)
{
    auto fail = [&](const QString& reason) {
        if (whyNot)
            *whyNot = reason;
        return nullptr;
    };
    const QString path = editorPath(toolkit);
    if (path.isEmpty())
        return fail(QStringLiteral("the %1 editor was not built").arg(QLatin1String(toolkitName(toolkit))));
    auto process = std::make_unique<QProcess>();
    process->setProgram(path);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("GTK_MODULES"), QString());
    for (const auto& [name, value] : options.environment)
        env.insert(name, value);
    process->setProcessEnvironment(env);
    process->start();
    if (!process->waitForStarted(5000))
        return fail(QStringLiteral("the editor did not start"));
    std::unique_ptr<TargetApp> app(new TargetApp(toolkit, std::move(process)));
    QByteArray line;
    QElapsedTimer timer;
    timer.start();
    while (!app->process_->canReadLine() && timer.elapsed() < 10000)
        app->process_->waitForReadyRead(200);
    line = app->process_->readLine().trimmed();
    if (!line.startsWith("ready "))
        return fail(QStringLiteral("the editor did not get ready"));
    app->pid_ = line.mid(6).toInt();
    // On the accessibility bus (with its window) before anyone talks to it.
    auto platform = desktopPlatform();
    if (platform && !options.accessible) {
        const bool active = waitFor(
            [&] {
                const auto front = platform->workspace().frontmostApplication();
                return front && front->pid == app->pid_;
            },
            10.0);
        if (!active)
            return fail(QStringLiteral("the editor's window never became the active one"));
    } else if (platform) {
        const bool onBus = waitFor(
            [&] {
                AXElement element = platform->accessibility().application(app->pid_);
                element.setMessagingTimeout(1.0);
                auto windows = element.copyAttribute(AX::Windows);
                return windows.hasValue() && windows.value->toArray() && !windows.value->toArray()->isEmpty();
            },
            10.0);
        if (!onBus)
            return fail(QStringLiteral("the editor never appeared on the accessibility bus"));
    }
    return app;
}

TargetApp::~TargetApp()
{
    if (!process_ || process_->state() == QProcess::NotRunning)
        return;
    ::kill(pid_, SIGCONT); // a test may have stopped it
    process_->write("quit\n");
    process_->closeWriteChannel();
    if (!process_->waitForFinished(2000)) {
        process_->kill();
        process_->waitForFinished(2000);
    }
}

QString TargetApp::bundleIdentifier() const
{
    // Neither editor is in the application table: each keeps its window class.
    switch (toolkit_) {
    case Toolkit::Qt: return QStringLiteral("pictokey-qt-editor");
    case Toolkit::Gtk: return QStringLiteral("Pictokey-gtk-editor");
    case Toolkit::Gtk4: return QStringLiteral("pictokey-gtk4-editor");
    case Toolkit::Qt5: return QStringLiteral("pictokey-qt5-editor");
    }
    return {};
}

std::optional<QByteArray> TargetApp::command(const QByteArray& line, double seconds)
{
    if (!process_ || process_->state() != QProcess::Running)
        return std::nullopt;
    process_->write(line + '\n');
    process_->waitForBytesWritten(1000);
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        while (!process_->canReadLine()) {
            if (timer.elapsed() >= qint64(seconds * 1000)) {
                // Its answer still comes, later: it is not the answer to the next command.
                ++unanswered_;
                return std::nullopt;
            }
            // Keep serving our own events meanwhile: the editor may be waiting for
            // this process (the clipboard we own) before it can answer.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            process_->waitForReadyRead(5);
        }
        QByteArray answer = process_->readLine().trimmed();
        // The editor answers every command once, in order: late answers come first.
        if (unanswered_ > 0) {
            --unanswered_;
            continue;
        }
        return answer;
    }
}

bool TargetApp::focus(const QString& field)
{
    return command("focus " + field.toUtf8()) == QByteArray("ok");
}

bool TargetApp::setText(const QString& field, const QString& text, std::optional<int64_t> caret)
{
    QByteArray line = "set " + field.toUtf8() + ' ' + hex(text);
    if (caret)
        line += ' ' + QByteArray::number(qlonglong(*caret));
    return command(line) == QByteArray("ok");
}

bool TargetApp::typeOnSelection(const QString& field, const QString& text)
{
    return command("type-on-selection " + field.toUtf8() + ' ' + hex(text)) == QByteArray("ok");
}

bool TargetApp::typeThenReturn(const QString& field, const QString& text, int milliseconds)
{
    return command("type-return " + field.toUtf8() + ' ' + hex(text) + ' ' + QByteArray::number(milliseconds))
        == QByteArray("ok");
}

bool TargetApp::select(const QString& field, int64_t start, int64_t end)
{
    return command("select " + field.toUtf8() + ' ' + QByteArray::number(qlonglong(start)) + ' '
                   + QByteArray::number(qlonglong(end)))
        == QByteArray("ok");
}

bool TargetApp::copyTextAndPicture(const QString& text, int width, int height)
{
    return command("clip-mixed " + QByteArray::number(width) + ' ' + QByteArray::number(height) + ' ' + hex(text))
        == QByteArray("ok");
}

bool TargetApp::copyPicture(int width, int height)
{
    return command("clip-picture " + QByteArray::number(width) + ' ' + QByteArray::number(height)) == QByteArray("ok");
}

std::optional<TargetApp::ClipboardRead> TargetApp::readClipboard(double seconds)
{
    const auto reply = command("clip-read", seconds);
    if (!reply)
        return std::nullopt;
    const QList<QByteArray> parts = reply->split(' ');
    if (parts.size() != 4 || parts[0] != "clip")
        return std::nullopt;
    return ClipboardRead{parts[1] == "-" ? QString() : QString::fromUtf8(QByteArray::fromHex(parts[1])),
                         qsizetype(parts[2].toLongLong()), parts[3]};
}

bool TargetApp::stallAfterNextChange(const QString& field, int milliseconds)
{
    return command("stall " + field.toUtf8() + ' ' + QByteArray::number(milliseconds)) == QByteArray("ok");
}

std::optional<TargetApp::Field> TargetApp::read(const QString& field, double seconds)
{
    const auto reply = command("get " + field.toUtf8(), seconds);
    if (!reply)
        return std::nullopt;
    const QList<QByteArray> parts = reply->split(' ');
    if (parts.size() != 5 || parts[0] != "text")
        return std::nullopt;
    Field f;
    f.text = parts[1] == "-" ? QString() : QString::fromUtf8(QByteArray::fromHex(parts[1]));
    const int64_t start = parts[2].toLongLong();
    const int64_t end = parts[3].toLongLong();
    f.selection = TextRange{start, end - start};
    f.caret = parts[4].toLongLong();
    return f;
}

std::optional<TargetApp::Geometry> TargetApp::where(const QString& field, int64_t position)
{
    const auto reply = command("where " + field.toUtf8() + ' ' + QByteArray::number(qlonglong(position)));
    if (!reply)
        return std::nullopt;
    const QList<QByteArray> parts = reply->split(' ');
    if (parts.size() != 6 || parts[0] != "where")
        return std::nullopt;
    return Geometry{Rect(parts[1].toDouble(), parts[2].toDouble(), parts[3].toDouble(), parts[4].toDouble()),
                    parts[5].toDouble()};
}

AXElement TargetApp::focusField(Platform& platform, const QString& field, const QString& text)
{
    if (!focus(field) || !setText(field, text))
        return AXElement();
    AXElement found;
    waitFor(
        [&] {
            if (platform.workspace().frontmostApplication().value_or(RunningApplication()).pid != pid_)
                return false;
            AXElement app = platform.accessibility().application(pid_);
            app.setMessagingTimeout(1.0);
            auto focused = app.copyAttribute(AX::FocusedUIElement);
            if (!focused.hasValue() || !focused.value->toElement())
                return false;
            AXElement element = *focused.value->toElement();
            auto value = element.copyAttribute(AX::Value);
            const bool secure = field == QLatin1String("password");
            if (!secure && !(value.hasValue() && value.value->toString() == text))
                return false;
            found = element;
            return true;
        },
        10.0);
    return found;
}

std::optional<QList<unsigned>> keysDownOnXTestKeyboard()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::nullopt;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    int coreKeyboard = -1;
    for (int i = 0; i < count; ++i) {
        if (devices[i].use == XIMasterKeyboard && coreKeyboard < 0)
            coreKeyboard = devices[i].deviceid;
    }
    XDevice* xtest = nullptr;
    for (int i = 0; i < count && !xtest; ++i) {
        const XIDeviceInfo& info = devices[i];
        if (info.use == XISlaveKeyboard && info.attachment == coreKeyboard && QByteArray(info.name).contains("XTEST"))
            xtest = XOpenDevice(display, XID(info.deviceid));
    }
    if (devices)
        XIFreeDeviceInfo(devices);
    std::optional<QList<unsigned>> down;
    if (XDeviceState* state = xtest ? XQueryDeviceState(display, xtest) : nullptr) {
        down.emplace();
        auto* item = reinterpret_cast<char*>(state->data);
        for (int i = 0; i < state->num_classes; ++i) {
            const auto* info = reinterpret_cast<XInputClass*>(item);
            if (info->c_class == KeyClass) {
                const auto* keys = reinterpret_cast<XKeyState*>(item);
                for (unsigned code = 0; code < unsigned(keys->num_keys) && code < 256; ++code) {
                    if (keys->keys[code / 8] & (1 << (code % 8)))
                        down->append(code);
                }
            }
            item += info->length;
        }
        XFreeDeviceState(state);
    }
    if (xtest)
        XCloseDevice(display, xtest);
    XCloseDisplay(display);
    return down;
}

void expectNoKeyDownOnXTestKeyboard()
{
    std::optional<QList<unsigned>> down;
    const bool none = waitFor(
        [&] {
            down = keysDownOnXTestKeyboard();
            return down && down->isEmpty();
        },
        2.0);
    QStringList codes;
    for (unsigned code : down.value_or(QList<unsigned>()))
        codes.append(QString::number(code));
    EXPECT_TRUE(none) << (down ? "X key codes down on the XTest keyboard: " : "no XTest keyboard found")
                      << codes.join(u' ').toStdString();
}

// XKeyboard

struct XKeyboard::Impl {
    Display* display = nullptr;
    XDevice* device = nullptr; // none: the core XTest keyboard

    void fake(unsigned code, bool press, unsigned long delay = CurrentTime) const
    {
        if (device)
            XTestFakeDeviceKeyEvent(display, device, code, press, nullptr, 0, delay);
        else
            XTestFakeKeyEvent(display, code, press, delay);
    }
};

XKeyboard::XKeyboard(Device device) : d_(std::make_unique<Impl>())
{
    d_->display = XOpenDisplay(nullptr);
    if (!d_->display || device == Device::XTest)
        return;
    // A keyboard of the core keyboard's other than its XTest one: Xvfb's own.
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(d_->display, XIAllDevices, &count);
    int coreKeyboard = -1;
    for (int i = 0; i < count; ++i) {
        if (devices[i].use == XIMasterKeyboard && coreKeyboard < 0)
            coreKeyboard = devices[i].deviceid;
    }
    for (int i = 0; i < count && !d_->device; ++i) {
        const XIDeviceInfo& info = devices[i];
        if (info.use == XISlaveKeyboard && info.attachment == coreKeyboard && !QByteArray(info.name).contains("XTEST"))
            d_->device = XOpenDevice(d_->display, XID(info.deviceid));
    }
    if (devices)
        XIFreeDeviceInfo(devices);
    if (!d_->device) {
        XCloseDisplay(d_->display);
        d_->display = nullptr;
    }
}

XKeyboard::~XKeyboard()
{
    if (d_->device)
        XCloseDevice(d_->display, d_->device);
    if (d_->display)
        XCloseDisplay(d_->display);
}

bool XKeyboard::ok() const
{
    return d_->display != nullptr;
}

void XKeyboard::keyDown(int64_t keyCode)
{
    const auto code = LinuxKeyCodes::toXKeycode(keyCode);
    if (!d_->display || !code)
        return;
    d_->fake(*code, true);
    XSync(d_->display, False);
}

void XKeyboard::play(QList<Stroke> strokes)
{
    if (!d_->display)
        return;
    std::stable_sort(strokes.begin(), strokes.end(),
                     [](const Stroke& a, const Stroke& b) { return a.atMilliseconds < b.atMilliseconds; });
    int at = strokes.isEmpty() ? 0 : strokes.first().atMilliseconds;
    for (const Stroke& stroke : std::as_const(strokes)) {
        const auto code = LinuxKeyCodes::toXKeycode(stroke.keyCode);
        if (!code)
            continue;
        d_->fake(*code, stroke.down, static_cast<unsigned long>(stroke.atMilliseconds - at));
        at = stroke.atMilliseconds;
    }
    // Not waited for: the server keeps this connection asleep through the gaps, and the program (in this
    // process too, maybe) must go on meanwhile.
    XFlush(d_->display);
}

void XKeyboard::keyUp(int64_t keyCode)
{
    const auto code = LinuxKeyCodes::toXKeycode(keyCode);
    if (!d_->display || !code)
        return;
    d_->fake(*code, false);
    XSync(d_->display, False);
}

bool XKeyboard::grab()
{
    if (!d_->display)
        return false;
    const int result =
        XGrabKeyboard(d_->display, DefaultRootWindow(d_->display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync(d_->display, False);
    return result == GrabSuccess;
}

void XKeyboard::ungrab()
{
    if (!d_->display)
        return;
    XUngrabKeyboard(d_->display, CurrentTime);
    XSync(d_->display, False);
}

void XKeyboard::typeText(const QString& text)
{
    if (!d_->display)
        return;
    const ::KeyCode shift = XKeysymToKeycode(d_->display, XK_Shift_L);
    for (const QChar c : text) {
        KeySym sym = c == u' ' ? XK_space : KeySym(c.unicode()); // Latin-1 key symbols equal their code points
        ::KeyCode code = XKeysymToKeycode(d_->display, sym);
        if (!code)
            continue;
        const bool needsShift = XkbKeycodeToKeysym(d_->display, code, 0, 0) != sym;
        if (needsShift)
            d_->fake(shift, true);
        d_->fake(code, true);
        d_->fake(code, false);
        if (needsShift)
            d_->fake(shift, false);
        XFlush(d_->display);
        QThread::msleep(15);
    }
    XSync(d_->display, False);
}

void XKeyboard::holdKey(int64_t keyCode, int repeats)
{
    const auto code = LinuxKeyCodes::toXKeycode(keyCode);
    if (!d_->display || !code)
        return;
    // A key pressed again while it is down comes as a repeat, as a held key's autorepeat does.
    for (int i = 0; i <= repeats; ++i)
        d_->fake(*code, true);
    d_->fake(*code, false);
    XSync(d_->display, False);
}

void XKeyboard::pressKey(int64_t keyCode, EventFlags modifiers)
{
    if (!d_->display)
        return;
    const auto code = LinuxKeyCodes::toXKeycode(keyCode);
    if (!code)
        return;
    QList<::KeyCode> held;
    const std::pair<EventFlags, KeySym> roles[] = {{EventFlag::Shift, XK_Shift_L},
                                                   {EventFlag::Command, XK_Control_L},
                                                   {EventFlag::Option, XK_Alt_L},
                                                   {EventFlag::Control, XK_Super_L}};
    for (const auto& [flag, sym] : roles) {
        if (modifiers & flag) {
            const ::KeyCode modifier = XKeysymToKeycode(d_->display, sym);
            d_->fake(modifier, true);
            held.append(modifier);
        }
    }
    d_->fake(*code, true);
    d_->fake(*code, false);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        d_->fake(*it, false);
    XSync(d_->display, False);
}

// X11DesktopDriverBase

X11DesktopDriverBase::X11DesktopDriverBase(Toolkit toolkit, const QString& field)
    : toolkit_(toolkit), field_(field), platform_(desktopPlatform()), keyboard_(std::make_unique<XKeyboard>())
{ }

bool X11DesktopDriverBase::fieldHasCharacterBounds()
{
    return !(toolkit_ == Toolkit::Gtk4 && field_ == QLatin1String("line"));
}

X11DesktopDriverBase::~X11DesktopDriverBase() = default;

Platform& X11DesktopDriverBase::platform()
{
    if (!platform_)
        qFatal("no desktop platform");
    return *platform_;
}

DesktopDriver::Target X11DesktopDriverBase::openTextField(const QString& text)
{
    target_.reset();
    QString why;
    target_ = TargetApp::start(toolkit_, &why);
    if (!target_) {
        ADD_FAILURE() << "cannot start the target: " << why.toStdString();
        return {};
    }
    if (target_->focusField(*platform_, field_, text).isNull())
        ADD_FAILURE() << "the target's field never got the focus";
    return Target{target_->pid(), target_->bundleIdentifier()};
}

void X11DesktopDriverBase::typeText(const QString& text)
{
    keyboard_->typeText(text);
}

void X11DesktopDriverBase::pressKey(int64_t keyCode, EventFlags modifiers)
{
    keyboard_->pressKey(keyCode, modifiers);
}

QString X11DesktopDriverBase::fieldText()
{
    auto field = target_ ? target_->read(field_) : std::nullopt;
    return field ? field->text : QString();
}

TextRange X11DesktopDriverBase::fieldSelection()
{
    auto field = target_ ? target_->read(field_) : std::nullopt;
    return field ? field->selection : TextRange{-1, -1};
}

bool X11DesktopDriverBase::waitUntil(const std::function<bool()>& condition, double seconds)
{
    return waitFor(condition, seconds);
}

} // namespace pictokey::testing
