// A native query session end to end on the real desktop: the program's delegate in
// this process with its keyboard tap and the running program's native panel, Fcitx 5
// with Chewing, and the GTK3 editor under LINE's window class, off the accessibility
// bus. The user's keys come from the test's own XTest connection; the canvas is read
// through the editor's own report, and the clipboard as the program reads it.
#include <gtest/gtest.h>

#include "App/Fallback/LineCompatibilityCoordinator.h"
#include "Desktop/DesktopFixture.h"
#include "FcitxTestSession.h"
#include "Foundation/Log.h"
#include "UI/Fallback/LineNativeQueryWidgets.h"
#include "UI/Inline/InlinePickerView.h"

#include <QMutex>
#include <QToolButton>

#include "Desktop/InlineDesktopSupport.h"

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

using Transport = UnifiedInputState::Transport;

const QString canvas = u"canvas"_s;

// The program's log lines of the native session, kept while a test runs.
class SessionLog {
public:
    SessionLog()
    {
        previous_ = Log::setSink([this](const Log::Record& record) {
            QMutexLocker lock(&mutex_);
            lines_.append(record.message);
        });
    }
    ~SessionLog() { Log::setSink(previous_); }
    QString text() const
    {
        QMutexLocker lock(&mutex_);
        return lines_.filter(u"line-native"_s).join(u'\n');
    }
    bool contains(const QString& part) const { return text().contains(part); }

private:
    mutable QMutex mutex_;
    QStringList lines_;
    Log::Sink previous_;
};

class NativeSessionDesktopTest : public DesktopTest<>, protected RunningDelegate {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(user.ok());
        QString why;
        fcitx = FcitxTestSession::start(&why);
        ASSERT_TRUE(fcitx) << why.toStdString();
        LineNativeQueryPanel::Runtime::setLive(runtime());

        line = TargetApp::start(
            Toolkit::Gtk,
            {{{u"NO_AT_BRIDGE"_s, u"1"_s}, {u"PICTOKEY_EDITOR_CLASS"_s, u"line"_s}, {u"GTK_IM_MODULE"_s, u"fcitx"_s}},
             false},
            &why);
        ASSERT_TRUE(line) << why.toStdString();
        ASSERT_TRUE(line->focus(canvas));
        ASSERT_TRUE(line->setText(canvas, u"hi "_s));

        AppPreferences::State state = preferences.state();
        state.fullWidthTrigger = true;
        preferences.setState(state);
        makeDelegate(platform);
        // The user's own keyword: Chewing's 好 finds 😃.
        const QList<EmojiItem> items = EmojiCatalog::readCatalogResource();
        const auto smiley =
            std::find_if(items.begin(), items.end(), [](const EmojiItem& i) { return i.id == u"1f603"_s; });
        ASSERT_NE(smiley, items.end());
        ASSERT_EQ(library->addAlias(u"好"_s, smiley->id, smiley->keywords), std::nullopt);

        const QString chewing = LinuxInputMethodControl::identifier(u"chewing"_s);
        const auto refocus = [this] {
            if (line->focus(u"line"_s))
                line->focus(canvas);
        };
        ASSERT_TRUE(fcitx->selectUntil(u"chewing"_s, refocus,
                                       [&] {
                                           const auto& context = coordinator().lastContext();
                                           return context && context->pid == line->pid()
                                               && context->transport == Transport::LineNativeQuery
                                               && context->source == chewing;
                                       }))
            << toString(coordinator().diagnostics().reason).toStdString() << " method "
            << fcitx->control().currentInputMethod().value_or(u"(none)"_s).toStdString() << " context "
            << (coordinator().lastContext() ? coordinator().lastContext()->source.toStdString() : "(none)")
            << "\ninput contexts:\n"
            << fcitx->control().inputContextListing().value_or(u"(no answer)"_s).toStdString();
    }
    void TearDown() override
    {
        endDelegate();
        LineNativeQueryPanel::Runtime::setLive(LineNativeQueryPanel::Runtime());
        line.reset();
        fcitx.reset();
    }

    LineCompatibilityCoordinator& coordinator() { return *delegate->fallbackCoordinator(); }

    LineNativeQueryPanel::Runtime runtime() { return nativePanelRuntime(*platform); }

    bool panelReady()
    {
        return waitFor([&] { return coordinator().nativePanel() && coordinator().nativePanel()->isReady(); }, 10.0);
    }
    // What the program and the editor show: the log, the destination, the canvas.
    std::string state()
    {
        const auto& context = coordinator().lastContext();
        return (log.text() + u"\ndestination "_s
                + (context ? context->source + u" transport "_s + QString::number(int(context->transport))
                           : u"none ("_s + toString(coordinator().diagnostics().reason) + u")"_s)
                + u"\ncanvas length "_s + QString::number(textOf(*line, canvas).size()))
            .toStdString();
    }

    // The panel composed the keyword and, once committed, shows its rows: the first row's value.
    std::optional<QString> firstRowOnceCommitted()
    {
        std::optional<QString> value;
        waitFor([&] { return (value = committedFirstRow(coordinator().nativePanel())).has_value(); }, 10.0);
        return value;
    }

    std::unique_ptr<FcitxTestSession> fcitx;
    std::unique_ptr<TargetApp> line;
    SessionLog log;
};

TEST_F(NativeSessionDesktopTest, ChewingsKeywordChosenWithReturnIsPastedIntoLineAndTheNextKeysFollowIt)
{
    Pasteboard& board = platform->pasteboard();
    ASSERT_TRUE(board.setString(u"user text ✓"_s).has_value());
    user.typeText(u":"_s);
    ASSERT_TRUE(panelReady()) << state();
    user.typeText(u"cl3"_s);
    user.pressKey(KeyCode::Return, 0);
    const std::optional<QString> value = firstRowOnceCommitted();
    ASSERT_TRUE(value.has_value()) << state();
    user.pressKey(KeyCode::Return, 0);
    user.typeText(u"ok"_s);
    EXPECT_TRUE(waitForText(*line, canvas, u"hi "_s + *value + u"ok"_s, 10.0))
        << textOf(*line, canvas).toStdString() << "\n"
        << log.text().toStdString();
    EXPECT_TRUE(waitFor([&] { return board.string() == u"user text ✓"_s; }, 10.0)) << "the user's clipboard is back";
    EXPECT_FALSE(log.contains(u"phase=discarded"_s)) << log.text().toStdString();
    EXPECT_FALSE(log.text().contains(*value)) << "the log carries no text";
}

TEST_F(NativeSessionDesktopTest, TheCloseButtonPastesTheCommittedText)
{
    user.typeText(u":"_s);
    ASSERT_TRUE(panelReady()) << state();
    user.typeText(u"cl3"_s);
    user.pressKey(KeyCode::Return, 0);
    ASSERT_TRUE(firstRowOnceCommitted().has_value()) << state();
    auto panel = coordinator().nativePanel();
    auto* content = dynamic_cast<NativeQueryContentView*>(panel->container());
    ASSERT_NE(content, nullptr);
    const QString committed = content->editor()->text(); // nothing is marked any more
    ASSERT_TRUE(committed.startsWith(u"："_s)) << committed.toStdString();
    content->closeButton()->click();
    EXPECT_TRUE(waitForText(*line, canvas, u"hi "_s + committed, 10.0)) << textOf(*line, canvas).toStdString() << "\n"
                                                                        << log.text().toStdString();
}

} // namespace
} // namespace pictokey::testing
