// The inline road under IBus on the real desktop: an IBus daemon of the test's own on
// the desktop's session bus, with Chewing as its engine, and the GTK 3 editor typing
// through it. IBus reports its engine, not the XKB layout: the program must see an
// input method, so that no key of a composition is taken from it.
#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "InlineDesktopSupport.h"

#include <QProcess>
#include <QTemporaryDir>

namespace pictokey::testing {
namespace {

class InlineIBus : public DesktopTest<>, protected RunningDelegate {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(user.ok());
        ASSERT_TRUE(folder.isValid());
        // Where the daemon writes its bus's address, and where its users (the editor and this
        // process) look for it.
        previousConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath(QStringLiteral("cache")));
        daemon.setProcessEnvironment(env);
        daemon.setProcessChannelMode(QProcess::MergedChannels);
        daemon.setStandardOutputFile(folder.filePath(QStringLiteral("ibus.log")));
        daemon.start(QStringLiteral("ibus-daemon"),
                     {QStringLiteral("--single"), QStringLiteral("--panel=disable"),
                      QStringLiteral("--emoji-extension=disable")});
        ASSERT_TRUE(daemon.waitForStarted(5000)) << daemon.errorString().toStdString();
        // Up once it takes Chewing as its engine.
        ASSERT_TRUE(waitFor([&] { return ibus({QStringLiteral("engine"), QStringLiteral("chewing")}); }, 20.0));
    }

    void TearDown() override
    {
        endDelegate();
        target.reset();
        // Asked to exit, the daemon ends its engines first and waits for them.
        if (daemon.state() != QProcess::NotRunning && ibus({QStringLiteral("exit")}))
            daemon.waitForFinished(5000);
        endChild(daemon);
        if (previousConfigHome.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", previousConfigHome);
    }

    // Runs the ibus command with the arguments; whether it succeeded.
    bool ibus(const QStringList& arguments)
    {
        QProcess command;
        command.start(QStringLiteral("ibus"), arguments);
        return command.waitForFinished(5000) && command.exitStatus() == QProcess::NormalExit && command.exitCode() == 0;
    }

    QTemporaryDir folder;
    QByteArray previousConfigHome;
    QProcess daemon;
    std::unique_ptr<TargetApp> target;
};

TEST_F(InlineIBus, WithChewingActiveTheSessionKnowsNoCompositionStateAndTakesNoKey)
{
    // The program's own read: an input method, not the layout underneath.
    ASSERT_TRUE(waitFor(
        [&] {
            const auto source = platform->inputSources().currentKeyboardInputSource();
            return source && source->type == InputSourceType::KeyboardInputMode
                && source->localizedName == QStringLiteral("chewing");
        },
        10.0));

    QString why;
    TargetApp::Options options;
    options.environment = {{QStringLiteral("GTK_IM_MODULE"), QStringLiteral("ibus")},
                           {QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config"))}};
    target = TargetApp::start(Toolkit::Gtk, options, &why);
    ASSERT_TRUE(target) << why.toStdString();
    makeDelegate(platform);
    ASSERT_FALSE(target->focusField(*platform, QStringLiteral("area"), QStringLiteral("ci :smi")).isNull());
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("area")));

    // A session on the token: its composition state is unknown, so its lease takes nothing.
    ASSERT_TRUE(delegate->refreshInlineSession(target->pid(), false, std::nullopt, false, std::nullopt));
    ASSERT_TRUE(delegate->inlineSession());
    EXPECT_EQ(delegate->inlineSession()->compositionState, AppDelegate::CompositionState::Unknown);
    const auto lease = delegate->keyboardMonitor().status().snapshot;
    ASSERT_TRUE(lease);
    EXPECT_FALSE(lease->canNavigate);
    EXPECT_FALSE(lease->canEnter);

    // Chewing composes "ni3" in its preedit; Return is its own, and commits the syllable.
    user.typeText(QStringLiteral("su3"));
    user.pressKey(KeyCode::Return, 0);
    EXPECT_TRUE(waitForText(*target, QStringLiteral("area"), QStringLiteral("ci :smi\u4f60"), 5.0))
        << textOf(*target, "area").toStdString();
    EXPECT_TRUE(library->recentIDs().isEmpty()) << "no candidate was committed";
    EXPECT_FALSE(delegate->inlineTextReplacer().targetPID());
}

} // namespace
} // namespace pictokey::testing
