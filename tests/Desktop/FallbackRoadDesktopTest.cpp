// The fallback road end to end on the real desktop: the program's own delegate with its
// coordinator and keyboard tap, the user's keys and clicks from the test's own XTest
// connection. Destinations whose field the accessibility road cannot use (the canvas of
// the Qt and GTK3 editors, Chromium as users start it, the GTK3 editor under LINE's window
// class off the accessibility bus) get the value in place of the typed token, and the
// user's clipboard (a text with a picture) back; a terminal and Chromium with its
// accessibility on are left to themselves and to the inline road. Each field is read
// through the application's own report, and the program's reads are taken as they happen.
#include <gtest/gtest.h>

#include "App/Fallback/LineCompatibilityCoordinator.h"
#include "BrowserPage.h"
#include "Foundation/Log.h"
#include "ProgramAccessibility.h"
#include "ProgramHome.h"

#include <QApplication>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QWindow>

#include "InlineDesktopSupport.h"
#include <X11/keysym.h>

namespace pictokey::testing {
namespace {

using Transport = UnifiedInputState::Transport;
using Reason = LineCompatibilityCoordinator::ContextReason;

const QString canvas = QStringLiteral("canvas");

// The program's log lines of the fallback road, kept while a test runs.
class RoadLog {
public:
    RoadLog()
    {
        previous_ = Log::setSink([this](const Log::Record& record) {
            QMutexLocker lock(&mutex_);
            lines_.append(record.category + u' ' + record.message);
        });
    }
    ~RoadLog() { Log::setSink(previous_); }
    QStringList lines() const
    {
        QMutexLocker lock(&mutex_);
        return lines_;
    }
    bool contains(const QString& part) const
    {
        const QStringList all = lines();
        return std::any_of(all.begin(), all.end(), [&](const QString& line) { return line.contains(part); });
    }
    QString text() const { return lines().join(u'\n'); }
    // The last line of the event (empty when none).
    QString last(const QString& event) const
    {
        const QStringList all = lines();
        for (qsizetype i = all.size() - 1; i >= 0; --i) {
            if (all[i].contains(QStringLiteral("event=") + event + u' '))
                return all[i];
        }
        return {};
    }

private:
    mutable QMutex mutex_;
    QStringList lines_;
    Log::Sink previous_;
};

// What the user had copied in an editor: a text with a picture, as the program reads the
// clipboard and as that editor pastes it.
struct UsersClipboard {
    QList<PasteboardItem> items;
    TargetApp::ClipboardRead read;
};

std::optional<UsersClipboard> copyTextAndPicture(TargetApp& editor, Pasteboard& board)
{
    const int64_t count = board.changeCount();
    if (!editor.copyTextAndPicture(QStringLiteral("user text ✓"), 24, 16)
        || !waitFor([&] { return board.changeCount() != count && board.string(); }, 5.0))
        return std::nullopt;
    const auto items = board.readAllItems();
    const auto read = editor.readClipboard();
    if (!items || items->isEmpty() || !items->first().hasType(PasteboardType::PNG) || !read || read->pngSize <= 0
        || read->text != QStringLiteral("user text ✓"))
        return std::nullopt;
    return UsersClipboard{*items, *read};
}

// The fallback road of the delegate made by the test. The user types on the desktop's own keyboard,
// another device than the XTest one the program posts through, as a person does.
class FallbackRoad : protected RunningDelegate {
protected:
    FallbackRoad() : RunningDelegate(XKeyboard::Device::XTest) { }

    LineCompatibilityCoordinator& coordinator() { return *delegate->fallbackCoordinator(); }
    std::string reasonText() { return toString(coordinator().diagnostics().reason).toStdString(); }

    // The coordinator publishes this process's field as a destination of that transport.
    bool published(int32_t pid, Transport transport, double seconds = 10.0)
    {
        return waitFor(
            [&] {
                const auto& context = coordinator().lastContext();
                return context && context->pid == pid && context->transport == transport;
            },
            seconds);
    }

    // The panel shows the candidates of the literal, the tap has taken that view as the one
    // shown (it is what a choice is made from) and holds Return: the user may choose now.
    bool readyToChoose(const QString& literal, int selected = 0, double seconds = 10.0)
    {
        return waitFor(
            [&] {
                const auto& shown = coordinator().displayedCandidates();
                const auto& tapView = coordinator().view();
                const SwallowableKeys keys = delegate->keyboardMonitor().status().tapKeys;
                return coordinator().isPanelVisible() && shown && shown->literal == literal
                    && !shown->candidates.isEmpty() && shown->selected == selected && tapView == shown
                    && keys.contains(KeyCode::Return, 0);
            },
            seconds);
    }

    // The delivery is over: no transaction runs and the panel is gone. Then no key the program pressed
    // is still down.
    bool deliveryOver(double seconds = 10.0)
    {
        const bool over = waitFor([&] { return !coordinator().handled() && !coordinator().isPanelVisible(); }, seconds);
        if (over)
            expectNoKeyDownOnXTestKeyboard();
        return over;
    }

    // The fallback panel's window as it is on screen.
    static InlineCandidatePanel* shownPanel()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* panel = qobject_cast<InlineCandidatePanel*>(widget);
            if (panel && panel->isVisible() && panel->windowHandle() && panel->windowHandle()->isExposed())
                return panel;
        }
        return nullptr;
    }

    RoadLog log;
};

// --- The canvas fields of the Qt and GTK3 editors ------------------------------------------

class FallbackCanvasDesktopTest : public EditorTest, protected FallbackRoad {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(user.ok());
        ASSERT_TRUE(focusAndWait(*target, canvas));
        ASSERT_TRUE(target->setText(canvas, QStringLiteral("ok ")));
        clipboard = copyTextAndPicture(*target, board());
        ASSERT_TRUE(clipboard.has_value());
        makeDelegate(platform);
        ASSERT_TRUE(published(target->pid(), Transport::LiteralReceipt)) << reasonText();
    }
    void TearDown() override { endDelegate(); }

    Pasteboard& board() { return platform->pasteboard(); }

    // Types the token until the user can choose one of its candidates.
    void typeToken()
    {
        user.typeText(QStringLiteral(":smi"));
        ASSERT_TRUE(waitForText(*target, canvas, QStringLiteral("ok :smi"), 5.0))
            << textOf(*target, canvas).toStdString();
        ASSERT_TRUE(readyToChoose(QStringLiteral(":smi"))) << reasonText();
    }

    // The value replaced the token, by literal receipt, and the user's clipboard is back as it was.
    void expectDelivered(const QString& value)
    {
        EXPECT_TRUE(waitForText(*target, canvas, QStringLiteral("ok ") + value, 10.0))
            << textOf(*target, canvas).toStdString();
        ASSERT_TRUE(deliveryOver());
        const auto diagnostic = coordinator().literalTransport().lastDiagnostic();
        ASSERT_TRUE(diagnostic.has_value());
        EXPECT_EQ(diagnostic->outcome, UnifiedLiteralTransport::Outcome::Confirmed) << log.text().toStdString();
        EXPECT_TRUE(log.last(QStringLiteral("transaction-completed")).contains(QStringLiteral(" confirmed=1 ")))
            << log.text().toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("transaction-rejected"))) << log.text().toStdString();
        EXPECT_TRUE(waitFor([&] { return board().readAllItems() == clipboard->items; }, 5.0));
        EXPECT_EQ(target->readClipboard(), clipboard->read);
        EXPECT_FALSE(log.text().contains(value)) << "the log carries no text";
    }

    std::optional<UsersClipboard> clipboard;
};

TEST_P(FallbackCanvasDesktopTest, ReturnPutsTheFirstCandidateInPlaceOfTheToken)
{
    ASSERT_NO_FATAL_FAILURE(typeToken());
    ASSERT_EQ(coordinator().displayedCandidates()->candidates.first().value, QStringLiteral("😃"));
    user.pressKey(KeyCode::Return, 0);
    expectDelivered(QStringLiteral("😃"));
}

TEST_P(FallbackCanvasDesktopTest, DownThenReturnPutsTheSecondCandidate)
{
    ASSERT_NO_FATAL_FAILURE(typeToken());
    user.pressKey(KeyCode::DownArrow, 0);
    ASSERT_TRUE(readyToChoose(QStringLiteral(":smi"), 1)) << "the tap's selection is shown";
    ASSERT_EQ(coordinator().displayedCandidates()->candidates.at(1).value, QStringLiteral("😄"));
    user.pressKey(KeyCode::Return, 0);
    expectDelivered(QStringLiteral("😄"));
}

TEST_P(FallbackCanvasDesktopTest, AClickOnTheFirstRowPutsItsValue)
{
    ASSERT_NO_FATAL_FAILURE(typeToken());
    InlineCandidatePanel* panel = nullptr;
    ASSERT_TRUE(waitFor([&] { return (panel = shownPanel()) && !panel->view()->rowWidgets().isEmpty(); }, 5.0));
    QWidget* row = panel->view()->rowWidgets().first();
    const QPoint at = row->mapToGlobal(row->rect().center());
    auto x = XConnection::open();
    ASSERT_TRUE(x);
    clickAt(*x, at.x(), at.y(), 1);
    expectDelivered(QStringLiteral("😃"));
    const auto front = platform->workspace().frontmostApplication();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->pid, target->pid()) << "the click left the editor frontmost";
}

TEST_P(FallbackCanvasDesktopTest, EscapeClosesThePanelAndLeavesTheToken)
{
    ASSERT_NO_FATAL_FAILURE(typeToken());
    ASSERT_TRUE(delegate->keyboardMonitor().status().tapKeys.contains(KeyCode::Escape, 0));
    user.pressKey(KeyCode::Escape, 0);
    ASSERT_TRUE(waitFor([&] { return !coordinator().isPanelVisible() && !coordinator().view(); }, 5.0));
    EXPECT_FALSE(coordinator().displayedCandidates());
    // The next key is the canvas's own: Escape did not reach it, and nothing was replaced.
    user.typeText(QStringLiteral("x"));
    EXPECT_TRUE(waitForText(*target, canvas, QStringLiteral("ok :smix"), 5.0)) << textOf(*target, canvas).toStdString();
    EXPECT_FALSE(coordinator().isPanelVisible());
    EXPECT_EQ(board().readAllItems(), clipboard->items) << "the clipboard was not touched";
}

INSTANTIATE_TEST_SUITE_P(Targets, FallbackCanvasDesktopTest, ::testing::Values(Toolkit::Qt, Toolkit::Gtk),
                         toolkitParamName);

// --- Applications no canvas stands in for ---------------------------------------------------

class FallbackApplicationsDesktopTest : public DesktopTest<>, protected FallbackRoad {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(user.ok());
    }
    void TearDown() override
    {
        endDelegate();
        page.reset();
        app.reset();
    }

    Pasteboard& board() { return platform->pasteboard(); }

    void openPage(bool accessible)
    {
        QString why;
        page = accessible ? BrowserPage::open(Browser::Chromium, *platform, QStringLiteral("ok "), &why)
                          : BrowserPage::openWithoutAccessibility(*platform, QStringLiteral("ok "), &why);
        if (!page && why.contains(QStringLiteral("not installed")))
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(page) << why.toStdString();
    }

    // The GTK editor started with these options, "ok " in its canvas and the user's clipboard set, until
    // the coordinator publishes the canvas as a destination of that transport; then ":smi" typed there
    // until the user may choose.
    void startCanvasAndTypeToken(const TargetApp::Options& options, Transport transport)
    {
        QString why;
        app = TargetApp::start(Toolkit::Gtk, options, &why);
        ASSERT_TRUE(app) << why.toStdString();
        ASSERT_TRUE(focusAndWait(*app, canvas));
        ASSERT_TRUE(app->setText(canvas, QStringLiteral("ok ")));
        clipboard = copyTextAndPicture(*app, board());
        ASSERT_TRUE(clipboard.has_value());
        makeDelegate(platform);
        ASSERT_TRUE(published(app->pid(), transport)) << reasonText();
        user.typeText(QStringLiteral(":smi"));
        ASSERT_TRUE(waitForText(*app, canvas, QStringLiteral("ok :smi"), 5.0)) << textOf(*app, canvas).toStdString();
        ASSERT_TRUE(readyToChoose(QStringLiteral(":smi"))) << reasonText();
    }

    std::unique_ptr<BrowserPage> page;
    std::unique_ptr<TargetApp> app;
    std::optional<UsersClipboard> clipboard;
};

TEST_F(FallbackApplicationsDesktopTest, TheGtkEditorUnderLinesClassGetsTheValueByTrackedPaste)
{
    ASSERT_NO_FATAL_FAILURE(
        startCanvasAndTypeToken({{{QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1")},
                                  {QStringLiteral("PICTOKEY_EDITOR_CLASS"), QStringLiteral("line")}},
                                 false},
                                Transport::LineTrackedPaste));
    user.pressKey(KeyCode::Return, 0);
    EXPECT_TRUE(waitForText(*app, canvas, QStringLiteral("ok 😃"), 10.0)) << textOf(*app, canvas).toStdString();
    ASSERT_TRUE(deliveryOver());
    // Confirmed by the editor's own read of the pasted value.
    EXPECT_TRUE(log.last(QStringLiteral("line-tracked")).contains(QStringLiteral(" confirmed=1 ")))
        << log.text().toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("transaction-rejected"))) << log.text().toStdString();
    EXPECT_FALSE(coordinator().trackedTransport().hasPendingRestore());
    EXPECT_TRUE(waitFor([&] { return board().readAllItems() == clipboard->items; }, 5.0));
    EXPECT_EQ(app->readClipboard(), clipboard->read);
}

// A word processor that draws its own text serves its copies with a trailing NUL, and moves a
// Right Arrow over a selection from the caret: the receipts still match, and the caret ends after
// the value, where the user's next letter lands.
TEST_F(FallbackApplicationsDesktopTest, AWordProcessorsCopiesWithATrailingNulStillProveTheReplacement)
{
    ASSERT_NO_FATAL_FAILURE(startCanvasAndTypeToken(
        {{{QStringLiteral("PICTOKEY_EDITOR_WORD_PROCESSOR"), QStringLiteral("1")}}, true}, Transport::LiteralReceipt));
    const QString value = coordinator().displayedCandidates()->candidates.first().value;
    user.pressKey(KeyCode::Return, 0);
    EXPECT_TRUE(waitForText(*app, canvas, QStringLiteral("ok ") + value, 10.0)) << textOf(*app, canvas).toStdString();
    ASSERT_TRUE(deliveryOver());
    const auto diagnostic = coordinator().literalTransport().lastDiagnostic();
    ASSERT_TRUE(diagnostic.has_value());
    EXPECT_EQ(diagnostic->outcome, UnifiedLiteralTransport::Outcome::Confirmed) << log.text().toStdString();
    EXPECT_TRUE(waitFor([&] { return board().readAllItems() == clipboard->items; }, 5.0));
    user.typeText(QStringLiteral("x"));
    EXPECT_TRUE(waitForText(*app, canvas, QStringLiteral("ok ") + value + QStringLiteral("x"), 5.0))
        << textOf(*app, canvas).toStdString();
}

TEST_F(FallbackApplicationsDesktopTest, ATerminalLineArrivesAsTyped)
{
    const QString xterm = QStandardPaths::findExecutable(QStringLiteral("xterm"));
    if (xterm.isEmpty())
        GTEST_SKIP() << "xterm is not installed";
    // A line reader in the terminal: it says when it waits for a line and writes down the line it read,
    // then waits for another, so that the terminal stays in front until the test has looked.
    TempDir files;
    const QString ready = files.file(QStringLiteral("ready"));
    const QString line = files.file(QStringLiteral("line"));
    QProcess terminal;
    terminal.setProgram(xterm);
    terminal.setArguments({QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("echo > \"$1\"; IFS= read -r l; printf '%s' \"$l\" > \"$2.part\"; "
                                          "mv \"$2.part\" \"$2\"; IFS= read -r l"),
                           QStringLiteral("sh"), ready, line});
    terminal.start();
    ASSERT_TRUE(terminal.waitForStarted(5000));
    const int32_t pid = int32_t(terminal.processId());
    const auto terminalInFront = [&] {
        const auto front = platform->workspace().frontmostApplication();
        return front && front->pid == pid;
    };
    makeDelegate(platform);
    ASSERT_TRUE(waitFor(
        [&] {
            return QFile::exists(ready) && terminalInFront() && coordinator().diagnostics().reason == Reason::Terminal;
        },
        15.0))
        << reasonText();

    user.typeText(QStringLiteral("echo :smi"));
    user.pressKey(KeyCode::Return, 0);
    bool panelSeen = false;
    bool querySeen = false;
    // The coordinator's reason is taken only while the terminal is in front: once it has gone, the
    // reason is another one, rightly.
    QSet<QString> reasonsInFront;
    const bool read = waitFor(
        [&] {
            panelSeen = panelSeen || coordinator().isPanelVisible();
            querySeen = querySeen || coordinator().view().has_value();
            if (terminalInFront())
                reasonsInFront.insert(toString(coordinator().diagnostics().reason));
            return QFile::exists(line);
        },
        10.0);
    ASSERT_TRUE(read) << "the line reader never read a line";
    QFile file(line);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QStringLiteral("echo :smi"));
    EXPECT_FALSE(panelSeen);
    EXPECT_FALSE(querySeen) << "the tap followed no query in the terminal";
    ASSERT_EQ(terminal.state(), QProcess::Running) << "the line reader waits for a second line";
    ASSERT_TRUE(terminalInFront());
    reasonsInFront.insert(toString(coordinator().diagnostics().reason));
    EXPECT_EQ(reasonsInFront, QSet<QString>{toString(Reason::Terminal)})
        << QStringList(reasonsInFront.begin(), reasonsInFront.end()).join(u' ').toStdString();
    terminal.terminate();
    terminal.waitForFinished(3000);
}

TEST_F(FallbackApplicationsDesktopTest, ChromiumAsUsersStartItGetsTheValueByLiteralReceipt)
{
    // The user's clipboard, copied in an editor before the browser comes up.
    QString why;
    auto editor = TargetApp::start(Toolkit::Qt, &why);
    ASSERT_TRUE(editor) << why.toStdString();
    const auto clipboard = copyTextAndPicture(*editor, board());
    ASSERT_TRUE(clipboard.has_value());
    openPage(false);
    if (IsSkipped() || HasFatalFailure())
        return;
    makeDelegate(platform);
    // The page's host cannot be read here: the road serves Chromium once no website is excluded.
    const QList<ExcludedWebsite> websites = preferences.state().websites;
    for (const ExcludedWebsite& website : websites)
        preferences.setWebsiteEnabled(false, website.id);
    ASSERT_TRUE(published(page->pid(), Transport::LiteralReceipt, 20.0)) << reasonText();

    user.typeText(QStringLiteral(":smi"));
    ASSERT_TRUE(page->waitForText(QStringLiteral("ok :smi"))) << page->text().toStdString();
    ASSERT_TRUE(readyToChoose(QStringLiteral(":smi"))) << reasonText();
    user.pressKey(KeyCode::Return, 0);
    EXPECT_TRUE(page->waitForText(QStringLiteral("ok 😃"), 10.0)) << page->text().toStdString();
    ASSERT_TRUE(deliveryOver());
    const auto diagnostic = coordinator().literalTransport().lastDiagnostic();
    ASSERT_TRUE(diagnostic.has_value());
    EXPECT_EQ(diagnostic->outcome, UnifiedLiteralTransport::Outcome::Confirmed) << log.text().toStdString();
    EXPECT_TRUE(waitFor([&] { return board().readAllItems() == clipboard->items; }, 5.0));
    EXPECT_EQ(editor->readClipboard(), clipboard->read);
}

TEST_F(FallbackApplicationsDesktopTest, ChromiumWithItsAccessibilityOnIsLeftToTheInlineRoad)
{
    openPage(true);
    if (IsSkipped() || HasFatalFailure())
        return;
    makeDelegate(platform);
    bool fallbackSeen = false;
    const auto watch = [&] {
        fallbackSeen = fallbackSeen || coordinator().isPanelVisible() || coordinator().view().has_value()
            || coordinator().lastContext().has_value();
    };
    user.typeText(QStringLiteral(":smi"));
    ASSERT_TRUE(page->waitForText(QStringLiteral("ok :smi"))) << page->text().toStdString();
    ASSERT_TRUE(waitFor(
        [&] {
            watch();
            return delegate->inlineSession() && delegate->inlineSession()->query == QStringLiteral("smi") && panel
                && panel->isVisible() && !coordinator().isPanelVisible();
        },
        5.0));
    // The coordinator's own poll found the caret the inline road uses.
    EXPECT_EQ(coordinator().diagnostics().reason, Reason::NativeCaret) << reasonText();
    ASSERT_TRUE(leaseHolds(KeyCode::Return));
    user.pressKey(KeyCode::Return, 0);
    EXPECT_TRUE(waitFor(
        [&] {
            watch();
            return page->read() && page->text() == QStringLiteral("ok 😃");
        },
        10.0))
        << page->text().toStdString();
    EXPECT_TRUE(waitFor(
        [&] {
            watch();
            return !delegate->inlineSession() && !delegate->inlineTextReplacer().targetPID();
        },
        5.0));
    EXPECT_TRUE(delegate->inlineTextReplacer().lastFailure().isEmpty())
        << delegate->inlineTextReplacer().lastFailure().toStdString();
    EXPECT_FALSE(fallbackSeen) << "the fallback road never took the page";
    EXPECT_FALSE(log.contains(QStringLiteral("transport"))) << log.text().toStdString();
}

// --- The program as it is built ---------------------------------------------------------------

class FallbackProgramDesktopTest : public DesktopTest<> { };

TEST_F(FallbackProgramDesktopTest, TokenAndReturnInTheQtCanvasGiveTheValue)
{
    QString why;
    auto editor = TargetApp::start(Toolkit::Qt, &why);
    ASSERT_TRUE(editor) << why.toStdString();
    XKeyboard user(XKeyboard::Device::Keyboard);
    ASSERT_TRUE(user.ok());
    ASSERT_TRUE(focusAndWait(*editor, canvas));
    ASSERT_TRUE(editor->setText(canvas, QString()));

    ProgramHome home;
    ASSERT_TRUE(home.isValid());
    QProcess program;
    // As the session starts it at login: no window of its own comes over the editor.
    ASSERT_TRUE(home.start(program, {QStringLiteral("--login-launch")}));
    QByteArray said;
    ASSERT_TRUE(programSays(program, said, "keyboard: watched", 15.0)) << said.toStdString();
    ASSERT_TRUE(programSays(program, said, "fallback-coordinator", 15.0)) << said.toStdString();
    ASSERT_TRUE(focusAndWait(*editor, canvas));

    // Return once the program is ready for it: its panel shows the whole query (read as an assistive
    // tool reads it), and its tap then holds the arrows, which it takes only for a view the panel
    // has shown with candidates. The program follows a token only in a field its poll has taken as
    // its destination, which it says nothing about: a token typed before that stays the field's, so
    // the field is cleared and the token typed again.
    AXElement app = platform->accessibility().application(int32_t(program.processId()));
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        ASSERT_TRUE(editor->setText(canvas, QString()));
        user.typeText(QStringLiteral(":smi"));
        ASSERT_TRUE(waitForText(*editor, canvas, QStringLiteral(":smi"), 5.0)) << textOf(*editor, canvas).toStdString();
        shown = waitFor([&] { return titled(app, QStringLiteral(":smi")).has_value(); }, 4.0);
    }
    ASSERT_TRUE(shown) << said.toStdString();
    ASSERT_TRUE(waitFor([] { return !keyIsFree(XK_Down, 0); }, 5.0));
    const qsizetype before = said.size();
    user.pressKey(KeyCode::Return, 0);
    EXPECT_TRUE(waitForText(*editor, canvas, QStringLiteral("😃"), 10.0)) << textOf(*editor, canvas).toStdString();
    EXPECT_TRUE(programSays(program, said, "outcome=confirmed", 5.0, before)) << said.mid(before).toStdString();
    expectNoKeyDownOnXTestKeyboard();

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace
} // namespace pictokey::testing
