// LINE under Wine: Wine's own notepad copied as LINE.exe into a prefix of the test's
// own, so its window has LINE's class. A Windows program never reads the X clipboard
// itself (its prefix's desktop process does), yet the tracked paste into it is
// confirmed by that read and gives the user's clipboard back at once. The text is
// read back through the program's own copy.
#include <gtest/gtest.h>

#include "Support/TempDir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include "App/Fallback/LineTrackedPasteTransport.h"
#include "App/Fallback/UnifiedEventMutations.h"
#include "Foundation/Clock.h"
#include "KeyboardTestSupport.h"

namespace pictokey::testing {
namespace {

using namespace Qt::StringLiterals;

class WineLineDesktopTest : public DesktopTest<> {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(user.ok());
        ASSERT_FALSE(QStandardPaths::findExecutable(u"wine"_s).isEmpty()) << "Wine is in scripts/packages.txt";
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"WINEPREFIX"_s, folder.file(u"prefix"_s));
        environment.insert(u"WINEDEBUG"_s, u"-all"_s);
        environment.insert(u"WINEDLLOVERRIDES"_s, u"mscoree,mshtml="_s); // no Mono or Gecko to offer
        QProcess boot;
        boot.setProcessEnvironment(environment);
        boot.start(u"wineboot"_s, {u"-i"_s});
        ASSERT_TRUE(boot.waitForFinished(90000)) << "the prefix was not made in time";
        const QString driveC = folder.file(u"prefix/drive_c"_s);
        ASSERT_TRUE(QFile::copy(driveC + u"/windows/notepad.exe"_s, driveC + u"/LINE.exe"_s));

        line.setProcessEnvironment(environment);
        line.setWorkingDirectory(driveC);
        line.start(u"wine"_s, {u"LINE.exe"_s});
        ASSERT_TRUE(line.waitForStarted(10000));
        ASSERT_TRUE(waitFor(
            [&] {
                const auto front = platform->workspace().frontmostApplication();
                if (front && front->bundleIdentifier == LineTrackedContextPolicy::lineBundleIdentifier)
                    linePid = front->pid;
                return linePid != 0;
            },
            30.0))
            << "LINE.exe's window never became the active one";
    }
    void TearDown() override
    {
        if (line.state() != QProcess::NotRunning) {
            QProcess kill;
            kill.setProcessEnvironment(environment);
            kill.start(u"wineserver"_s, {u"-k"_s});
            kill.waitForFinished(10000);
            line.waitForFinished(10000);
        }
    }

    Pasteboard& board() { return platform->pasteboard(); }

    TempDir folder;
    XKeyboard user{XKeyboard::Device::Keyboard};
    QProcessEnvironment environment;
    QProcess line;
    int32_t linePid = 0;
};

TEST_F(WineLineDesktopTest, ATrackedPasteIsConfirmedByTheReadOfLinesPrefixAndTheClipboardComesBackAtOnce)
{
    ASSERT_TRUE(board().setString(u"user text ✓"_s).has_value());
    const auto userItems = board().readAllItems();
    ASSERT_TRUE(userItems.has_value());
    user.typeText(u":smi"_s);

    LineTrackedPasteTransport transport({nullptr, platform->facilities().eventPoster, &platform->inputSources()});
    const auto prepared = transport.capture(board());
    ASSERT_TRUE(prepared.has_value());
    UnifiedEventMutations::Environment mutationsEnvironment;
    mutationsEnvironment.poster = platform->facilities().eventPoster;
    auto mutations = std::make_shared<UnifiedEventMutations>(
        linePid, [] { return true; }, [] { return true; }, UnifiedEventMutations::Validity(), mutationsEnvironment);
    UnifiedInputState::Request request;
    request.id = QUuid::createUuid();
    request.view.context.pid = linePid;
    request.view.context.transport = UnifiedInputState::Transport::LineTrackedPaste;
    request.view.context.source = u"com.apple.keylayout.US"_s;
    request.view.literal = u":smi"_s;
    request.value = u"😃"_s;
    request.deadline = Clock::system().uptime() + 3.0;
    LineTrackedPasteTransport::RunOptions options;
    options.valid = [] { return true; };
    options.interrupted = [] { return false; };
    options.finalValid = [] { return true; };
    std::optional<LineTrackedPasteTransport::Result> result;
    transport.run(request, board(), *prepared, mutations, options,
                  [&](const LineTrackedPasteTransport::Result& done) { result = done; });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }, 10.0));
    EXPECT_EQ(result->outcome, LineTrackedPasteTransport::Outcome::Confirmed) << "the prefix's read is LINE's";
    EXPECT_TRUE(result->pasteDownPosted);
    QElapsedTimer sinceResult;
    sinceResult.start();
    EXPECT_TRUE(waitFor([&] { return board().readAllItems() == userItems; }, 3.0));
    EXPECT_LE(sinceResult.elapsed(), 1000) << "the user's clipboard is back within a second";

    // LINE's own copy of its text.
    user.pressKey(KeyCode::A, EventFlag::Command);
    user.pressKey(KeyCode::C, EventFlag::Command);
    EXPECT_TRUE(waitFor([&] { return board().string() == u"😃"_s; }, 10.0))
        << board().string().value_or(u"(none)"_s).toStdString();
}

} // namespace
} // namespace pictokey::testing
