#pragma once
// Pieces the desktop benchmarks of the inline road share: the steady clock, an
// event loop that sleeps between events, the Qt editor of the desktop tests
// driven over its standard input (with its own stamped reports of a watched
// field's changes), the user's keys posted through XTest from a connection of
// the benchmark's own, and the program as scripts/run.sh builds it, started
// with a private home and XDG folders.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include "Platform/Linux/X11/XConnection.h"
#include "ProcessMemory.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

namespace pictokey::bench {

inline int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The sample at the fraction of the sorted samples (0.5: the median), or -1 without samples.
inline double percentile(QList<double> samples, double fraction)
{
    if (samples.isEmpty())
        return -1;
    std::sort(samples.begin(), samples.end());
    return samples[std::min<qsizetype>(samples.size() - 1, qsizetype(double(samples.size()) * fraction))];
}

// Runs the event loop, sleeping between events, until the condition holds or the time is up.
inline bool waitUntil(const std::function<bool()>& condition, int milliseconds,
                      const std::function<void()>& onEvents = {})
{
    QElapsedTimer timer;
    timer.start();
    QTimer tick; // wakes the loop to look at the clock
    tick.start(5);
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (onEvents)
            onEvents();
    }
    return true;
}

// A watched field's change, as the Qt editor reports it unasked.
struct EditorChange {
    QString text;
    int64_t at = 0; // steady nanoseconds, stamped by the editor
};

// Sorts the editor's waiting lines into its change reports and its answers to commands.
inline void readEditorLines(QProcess& editor, QList<EditorChange>& changes, QList<QByteArray>& answers)
{
    while (editor.canReadLine()) {
        const QByteArray line = editor.readLine().trimmed();
        if (line.startsWith("changed ")) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() >= 3)
                changes.append({parts[1] == "-" ? QString() : QString::fromUtf8(QByteArray::fromHex(parts[1])),
                                parts[2].toLongLong()});
        } else {
            answers.append(line);
        }
    }
}

// The Qt editor: answers to commands, and its unasked reports of a watched field's changes.
class Editor {
public:
    using Change = EditorChange;

    // With further environment variables (the GTK3 editor takes LINE's class with PICTOKEY_EDITOR_CLASS).
    bool start(const QString& path, const QList<std::pair<QString, QString>>& environment = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        for (const auto& [name, value] : environment)
            env.insert(name, value);
        process_.setProcessEnvironment(env);
        process_.start(path, {});
        return process_.waitForStarted(5000) && wait([this] { return !answers_.isEmpty(); }, 10000);
    }

    ~Editor()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.write("quit\n");
        if (!process_.waitForFinished(2000))
            process_.kill();
    }

    qint64 pid() const { return process_.processId(); }

    bool command(const QByteArray& line)
    {
        answers_.clear();
        process_.write(line + '\n');
        return wait([this] { return !answers_.isEmpty(); }, 2000) && answers_.first().startsWith("ok");
    }

    void read() { readEditorLines(process_, changes, answers_); }

    bool wait(const std::function<bool()>& condition, int milliseconds)
    {
        return waitUntil(condition, milliseconds, [this] { read(); });
    }

    void pause(int milliseconds)
    {
        wait([] { return false; }, milliseconds);
    }

    // Focuses the field until the desktop's active window is the editor's (10 s at most), asking again
    // after each pause; the active window's process at the end goes to activePid.
    bool focusField(const QByteArray& field, int pauseMilliseconds = 200, int32_t* activePid = nullptr)
    {
        auto x = XConnection::open();
        const bool focused = x
            && wait(
                                 [&] {
                                     command("focus " + field);
                                     pause(pauseMilliseconds);
                                     return x->activeWindowPid() == int32_t(pid());
                                 },
                                 10000);
        if (activePid)
            *activePid = x ? x->activeWindowPid() : -1;
        return focused;
    }

    // When the field first read as expected at or after the moment.
    std::optional<int64_t> changedTo(const QString& expected, int64_t since) const
    {
        for (const Change& change : changes) {
            if (change.at >= since && change.text == expected)
                return change.at;
        }
        return std::nullopt;
    }

    QString lastText() const { return changes.isEmpty() ? QString() : changes.last().text; }

    QList<Change> changes;

private:
    QProcess process_;
    QList<QByteArray> answers_;
};

// The user's keyboard through XTest, from a connection of its own.
class Keyboard {
public:
    Keyboard() : display_(XOpenDisplay(nullptr)) { }
    ~Keyboard()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

    // One printable ASCII character (its key symbol equals its code point), flushed at once.
    bool type(QChar c)
    {
        const KeySym sym = KeySym(c.unicode());
        const unsigned code = XKeysymToKeycode(display_, sym);
        if (!code)
            return false;
        press(code, XkbKeycodeToKeysym(display_, ::KeyCode(code), 0, 0) != sym);
        return true;
    }

    void press(KeySym sym) { press(XKeysymToKeycode(display_, sym), false); }

private:
    void press(unsigned code, bool shift)
    {
        const unsigned shiftCode = XKeysymToKeycode(display_, XK_Shift_L);
        if (shift)
            XTestFakeKeyEvent(display_, shiftCode, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        if (shift)
            XTestFakeKeyEvent(display_, shiftCode, False, CurrentTime);
        XFlush(display_);
    }

    Display* display_;
};

inline QString programPath()
{
    return qEnvironmentVariable("PICTOKEY_PROGRAM",
                                QCoreApplication::applicationDirPath() + QStringLiteral("/../src/pictokey"));
}

inline QString editorPath()
{
    return qEnvironmentVariable(
        "PICTOKEY_QT_EDITOR", QCoreApplication::applicationDirPath() + QStringLiteral("/../tests/pictokey_qt_editor"));
}

inline QString gtkEditorPath()
{
    return qEnvironmentVariable("PICTOKEY_GTK_EDITOR",
                                QCoreApplication::applicationDirPath()
                                    + QStringLiteral("/../tests/pictokey_gtk_editor"));
}

// The program with a home and XDG folders of its own, started until its status
// line says the keyboard is watched; false (with its output) otherwise.
inline bool startProgram(QProcess& program, const QTemporaryDir& home, QByteArray* output)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        environment.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name).toLower()));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    // As the session starts it at login: it opens no window of its own that would take the focus.
    program.start(programPath(), {QStringLiteral("--login-launch")});
    return program.waitForStarted(5000)
        && waitUntil(
               [&] {
                   *output += program.readAll();
                   return output->contains("keyboard: watched");
               },
               15000);
}

} // namespace pictokey::bench
