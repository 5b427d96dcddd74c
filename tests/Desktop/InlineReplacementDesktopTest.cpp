// The replacement flow and its system host against real Qt, GTK3 and GTK 4 fields:
// selection and paste with the user's clipboard given back, the direct write
// under an input method, a Dvorak layout, and GTK's code-point offsets.
#include <gtest/gtest.h>

#include "App/Inline/SystemInlineReplacementHost.h"
#include "App/PasteChord.h"
#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"
#include "InlineDesktopSupport.h"

#include <QProcess>

namespace pictokey::testing {
namespace {

using Flow = InlineReplacementFlow<SystemInlineReplacementHost>;

bool setKeyboardLayout(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("setxkbmap"), arguments) == 0;
}

class InlineReplacementDesktop : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        useHost(platform);
    }
    void TearDown() override
    {
        if (!changedLayout)
            return;
        setKeyboardLayout({QStringLiteral("-layout"), QStringLiteral("us")});
        // The next test must not paste through a layout read before the change.
        EXPECT_TRUE(waitFor([&] { return PasteChord::vKeyCode(platform->inputSources()) == KeyCode::V; }, 5.0));
    }

    void useHost(const std::shared_ptr<Platform>& on)
    {
        host = std::make_shared<SystemInlineReplacementHost>(on, queue);
        flow = std::make_unique<Flow>(host);
    }

    // Fills the field, the caret at its end, and puts the user's text and image on the clipboard.
    void prepare(const QString& text)
    {
        element = target->focusField(*platform, QStringLiteral("line"), text);
        ASSERT_FALSE(element.isNull());
        ASSERT_TRUE(waitForCaret(*target, QStringLiteral("line"), text.size()));
        ASSERT_TRUE(platform->pasteboard().writeItems(
            {PasteboardItem{{PasteboardType::String, QByteArray("user text")}, {PasteboardType::PNG, png()}}}));
        const auto items = platform->pasteboard().readAllItems();
        ASSERT_TRUE(items.has_value());
        userClipboard = *items;
    }
    static QByteArray png()
    {
        return QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
    }

    // Runs one replacement to its end; its outcome, or nothing when it was refused or never ended.
    std::optional<bool> replace(const QString& token, TextRange range, bool direct = false)
    {
        std::optional<bool> outcome;
        if (!flow->replace(
                token, range, QStringLiteral("😃"), target->pid(), direct, [] { return true; },
                [&](bool ok) {
                    outcome = ok;
                    // Right after the restore: the program's own reads.
                    afterward = host->snapshot(element);
                    clipboardAfterward = platform->pasteboard().readAllItems();
                }))
            return std::nullopt;
        waitFor([&] { return outcome.has_value(); }, 10.0);
        return outcome;
    }

    QtMainQueue queue{Clock::system()};
    std::shared_ptr<SystemInlineReplacementHost> host;
    std::unique_ptr<Flow> flow;
    AXElement element;
    QList<PasteboardItem> userClipboard;
    std::optional<InlineEditorSnapshot> afterward;
    std::optional<QList<PasteboardItem>> clipboardAfterward;
    bool changedLayout = false;
};

TEST_P(InlineReplacementDesktop, SelectsAndPastesThenGivesTheClipboardBack)
{
    prepare(QStringLiteral("ci :smi"));
    ASSERT_EQ(replace(QStringLiteral(":smi"), {3, 4}), true) << flow->lastFailure().toStdString();
    EXPECT_EQ(flow->lastFailure(), QString());
    EXPECT_EQ(flow->lastSteps(), QStringLiteral("paste"));
    ASSERT_TRUE(afterward.has_value());
    EXPECT_EQ(afterward->text, QStringLiteral("ci 😃"));
    EXPECT_EQ(afterward->selection, (TextRange{5, 0}));
    EXPECT_EQ(clipboardAfterward, userClipboard);

    const auto field = target->read(QStringLiteral("line"));
    ASSERT_TRUE(field.has_value());
    EXPECT_EQ(field->text, QStringLiteral("ci 😃"));
    EXPECT_EQ(field->caret, 5);
    // No modifier stays down (Control, Shift).
    pauseFor(0.1);
    auto x = XConnection::open();
    char keys[32] = {};
    XQueryKeymap(x->display(), keys);
    EXPECT_FALSE(keys[37 / 8] & (1 << (37 % 8)));
    EXPECT_FALSE(keys[50 / 8] & (1 << (50 % 8)));
}

TEST_P(InlineReplacementDesktop, InputMethodWritesDirectlyAndLeavesTheClipboardAlone)
{
    auto facilities = platform->facilities();
    facilities.inputSources = std::make_shared<InputMethodStandIn>(facilities.inputSources);
    auto standIn = std::make_shared<Platform>(QStringLiteral("linux-with-input-method"), facilities);
    useHost(standIn);
    prepare(QStringLiteral("ci :smi"));
    const int64_t count = platform->pasteboard().changeCount();

    const auto marked = element.copyAttribute(AX::MarkedRange);
    const auto source = standIn->inputSources().currentKeyboardInputSource();
    const bool direct = InlineReplacementPolicy::prefersSelectedTextReplacement(
        marked.hasValue() && marked.value->toRange() && marked.value->toRange()->length > 0, source->isKeyboardLayout(),
        host->bundleIdentifier(target->pid()));
    ASSERT_TRUE(direct);
    ASSERT_EQ(replace(QStringLiteral(":smi"), {3, 4}, direct), true) << flow->lastFailure().toStdString();
    EXPECT_EQ(flow->lastSteps(), QStringLiteral("selected-text"));
    EXPECT_EQ(platform->pasteboard().changeCount(), count);
    EXPECT_EQ(textOf(*target, QStringLiteral("line")), QStringLiteral("ci 😃"));
    EXPECT_EQ(platform->pasteboard().readAllItems(), userClipboard);
}

TEST_P(InlineReplacementDesktop, PasteArrivesUnderADvorakLayout)
{
    changedLayout = true;
    ASSERT_TRUE(setKeyboardLayout(
        {QStringLiteral("-layout"), QStringLiteral("us"), QStringLiteral("-variant"), QStringLiteral("dvorak")}));
    // The layout is read again within a second.
    ASSERT_TRUE(waitFor([&] { return PasteChord::vKeyCode(platform->inputSources()) == KeyCode::Period; }, 5.0));
    prepare(QStringLiteral("ci :smi"));
    ASSERT_EQ(replace(QStringLiteral(":smi"), {3, 4}), true) << flow->lastFailure().toStdString();
    EXPECT_EQ(flow->lastSteps(), QStringLiteral("paste"));
    EXPECT_EQ(textOf(*target, QStringLiteral("line")), QStringLiteral("ci 😃"));
    EXPECT_EQ(clipboardAfterward, userClipboard);
}

TEST_P(InlineReplacementDesktop, ReplacesExactlyTheTokenAfterAnEmoji)
{
    // GTK counts code points, Qt UTF-16 units: the program's ranges stay UTF-16.
    prepare(QStringLiteral("a😄b :smi"));
    ASSERT_EQ(replace(QStringLiteral(":smi"), {5, 4}), true) << flow->lastFailure().toStdString();
    EXPECT_EQ(textOf(*target, QStringLiteral("line")), QStringLiteral("a😄b 😃"));
    ASSERT_TRUE(afterward.has_value());
    EXPECT_EQ(afterward->selection, (TextRange{7, 0}));
}

TEST_P(InlineReplacementDesktop, EveryConfirmationIsWhatTheFieldItselfShows)
{
    // Read from the editor itself at the moment the flow says it is done, and again a little later.
    int confirmed = 0;
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        prepare(QStringLiteral("ci :smi"));
        std::optional<bool> outcome;
        std::optional<TargetApp::Field> atConfirmation;
        ASSERT_TRUE(flow->replace(
            QStringLiteral(":smi"), {3, 4}, QStringLiteral("😃"), target->pid(), false, [] { return true; },
            [&](bool ok) {
                outcome = ok;
                atConfirmation = target->read(QStringLiteral("line"));
            }));
        ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }, 10.0));
        if (!*outcome)
            continue;
        ++confirmed;
        ASSERT_TRUE(atConfirmation.has_value());
        EXPECT_EQ(atConfirmation->text, QStringLiteral("ci 😃"));
        EXPECT_TRUE(waitForText(*target, QStringLiteral("line"), QStringLiteral("ci 😃"), 0.3))
            << textOf(*target, QStringLiteral("line")).toStdString();
    }
    EXPECT_EQ(confirmed, 12) << flow->lastFailure().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Editors, InlineReplacementDesktop, ::testing::Values(Toolkit::Qt, Toolkit::Gtk, Toolkit::Gtk4),
                         [](const auto& info) { return std::string(toolkitName(info.param)); });

} // namespace
} // namespace pictokey::testing
