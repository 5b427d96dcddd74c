// The fallback transports on the real desktop, run by the test into the text
// areas of the Qt and GTK3 targets, on a US and on a Dvorak layout: the token
// becomes the value by literal receipt and by tracked paste, both confirmed,
// and the clipboard the target copied (a text with a picture) comes back with
// every type, as the program reads it and as the target pastes it. A
// clipboard history reads every clipboard meanwhile, as a clipboard manager
// does: its read of the pasted value is not the target's.
#include <gtest/gtest.h>

#include "App/Fallback/LineTrackedPasteTransport.h"
#include "App/Fallback/UnifiedEventMutations.h"
#include "App/Fallback/UnifiedLiteralTransport.h"
#include "ClipboardHistory.h"
#include "Foundation/Clock.h"
#include "KeyboardTestSupport.h"

#include <QProcess>

namespace pictokey::testing {
namespace {

enum class Layout { US, Dvorak };

bool setLayout(Layout layout)
{
    QStringList arguments{QStringLiteral("-layout"), QStringLiteral("us")};
    if (layout == Layout::Dvorak)
        arguments << QStringLiteral("-variant") << QStringLiteral("dvorak");
    QProcess process;
    process.start(QStringLiteral("setxkbmap"), arguments);
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

using Param = std::tuple<Toolkit, Layout>;

class FallbackTransportsDesktopTest : public DesktopTest<::testing::TestWithParam<Param>> {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped())
            return;
        const Layout layout = std::get<1>(GetParam());
        ASSERT_TRUE(setLayout(layout));
        layoutSet = true;
        // The program's own reading of the layout: its copy key is where the layout puts "c".
        const uint16_t copyKey = layout == Layout::Dvorak ? KeyCode::I : KeyCode::C;
        ASSERT_TRUE(waitFor(
            [&] {
                return UnifiedLiteralTransport::layoutKey(platform->inputSources(), u'c', ModifierKeyState::Command)
                    == copyKey;
            },
            5.0));
        ASSERT_TRUE(history.start());
        QString why;
        target = TargetApp::start(std::get<0>(GetParam()), &why);
        ASSERT_TRUE(target) << why.toStdString();
        ASSERT_TRUE(focusAndWait(*target, QStringLiteral("area")));
        ASSERT_TRUE(target->setText(QStringLiteral("area"), QStringLiteral("ok :smi")));

        // The user's clipboard: the target copied a text with a picture.
        const int64_t count = board().changeCount();
        ASSERT_TRUE(target->copyTextAndPicture(QStringLiteral("user text ✓"), 24, 16));
        ASSERT_TRUE(waitFor([&] { return board().changeCount() != count && board().string(); }, 5.0));
        userItems = board().readAllItems();
        ASSERT_TRUE(userItems.has_value());
        ASSERT_GE(userItems->size(), 1);
        ASSERT_TRUE(userItems->first().hasType(PasteboardType::PNG));
        userRead = target->readClipboard();
        ASSERT_TRUE(userRead.has_value());
        ASSERT_EQ(userRead->text, QStringLiteral("user text ✓"));
        ASSERT_GT(userRead->pngSize, 0);
    }
    void TearDown() override
    {
        if (target)
            expectNoKeyDownOnXTestKeyboard(); // every key the transport pressed was let go
        target.reset();
        if (layoutSet)
            setLayout(Layout::US);
    }

    Pasteboard& board() { return platform->pasteboard(); }

    std::shared_ptr<UnifiedEventMutations> mutations()
    {
        UnifiedEventMutations::Environment environment;
        environment.poster = platform->facilities().eventPoster;
        return std::make_shared<UnifiedEventMutations>(
            target->pid(), [] { return true; }, [] { return true; }, UnifiedEventMutations::Validity(), environment);
    }

    UnifiedInputState::Request request(UnifiedInputState::Transport transport) const
    {
        UnifiedInputState::Request r;
        r.id = QUuid::createUuid();
        r.view.context.pid = target->pid();
        r.view.context.transport = transport;
        r.view.context.source = QStringLiteral("com.apple.keylayout.US");
        r.view.literal = QStringLiteral(":smi");
        r.value = QStringLiteral("😃");
        // The test runs the transport itself: a bound that a loaded machine meets too.
        r.deadline = Clock::system().uptime() + 3.0;
        return r;
    }

    // The clipboard is the user's again, as the program reads it and as the target pastes it.
    void expectTheUsersClipboard()
    {
        EXPECT_TRUE(waitFor([&] { return board().readAllItems() == userItems; }, 3.0));
        EXPECT_EQ(target->readClipboard(), userRead);
    }

    ClipboardHistory history;
    std::unique_ptr<TargetApp> target;
    bool layoutSet = false;
    std::optional<QList<PasteboardItem>> userItems;
    std::optional<TargetApp::ClipboardRead> userRead;
};

TEST_P(FallbackTransportsDesktopTest, LiteralReceiptTurnsTheTokenIntoTheValue)
{
    UnifiedLiteralTransport transport({nullptr, &platform->inputSources()});
    auto poster = mutations();
    std::optional<std::pair<bool, bool>> finished;
    UnifiedLiteralTransport::RunOptions options;
    options.valid = [] { return true; };
    options.interrupted = [] { return false; };
    transport.run(request(UnifiedInputState::Transport::LiteralReceipt), board(),
                  UnifiedLiteralTransport::Driver::serial(poster), options, [&](bool confirmed, bool recovery) {
                      finished = {confirmed, recovery};
                  });
    ASSERT_TRUE(waitFor([&] { return finished.has_value(); }, 10.0));
    const auto diagnostic = transport.lastDiagnostic().value_or(UnifiedLiteralTransport::Diagnostic());
    EXPECT_EQ(*finished, std::make_pair(true, false)) << diagnostic.logLine().toStdString();
    EXPECT_TRUE(waitForText(*target, QStringLiteral("area"), QStringLiteral("ok 😃")))
        << textOf(*target, QStringLiteral("area")).toStdString();
    expectTheUsersClipboard();
}

TEST_P(FallbackTransportsDesktopTest, TrackedPasteTurnsTheTokenIntoTheValueOnceTheTargetRead)
{
    LineTrackedPasteTransport transport({nullptr, platform->facilities().eventPoster, &platform->inputSources()});
    const auto prepared = transport.capture(board());
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(prepared->original.items, *userItems);
    const int copies = history.copies();
    std::optional<LineTrackedPasteTransport::Result> result;
    LineTrackedPasteTransport::RunOptions options;
    options.valid = [] { return true; };
    options.interrupted = [] { return false; };
    options.finalValid = [] { return true; };
    transport.run(request(UnifiedInputState::Transport::LineTrackedPaste), board(), *prepared, mutations(), options,
                  [&](const LineTrackedPasteTransport::Result& done) { result = done; });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }, 10.0));
    EXPECT_EQ(*result,
              (LineTrackedPasteTransport::Result{LineTrackedPasteTransport::Outcome::Confirmed,
                                                 LineTrackedPasteTransport::Reason::Posted, 4, true}));
    EXPECT_TRUE(waitForText(*target, QStringLiteral("area"), QStringLiteral("ok 😃")))
        << textOf(*target, QStringLiteral("area")).toStdString();
    EXPECT_FALSE(transport.hasPendingRestore());
    expectTheUsersClipboard();
    EXPECT_TRUE(history.waitForCopyAfter(copies + 1)) << "the history read the value and the user's clipboard";
}

INSTANTIATE_TEST_SUITE_P(Targets, FallbackTransportsDesktopTest,
                         ::testing::Combine(::testing::Values(Toolkit::Qt, Toolkit::Gtk),
                                            ::testing::Values(Layout::US, Layout::Dvorak)),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::string(toolkitName(std::get<0>(info.param)))
                                 + (std::get<1>(info.param) == Layout::Dvorak ? "Dvorak" : "US");
                         });

} // namespace
} // namespace pictokey::testing
