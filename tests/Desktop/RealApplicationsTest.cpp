// What applications do that our first targets did not, against editors built
// with their toolkits: fetching a paste while the program reads their field,
// GTK 4's window-relative positions and unanswered selections, editing calls
// that report success and change nothing, multi-line entries, Qt 5 on the bus.
// The program's own reads are made at the moments they happen in use.
#include "App/Inline/SystemInlineReplacementHost.h"
#include "DesktopFixture.h"
#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"
#include "Platform/Linux/X11/XConnection.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

namespace pictokey::testing {
namespace {

// The longest one accessibility read may take. While the target fetches a
// paste it blocks its own loop (a Qt editor for 27 to 56 ms here, however fast
// the clipboard answers), so a read then may wait that long; a read waiting on
// a clipboard that waits on it takes the whole time-out (a second or more).
constexpr qint64 readLimitMs = 50;
constexpr qint64 readDuringPasteLimitMs = 100;

// Times one read of the field's value.
struct TimedRead {
    qint64 ms = 0;
    std::optional<QString> value;
};
TimedRead readValue(const AXElement& element)
{
    QElapsedTimer timer;
    timer.start();
    auto result = element.copyAttribute(AX::Value);
    return {timer.elapsed(), result.hasValue() ? result.value->toString() : std::nullopt};
}

std::optional<Rect> frameOf(const AXElement& element)
{
    auto frame = element.copyAttribute(AX::Frame);
    return frame.hasValue() ? frame.value->toRect() : std::nullopt;
}

QString textOf(TargetApp& target, const QString& field)
{
    const auto shown = target.read(field);
    return shown ? shown->text : QString();
}

bool waitForText(TargetApp& target, const QString& field, const QString& expected)
{
    return waitFor([&] { return textOf(target, field) == expected; }, 3.0);
}

bool waitForCaret(TargetApp& target, const QString& field, int64_t caret)
{
    return waitFor(
        [&] {
            const auto shown = target.read(field);
            return shown && shown->caret == caret;
        },
        3.0);
}

// The accessibility origin is the root window's origin on this one-screen desktop.
void expectSameFrame(const Rect& accessibility, const Rect& layout)
{
    EXPECT_NEAR(accessibility.minX(), layout.minX(), 2.0);
    EXPECT_NEAR(accessibility.minY(), layout.minY(), 2.0);
    EXPECT_NEAR(accessibility.width(), layout.width(), 2.0);
    EXPECT_NEAR(accessibility.height(), layout.height(), 2.0);
}

class PasteWhileReading : public EditorTest { };

// The program reads the field over AT-SPI between the paste key and the
// target's fetch of the clipboard, and right after it gives the clipboard back
// (Qt fetches again after every change). Whoever serves the clipboard must not
// wait on those reads: no read stalls, the paste arrives, the clipboard comes back.
TEST_P(PasteWhileReading, NoReadWaitsOnTheClipboardAndThePasteArrives)
{
    AXElement element = target->focusField(*platform, QStringLiteral("line"), QStringLiteral("ci :smi"));
    ASSERT_FALSE(element.isNull());
    ASSERT_TRUE(waitForCaret(*target, QStringLiteral("line"), 7));
    Pasteboard& pasteboard = platform->pasteboard();
    ASSERT_TRUE(pasteboard.writeItems({PasteboardItem{{PasteboardType::String, QByteArray("user text")}}}));
    const auto userItems = pasteboard.readAllItems();
    ASSERT_TRUE(userItems.has_value());

    ASSERT_EQ(element.setAttribute(AX::SelectedTextRange, AXValue::range({3, 4})), AXError::Success);
    ASSERT_TRUE(pasteboard.writeItems({PasteboardItem{{PasteboardType::String, QStringLiteral("😃").toUtf8()}}}));
    XKeyboard keyboard;
    ASSERT_TRUE(keyboard.ok());
    keyboard.pressKey(KeyCode::V, EventFlag::Command);

    // Reads in a tight loop, the event loop never running in between: the
    // paste can only be served off the main thread.
    qint64 slowest = 0;
    bool arrived = false;
    QElapsedTimer overall;
    overall.start();
    while (!arrived && overall.elapsed() < 3000) {
        const TimedRead read = readValue(element);
        slowest = std::max(slowest, read.ms);
        arrived = read.value == QStringLiteral("ci 😃");
        QThread::msleep(2);
    }
    EXPECT_TRUE(arrived);
    EXPECT_LT(slowest, readDuringPasteLimitMs);

    ASSERT_TRUE(pasteboard.writeItems(*userItems));
    slowest = 0;
    for (int i = 0; i < 40; ++i) {
        const TimedRead read = readValue(element);
        slowest = std::max(slowest, read.ms);
        EXPECT_EQ(read.value, QStringLiteral("ci 😃"));
        QThread::msleep(5);
    }
    EXPECT_LT(slowest, readLimitMs);
    EXPECT_EQ(pasteboard.readAllItems(), userItems);
    EXPECT_EQ(textOf(*target, QStringLiteral("line")), QStringLiteral("ci 😃"));
}

INSTANTIATE_TEST_SUITE_P(Editors, PasteWhileReading, ::testing::Values(Toolkit::Qt, Toolkit::Gtk), toolkitParamName);

class Gtk4Editor : public DesktopTest<> {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped())
            return;
        QString why;
        target = TargetApp::start(Toolkit::Gtk4, &why);
        ASSERT_TRUE(target) << why.toStdString();
    }
    std::unique_ptr<TargetApp> target;
};

// GTK 4 answers positions relative to its window whatever is asked: the
// backend places them on the screen with the window's X geometry.
TEST_F(Gtk4Editor, FramesAndTheTextViewCaretLieWhereTheEditorLaysThemOut)
{
    for (const char* name : {"line", "area"}) {
        SCOPED_TRACE(name);
        const QString field = QString::fromLatin1(name);
        AXElement element = target->focusField(*platform, field, QStringLiteral("hello"));
        ASSERT_FALSE(element.isNull());
        const auto frame = frameOf(element);
        const auto layout = target->where(field, 5);
        ASSERT_TRUE(frame && layout);
        expectSameFrame(*frame, layout->frame);
        if (field != QLatin1String("area"))
            continue;
        auto caret = element.copyParameterizedAttribute(AX::BoundsForRange, AXValue::range({5, 0}));
        ASSERT_TRUE(caret.hasValue());
        EXPECT_EQ(caret.value->toRect()->width(), 0);
        EXPECT_NEAR(caret.value->toRect()->minX(), layout->characterX, 3.0);
        EXPECT_TRUE(frame->contains(*caret.value->toRect()));
    }
}

// A GTK 4 entry has no character rectangles at all: the answer is "unsupported"
// at once, never the frozen application's -25204 after a time-out. Its point
// question is never answered either, so it is not asked.
TEST_F(Gtk4Editor, AnEntryWithoutCharacterRectanglesSaysSoAtOnce)
{
    AXElement element = target->focusField(*platform, QStringLiteral("line"), QStringLiteral("hello"));
    ASSERT_FALSE(element.isNull());
    struct Ask {
        const char* name;
        QString attribute;
        AXValue parameter;
        AXError expected;
    };
    const Ask asks[] = {
        {"character", AX::BoundsForRange, AXValue::range({1, 1}), AXError::AttributeUnsupported},
        {"caret", AX::BoundsForRange, AXValue::range({5, 0}), AXError::AttributeUnsupported},
        {"word", AX::BoundsForRange, AXValue::range({0, 5}), AXError::AttributeUnsupported},
        {"point", AX::RangeForPosition, AXValue::point({20, 20}), AXError::ParameterizedAttributeUnsupported},
    };
    for (const Ask& ask : asks) {
        QElapsedTimer timer;
        timer.start();
        const auto answer = element.copyParameterizedAttribute(ask.attribute, ask.parameter);
        EXPECT_EQ(answer.error, ask.expected) << ask.name;
        EXPECT_LT(timer.elapsed(), 500) << ask.name;
    }
    // An empty entry still places a caret: its left edge, on the field.
    ASSERT_TRUE(target->setText(QStringLiteral("line"), QString()));
    ASSERT_TRUE(waitFor([&] { return readValue(element).value == QString(); }, 2.0));
    auto empty = element.copyParameterizedAttribute(AX::BoundsForRange, AXValue::range({0, 0}));
    ASSERT_TRUE(empty.hasValue());
    const auto frame = frameOf(element);
    ASSERT_TRUE(frame);
    EXPECT_NEAR(empty.value->toRect()->minX(), frame->minX(), 1.0);
}

// The text view applies an added selection but never answers it, and refuses
// to change a selection where there is none: the token is still selected and
// replaced without the 2 s time-out, and success is what the editor shows.
TEST_F(Gtk4Editor, TheTokenIsSelectedAndReplacedWithoutWaitingForTheTimeOut)
{
    for (const char* name : {"area", "line"}) {
        SCOPED_TRACE(name);
        const QString field = QString::fromLatin1(name);
        AXElement element = target->focusField(*platform, field, QStringLiteral("hi :smile"));
        ASSERT_FALSE(element.isNull());
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(element.setAttribute(AX::SelectedTextRange, AXValue::range({3, 6})), AXError::Success);
        EXPECT_LT(timer.elapsed(), 600);
        const auto shown = target->read(field);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->selection, (TextRange{3, 6}));

        timer.restart();
        EXPECT_EQ(element.setAttribute(AX::SelectedText, AXValue::string(QStringLiteral("😀"))), AXError::Success);
        EXPECT_LT(timer.elapsed(), 600);
        EXPECT_TRUE(waitForText(*target, field, QStringLiteral("hi 😀")));
        EXPECT_TRUE(waitForCaret(*target, field, 5));
    }
}

// The Qt editor's "stubborn" field answers every accessible edit with success
// and changes nothing.
class EditsThatChangeNothing : public DesktopTest<> {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped())
            return;
        QString why;
        target = TargetApp::start(Toolkit::Qt, &why);
        ASSERT_TRUE(target) << why.toStdString();
        element = target->focusField(*platform, field, QStringLiteral("ci :smi"));
        ASSERT_FALSE(element.isNull());
        ASSERT_TRUE(waitForCaret(*target, field, 7));
    }
    const QString field = QStringLiteral("stubborn");
    std::unique_ptr<TargetApp> target;
    AXElement element;
};

TEST_F(EditsThatChangeNothing, AWriteThatDoesNotShowFailsAndLeavesTheCaret)
{
    ASSERT_EQ(element.setAttribute(AX::SelectedTextRange, AXValue::range({3, 4})), AXError::Success);
    EXPECT_EQ(element.setAttribute(AX::SelectedText, AXValue::string(QStringLiteral("😃"))), AXError::Failure);
    auto shown = target->read(field);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text, QStringLiteral("ci :smi"));
    EXPECT_EQ(shown->selection, (TextRange{3, 4}));

    EXPECT_EQ(element.setAttribute(AX::Value, AXValue::string(QStringLiteral("other"))), AXError::Failure);
    shown = target->read(field);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text, QStringLiteral("ci :smi"));
}

// The same field places none of its characters (0,0,0,0, like a field not
// laid out yet): no caret is made up from its left edge while it has text.
TEST_F(EditsThatChangeNothing, UnplacedCharactersGiveNoCaretUnlessTheFieldIsEmpty)
{
    for (const TextRange range : {TextRange{7, 0}, TextRange{3, 0}}) {
        const auto caret = element.copyParameterizedAttribute(AX::BoundsForRange, AXValue::range(range));
        EXPECT_EQ(caret.error, AXError::NoValue) << "at " << range.location;
    }
    ASSERT_TRUE(target->setText(field, QString()));
    ASSERT_TRUE(waitFor([&] { return readValue(element).value == QString(); }, 2.0));
    const auto empty = element.copyParameterizedAttribute(AX::BoundsForRange, AXValue::range({0, 0}));
    ASSERT_TRUE(empty.hasValue());
    const auto frame = frameOf(element);
    ASSERT_TRUE(frame);
    EXPECT_NEAR(empty.value->toRect()->minX(), frame->minX(), 1.0);
}

TEST_F(EditsThatChangeNothing, ThePasteRouteStillReplacesTheToken)
{
    QtMainQueue queue{Clock::system()};
    auto host = std::make_shared<SystemInlineReplacementHost>(platform, queue);
    InlineReplacementFlow<SystemInlineReplacementHost> flow(host);
    std::optional<bool> outcome;
    ASSERT_TRUE(flow.replace(
        QStringLiteral(":smi"), {3, 4}, QStringLiteral("😃"), target->pid(), false, [] { return true; },
        [&](bool ok) { outcome = ok; }));
    waitFor([&] { return outcome.has_value(); }, 10.0);
    ASSERT_EQ(outcome, true) << flow.lastFailure().toStdString();
    EXPECT_EQ(flow.lastSteps(), QStringLiteral("paste"));
    EXPECT_EQ(textOf(*target, field), QStringLiteral("ci 😃"));
}

// A text view that calls itself an entry (role ENTRY with the MULTI_LINE state).
TEST(MultiLineEntry, ReadsAsATextArea)
{
    QString why;
    auto platform = desktopPlatform(&why);
    if (!platform)
        GTEST_SKIP() << "no desktop: " << why.toStdString();
    auto target = TargetApp::start(Toolkit::Gtk, &why);
    ASSERT_TRUE(target) << why.toStdString();
    AXElement element = target->focusField(*platform, QStringLiteral("note"), QStringLiteral("two\nlines"));
    ASSERT_FALSE(element.isNull());
    auto role = element.copyAttribute(AX::Role);
    ASSERT_TRUE(role.hasValue());
    EXPECT_EQ(role.value->toString(), AX::TextAreaRole);
}

// Qt 5 finds the accessibility bus through the root window's AT_SPI_BUS
// property, which a server reset wipes: the desktop's set-up clients all come
// and go before the tests start, so the server must not reset when they leave.
TEST(Qt5Editor, RegistersOnTheBusAndItsFieldReadsBack)
{
    QString why;
    auto platform = desktopPlatform(&why);
    if (!platform)
        GTEST_SKIP() << "no desktop: " << why.toStdString();
    auto x = XConnection::open();
    ASSERT_TRUE(x);
    EXPECT_TRUE(x->windowProperty(x->rootWindow(), x->atom("AT_SPI_BUS"), x->atom("STRING"), 8).has_value())
        << "no accessibility bus address on the root window";
#if !defined(PICTOKEY_QT5_EDITOR)
    GTEST_SKIP() << "Qt 5 development packages are not installed: only the bus address was checked";
#endif
    auto target = TargetApp::start(Toolkit::Qt5, &why);
    ASSERT_TRUE(target) << why.toStdString();
    AXElement element = target->focusField(*platform, QStringLiteral("line"), QStringLiteral("hello world"));
    ASSERT_FALSE(element.isNull());
    auto role = element.copyAttribute(AX::Role);
    ASSERT_TRUE(role.hasValue());
    EXPECT_EQ(role.value->toString(), AX::TextFieldRole);
    auto selection = element.copyAttribute(AX::SelectedTextRange);
    ASSERT_TRUE(selection.hasValue());
    EXPECT_EQ(selection.value->toRange(), (TextRange{11, 0}));
    auto word = element.copyParameterizedAttribute(AX::StringForRange, AXValue::range({6, 5}));
    ASSERT_TRUE(word.hasValue());
    EXPECT_EQ(word.value->toString(), QStringLiteral("world"));
    const auto frame = frameOf(element);
    const auto layout = target->where(QStringLiteral("line"), 11);
    ASSERT_TRUE(frame && layout);
    expectSameFrame(*frame, layout->frame);
    auto caret = element.copyParameterizedAttribute(AX::BoundsForRange, AXValue::range({11, 0}));
    ASSERT_TRUE(caret.hasValue());
    EXPECT_NEAR(caret.value->toRect()->minX(), layout->characterX, 3.0);
}

} // namespace
} // namespace pictokey::testing
