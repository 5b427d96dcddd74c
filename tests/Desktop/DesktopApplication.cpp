#include "DesktopApplication.h"

#include "ChildProcess.h"
#include "DesktopFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <csignal>

namespace pictokey::testing {

namespace {

// A first start of Writer opens its tip of the day over the document: off.
const char* const writerSettings = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)";

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

std::unique_ptr<DesktopApplication> DesktopApplication::start(Kind kind, Platform& platform, QString* whyNot)
{
    auto fail = [&](const QString& reason) {
        if (whyNot)
            *whyNot = reason;
        return nullptr;
    };
    const QString name = kind == Kind::Writer ? QStringLiteral("soffice")
        : kind == Kind::Kate                  ? QStringLiteral("kate")
                                              : QStringLiteral("kwrite");
    const QString executable = QStandardPaths::findExecutable(name);
    if (executable.isEmpty())
        return fail(name + QStringLiteral(" is not installed"));
    std::unique_ptr<DesktopApplication> app(new DesktopApplication(platform));
    if (!app->profile_.isValid())
        return fail(QStringLiteral("no temporary profile folder"));
    const QString profile = app->profile_.path();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("0"));
    QStringList arguments;
    if (kind == Kind::Writer) {
        if (!writeFile(profile + QStringLiteral("/user/registrymodifications.xcu"), writerSettings))
            return fail(QStringLiteral("the Writer profile cannot be written"));
        env.insert(QStringLiteral("SAL_USE_VCLPLUGIN"), QStringLiteral("gtk3"));
        arguments = {QStringLiteral("--writer"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                     QStringLiteral("--nolockcheck"),
                     QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString()};
    } else {
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), profile + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), profile + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), profile + QStringLiteral("/cache"));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        // Without a document KWrite and Kate open on their welcome page, which has no text view.
        const QString document = profile + QStringLiteral("/document.txt");
        if (!writeFile(document, QByteArray()))
            return fail(QStringLiteral("the document cannot be written"));
        arguments = {document};
    }
    if (!startQuiet(app->process_, executable, arguments, env))
        return fail(name + QStringLiteral(" did not start"));

    // The window's process is frontmost (Writer's launcher starts another process) and its
    // focused element is editable text.
    QString seen = QStringLiteral("no frontmost application");
    const bool ready = waitFor(
        [&] {
            const auto front = platform.workspace().frontmostApplication();
            if (!front || front->pid == QCoreApplication::applicationPid())
                return false;
            app->pid_ = front->pid;
            const auto focused = app->focused(true);
            if (!focused) {
                seen = QStringLiteral("no focused element");
                return false;
            }
            const auto role = focused->copyAttribute(AX::Role);
            const auto text = focused->copyAttribute(AX::Value);
            seen = QStringLiteral("a focused %1 (text error %2)")
                       .arg(role.hasValue() ? role.value->toString().value_or(QString()) : QStringLiteral("element"))
                       .arg(toInt(text.error));
            return role.hasValue() && role.value->toString() == AX::TextAreaRole && text.hasValue();
        },
        60.0);
    if (!ready)
        return fail(name + QStringLiteral(" never showed a focused document on the accessibility bus, only ") + seen);
    return app;
}

DesktopApplication::~DesktopApplication()
{
    // Writer's window belongs to a process its launcher started.
    if (pid_ > 0 && pid_ != process_.processId())
        ::kill(pid_, SIGTERM);
    endChild(process_);
}

std::optional<AXElement> DesktopApplication::focused(bool search) const
{
    // Once the document is up, the focus comes from focus events only: a search through the
    // window holds this thread, which the delegate shares, and a key it delivers late is
    // dropped as stale.
    const AXKeyboardHeld held(platform_.accessibility(), !search);
    AXElement app = platform_.accessibility().application(pid_);
    app.setMessagingTimeout(0.25);
    const auto focused = app.copyAttribute(AX::FocusedUIElement);
    auto element = focused.hasValue() ? focused.value->toElement() : std::nullopt;
    if (element)
        element->setMessagingTimeout(1.0);
    return element;
}

QString DesktopApplication::focusedText() const
{
    const auto element = focused();
    const auto text = element ? element->copyAttribute(AX::Value) : AXElement::CopyResult{};
    return text.hasValue() ? text.value->toString().value_or(QString()) : QStringLiteral("<no answer>");
}

bool DesktopApplication::waitForText(const QStringList& expected, double seconds) const
{
    return waitFor([&] { return expected.contains(focusedText()); }, seconds);
}

} // namespace pictokey::testing
