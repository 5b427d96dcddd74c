#include "FcitxTestSession.h"

#include "Platform/Linux/X11/XkbKeymap.h"
#include "Platform/Platform.h"
#include "App/Fallback/LineNativeQueryEditor.h"
#include "UI/Fallback/LineNativeQueryLiveRuntime.h"
#include "UI/Fallback/LineNativeQueryWidgets.h"
#include "UI/Inline/InlinePickerView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace pictokey::testing {

namespace {

// Also made by the desktop benchmarks, which have no test fixture: a wait of its own.
bool waitFor(const std::function<bool()>& condition, double seconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() >= qint64(seconds * 1000))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

} // namespace

std::unique_ptr<FcitxTestSession> FcitxTestSession::start(QString* whyNot)
{
    const QString helper = qEnvironmentVariable("PICTOKEY_DESKTOP_FCITX");
    if (helper.isEmpty()) {
        *whyNot = u"the desktop offers no Fcitx helper: run under scripts/headless-desktop.sh"_s;
        return nullptr;
    }
    std::unique_ptr<FcitxTestSession> session(new FcitxTestSession());
    if (!session->folder_.isValid()) {
        *whyNot = u"no private folder for Fcitx"_s;
        return nullptr;
    }
    session->process_.setProcessChannelMode(QProcess::MergedChannels);
    session->process_.setStandardOutputFile(session->folder_.filePath(u"fcitx.log"_s));
    session->process_.start(helper, {session->folder_.path()});
    if (!session->process_.waitForStarted(5000)) {
        *whyNot = u"the Fcitx helper did not start: "_s + session->process_.errorString();
        return nullptr;
    }
    // Up once its controller answers on the session bus.
    const bool up = waitFor(
        [&] {
            return session->process_.state() == QProcess::Running && session->control_.isRunning()
                && session->control_.canSelect(LinuxInputMethodControl::identifier(u"chewing"_s));
        },
        20.0);
    if (!up) {
        *whyNot = u"Fcitx 5 did not come up with Chewing"_s;
        return nullptr;
    }
    return session;
}

FcitxTestSession::~FcitxTestSession()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate(); // SIGTERM to the process the helper became
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

bool FcitxTestSession::waitForFocusedContextOf(const QString& program, const std::function<void()>& refocus,
                                               double seconds)
{
    constexpr qint64 refocusAfterMs = 500;
    QElapsedTimer sinceRefocus;
    return waitFor(
        [&] {
            if (control_.focusedContextBelongsTo(program))
                return true;
            const bool exists = control_.hasContextOf(program);
            if (exists && (!sinceRefocus.isValid() || sinceRefocus.elapsed() >= refocusAfterMs)) {
                refocus();
                sinceRefocus.start();
            }
            return false;
        },
        seconds);
}

bool FcitxTestSession::selectUntil(const QString& name, const std::function<void()>& refocus,
                                   const std::function<bool()>& taken, double seconds)
{
    constexpr qint64 refocusAfterMs = 500;
    const QString wanted = LinuxInputMethodControl::identifier(name);
    QElapsedTimer sinceRefocus;
    return waitFor(
        [&] {
            if (taken())
                return true;
            if (control_.currentInputMethod() != wanted
                && (!sinceRefocus.isValid() || sinceRefocus.elapsed() >= refocusAfterMs)) {
                if (sinceRefocus.isValid())
                    refocus(); // the first time, selecting may be enough
                control_.selectInputMethod(name);
                sinceRefocus.start();
            }
            return false;
        },
        seconds);
}

std::optional<QString> committedFirstRow(const std::shared_ptr<LineNativeQueryPanel>& panel)
{
    if (!panel || !panel->sessionID())
        return std::nullopt;
    auto* content = dynamic_cast<NativeQueryContentView*>(panel->container());
    if (!content || content->rows()->rowWidgets().isEmpty() || panel->matches().items.isEmpty()
        || panel->editor()->awaitedCount() != 0)
        return std::nullopt;
    return panel->matches().items.first().value;
}

LineNativeQueryPanel::Runtime nativePanelRuntime(Platform& platform, std::optional<double> focusSettleTime)
{
    LineNativeQueryRuntimeEnvironment environment;
    environment.inputMethods = std::make_shared<LinuxInputMethodControl>();
    environment.inputSources = &platform.inputSources();
    environment.poster = &platform.eventPoster();
    environment.workspace = &platform.workspace();
    environment.ownPid = int32_t(::getpid());
    environment.keyCodeOfScanCode = [](uint32_t scanCode) -> std::optional<int64_t> {
        return LinuxKeyCodes::toKeyCode(scanCode);
    };
    environment.inputContextIsFramework = LineNativeQueryRuntimeEnvironment::qtUsesFcitx();
    if (focusSettleTime)
        environment.focusSettleTime = *focusSettleTime;
    return makeLineNativeQueryRuntime(environment);
}

} // namespace pictokey::testing
