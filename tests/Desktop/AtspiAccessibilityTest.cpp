// Accessibility over AT-SPI against the real Qt (6 and 5) and GTK3 editors: roles,
// UTF-16 ranges over toolkits that count differently, writes that hit the
// intended characters, time-outs on a stopped application, secure input.
#include "DesktopFixture.h"

#include "Platform/Linux/LinuxAccessibility.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <csignal>
#include <unistd.h>

namespace pictokey::testing {

namespace {

class AtspiTest : public EditorTest {
protected:
    AXElement focus(const QString& field, const QString& text)
    {
        AXElement element = target->focusField(*platform, field, text);
        EXPECT_FALSE(element.isNull()) << "no focus on " << field.toStdString();
        return element;
    }

    static std::optional<QString> string(const AXElement& e, const QString& name)
    {
        auto r = e.copyAttribute(name);
        return r.hasValue() ? r.value->toString() : std::nullopt;
    }
    static std::optional<TextRange> range(const AXElement& e, const QString& name)
    {
        auto r = e.copyAttribute(name);
        return r.hasValue() ? r.value->toRange() : std::nullopt;
    }
    static std::optional<Rect> bounds(const AXElement& e, TextRange r)
    {
        auto result = e.copyParameterizedAttribute(AX::BoundsForRange, AXValue::range(r));
        return result.hasValue() ? result.value->toRect() : std::nullopt;
    }
    std::optional<TargetApp::Field> field(const QString& name = QStringLiteral("line")) { return target->read(name); }
};

} // namespace

TEST_P(AtspiTest, RolesOfTheEditorsFieldsAndTheirWindow)
{
    struct Case {
        const char* field;
        QString role;
        QString subrole; // empty: none
    };
    const Case cases[] = {
        {"line", AX::TextFieldRole, QString()},
        {"area", AX::TextAreaRole, QString()},
        {"password", AX::TextFieldRole, AX::SecureTextFieldSubrole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        const AXElement element = focus(QString::fromLatin1(c.field), QString());
        ASSERT_FALSE(element.isNull());
        EXPECT_EQ(string(element, AX::Role), c.role);
        const auto subrole = element.copyAttribute(AX::Subrole);
        if (c.subrole.isEmpty())
            EXPECT_EQ(subrole.error, AXError::NoValue);
        else
            EXPECT_EQ(subrole.value.value_or(AXValue()).toString(), c.subrole);
    }

    const AXElement element = focus(QStringLiteral("line"), QStringLiteral("x"));
    auto window = element.copyAttribute(AX::Window);
    ASSERT_TRUE(window.hasValue());
    const AXElement windowElement = *window.value->toElement();
    EXPECT_EQ(string(windowElement, AX::Role), AX::WindowRole);
    const AXElement app = platform->accessibility().application(target->pid());
    auto focusedWindow = app.copyAttribute(AX::FocusedWindow);
    ASSERT_TRUE(focusedWindow.hasValue());
    EXPECT_EQ(focusedWindow.value->toElement(), windowElement);
    EXPECT_EQ(string(app, AX::Role), AX::ApplicationRole);
    // A window's parent is its application; the field is among the window's descendants.
    auto parent = windowElement.copyAttribute(AX::Parent);
    ASSERT_TRUE(parent.hasValue());
    EXPECT_EQ(parent.value->toElement(), app);
    auto children = windowElement.copyAttribute(AX::Children);
    ASSERT_TRUE(children.hasValue());
    EXPECT_FALSE(children.value->toElementList().value_or(QList<AXElement>()).isEmpty());
    EXPECT_EQ(element.pid().pid, target->pid());

    // The window's frame holds the field's frame.
    auto frame = [](const AXElement& e) -> std::optional<Rect> {
        auto p = e.copyAttribute(AX::Position);
        auto s = e.copyAttribute(AX::SizeAttribute);
        if (!p.hasValue() || !s.hasValue())
            return std::nullopt;
        return Rect(*p.value->toPoint(), *s.value->toSize());
    };
    const auto fieldFrame = frame(element);
    const auto windowFrame = frame(windowElement);
    ASSERT_TRUE(fieldFrame && windowFrame);
    EXPECT_GT(fieldFrame->width(), 0);
    EXPECT_TRUE(windowFrame->outset(1, 1).contains(*fieldFrame));
}

TEST_P(AtspiTest, RangesAreUtf16AndWritesHitTheIntendedCharacters)
{
    // 😄 is one code point and two UTF-16 units: GTK counts 6 characters, the program 7.
    const QString text = QStringLiteral("a😄b :x");
    const AXElement element = focus(QStringLiteral("line"), text);
    ASSERT_FALSE(element.isNull());
    EXPECT_EQ(string(element, AX::Value), text);
    auto count = element.copyAttribute(AX::NumberOfCharacters);
    ASSERT_TRUE(count.hasValue());
    EXPECT_EQ(count.value->toNumber(), 7.0);
    EXPECT_EQ(range(element, AX::SelectedTextRange), (TextRange{7, 0}));

    // Reads of ranges after the emoji.
    struct Read {
        TextRange range;
        QString expected;
    };
    const Read reads[] = {
        {{1, 2}, QStringLiteral("😄")}, {{3, 1}, QStringLiteral("b")}, {{5, 2}, QStringLiteral(":x")}, {{0, 7}, text}};
    for (const Read& r : reads) {
        auto s = element.copyParameterizedAttribute(AX::StringForRange, AXValue::range(r.range));
        ASSERT_TRUE(s.hasValue()) << r.range.location;
        EXPECT_EQ(s.value->toString(), r.expected);
    }
    EXPECT_EQ(element.copyParameterizedAttribute(AX::StringForRange, AXValue::range({5, 3})).error,
              AXError::IllegalArgument);

    // A selection made in the application reads back in UTF-16 units.
    ASSERT_TRUE(target->select(QStringLiteral("line"), 3, 7));
    EXPECT_EQ(range(element, AX::SelectedTextRange), (TextRange{3, 4}));
    EXPECT_EQ(string(element, AX::SelectedText), QStringLiteral("b :x"));

    // A selection written by the program lands on the same characters.
    ASSERT_EQ(element.setAttribute(AX::SelectedTextRange, AXValue::range({5, 2})), AXError::Success);
    ASSERT_TRUE(waitFor([&] { return field() && field()->selection == TextRange{5, 2}; }, 2.0));
    EXPECT_EQ(string(element, AX::SelectedText), QStringLiteral(":x"));

    // Replacing it: the token goes, the emoji before it stays whole, the caret follows the value.
    ASSERT_EQ(element.setAttribute(AX::SelectedText, AXValue::string(QStringLiteral("😃"))), AXError::Success);
    ASSERT_TRUE(waitFor([&] { return field() && field()->text == QStringLiteral("a😄b 😃"); }, 2.0))
        << (field() ? field()->text.toStdString() : std::string("?"));
    EXPECT_EQ(field()->selection, (TextRange{7, 0}));
    EXPECT_EQ(range(element, AX::SelectedTextRange), (TextRange{7, 0}));

    // A caret placed between the two emoji, then an insertion there.
    ASSERT_EQ(element.setAttribute(AX::SelectedTextRange, AXValue::range({3, 0})), AXError::Success);
    ASSERT_TRUE(waitFor([&] { return field() && field()->selection == TextRange{3, 0}; }, 2.0));
    ASSERT_EQ(element.setAttribute(AX::SelectedText, AXValue::string(QStringLiteral("é"))), AXError::Success);
    ASSERT_TRUE(waitFor([&] { return field() && field()->text == QStringLiteral("a😄éb 😃"); }, 2.0));
    EXPECT_EQ(field()->selection, (TextRange{4, 0}));

    // The emoji's rectangle lies between its neighbours'.
    const auto before = bounds(element, {0, 1});
    const auto emoji = bounds(element, {1, 2});
    const auto after = bounds(element, {3, 1});
    ASSERT_TRUE(before && emoji && after);
    EXPECT_GT(emoji->width(), 0);
    EXPECT_GE(emoji->minX(), before->minX());
    EXPECT_LE(emoji->maxX(), after->maxX());
    EXPECT_LT(before->minX(), after->minX());
}

TEST_P(AtspiTest, CaretBoundsAreAZeroWidthRectangleAtTheCaret)
{
    const AXElement element = focus(QStringLiteral("line"), QStringLiteral("abc"));
    ASSERT_FALSE(element.isNull());
    const auto lastCharacter = bounds(element, {2, 1});
    const auto atEnd = bounds(element, {3, 0}); // Qt answers nothing there by itself
    const auto inside = bounds(element, {1, 0});
    ASSERT_TRUE(lastCharacter && atEnd && inside);
    EXPECT_EQ(atEnd->width(), 0);
    EXPECT_GT(atEnd->height(), 0);
    EXPECT_NEAR(atEnd->minX(), lastCharacter->maxX(), 2.0);
    EXPECT_LT(inside->minX(), atEnd->minX());

    // An empty field still places a caret: at its left edge, inside its frame.
    ASSERT_TRUE(target->setText(QStringLiteral("line"), QString()));
    ASSERT_TRUE(waitFor([&] { return string(element, AX::Value) == QString(); }, 2.0));
    const auto empty = bounds(element, {0, 0});
    ASSERT_TRUE(empty);
    EXPECT_GT(empty->height(), 0);
}

TEST_P(AtspiTest, AStoppedApplicationAnswersCannotCompleteWithinItsTimeOut)
{
    const AXElement element = focus(QStringLiteral("line"), QStringLiteral("hello"));
    ASSERT_FALSE(element.isNull());
    constexpr double timeout = 0.3;
    ASSERT_EQ(element.setMessagingTimeout(timeout), AXError::Success);
    ASSERT_EQ(::kill(target->pid(), SIGSTOP), 0);
    struct Call {
        const char* name;
        std::function<AXError()> run;
    };
    const Call calls[] = {
        {"value", [&] { return element.copyAttribute(AX::Value).error; }},
        {"selection", [&] { return element.copyAttribute(AX::SelectedTextRange).error; }},
        {"bounds",
         [&] {
             return element.copyParameterizedAttribute(AX::BoundsForRange, AXValue::range({1, 1})).error;
         }},
        {"write",
         [&] {
             return element.setAttribute(AX::SelectedTextRange, AXValue::range({0, 0}));
         }},
        {"focused", [&] { return element.copyAttribute(AX::Focused).error; }},
    };
    for (const Call& call : calls) {
        QElapsedTimer timer;
        timer.start();
        const AXError error = call.run();
        const double elapsed = static_cast<double>(timer.elapsed()) / 1000.0;
        EXPECT_EQ(error, AXError::CannotComplete) << call.name;
        EXPECT_LE(elapsed, timeout + 0.1) << call.name;
    }
    // The application element under the same time-out.
    AXElement app = platform->accessibility().application(target->pid());
    app.setMessagingTimeout(timeout);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(app.copyAttribute(AX::FocusedUIElement).error, AXError::CannotComplete);
    EXPECT_LE(timer.elapsed() / 1000.0, timeout + 0.1);

    ::kill(target->pid(), SIGCONT);
    EXPECT_TRUE(waitFor([&] { return string(element, AX::Value) == QStringLiteral("hello"); }, 3.0));
}

// A key the program takes is grabbed from another client, and the toolkit reports
// its focused widget unfocused until the grab ends: the focus has not moved.
TEST_P(AtspiTest, AnotherClientsKeyboardGrabLeavesTheFocusWhereItWas)
{
    const AXElement area = focus(QStringLiteral("area"), QStringLiteral("ci :smi"));
    ASSERT_FALSE(area.isNull());
    const AXElement app = platform->accessibility().application(target->pid());
    const auto focusedNow = [&] {
        const auto read = app.copyAttribute(AX::FocusedUIElement);
        return read.hasValue() ? read.value->toElement() : std::nullopt;
    };
    ASSERT_EQ(focusedNow(), area);

    XKeyboard other;
    ASSERT_TRUE(other.grab());
    // Qt and GTK both report their field unfocused while another client holds the keyboard.
    ASSERT_TRUE(waitFor([&] { return area.copyAttribute(AX::Focused).value == AXValue::boolean(false); }, 1.0));
    EXPECT_EQ(focusedNow(), area);
    other.ungrab();
    EXPECT_TRUE(waitFor([&] { return area.copyAttribute(AX::Focused).value == AXValue::boolean(true); }, 2.0));
    EXPECT_EQ(focusedNow(), area);
}

TEST_P(AtspiTest, SecureInputIsOnInAPasswordFieldAndItsTextIsNotRead)
{
    auto* accessibility = dynamic_cast<LinuxAccessibility*>(&platform->accessibility());
    ASSERT_NE(accessibility, nullptr);
    const AXElement password = focus(QStringLiteral("password"), QStringLiteral("hunter2"));
    ASSERT_FALSE(password.isNull());
    EXPECT_TRUE(waitFor([&] { return platform->inputSources().isSecureEventInputEnabled(); }, 3.0));
    EXPECT_EQ(password.copyAttribute(AX::Value).error, AXError::NoValue);
    EXPECT_EQ(password.copyAttribute(AX::SelectedText).error, AXError::NoValue);

    focus(QStringLiteral("line"), QStringLiteral("plain"));
    EXPECT_TRUE(waitFor([&] { return !platform->inputSources().isSecureEventInputEnabled(); }, 3.0));
}

TEST_P(AtspiTest, ElementsOfAGoneApplicationAreInvalid)
{
    const AXElement element = focus(QStringLiteral("line"), QStringLiteral("bye"));
    ASSERT_FALSE(element.isNull());
    const int32_t pid = target->pid();
    target.reset(); // quits
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(waitFor([&] { return element.copyAttribute(AX::Value).error == AXError::InvalidUIElement; }, 3.0));
    EXPECT_EQ(platform->accessibility().application(pid).copyAttribute(AX::FocusedUIElement).error,
              AXError::CannotComplete);
}

#if defined(PICTOKEY_QT5_EDITOR)
INSTANTIATE_TEST_SUITE_P(Editors, AtspiTest, ::testing::Values(Toolkit::Qt, Toolkit::Gtk, Toolkit::Qt5),
                         toolkitParamName);
#else
INSTANTIATE_TEST_SUITE_P(Editors, AtspiTest, ::testing::Values(Toolkit::Qt, Toolkit::Gtk), toolkitParamName);
#endif

// GTK 4.8's password entry hands out its plain text over AT-SPI: the backend knows it as a password
// field and reads none of it.
class Gtk4PasswordEntry : public DesktopTest<> { };

TEST_F(Gtk4PasswordEntry, IsAPasswordFieldWhoseTextIsNotRead)
{
    QString why;
    auto target = TargetApp::start(Toolkit::Gtk4, &why);
    ASSERT_TRUE(target) << why.toStdString();
    const AXElement password = target->focusField(*platform, QStringLiteral("password"), QStringLiteral("hunter2"));
    ASSERT_FALSE(password.isNull());
    const auto subrole = password.copyAttribute(AX::Subrole);
    ASSERT_TRUE(subrole.hasValue());
    EXPECT_EQ(subrole.value->toString(), AX::SecureTextFieldSubrole);
    EXPECT_TRUE(waitFor([&] { return platform->inputSources().isSecureEventInputEnabled(); }, 3.0));
    EXPECT_EQ(password.copyAttribute(AX::Value).error, AXError::NoValue);
    EXPECT_EQ(password.copyAttribute(AX::SelectedText).error, AXError::NoValue);
    EXPECT_EQ(password.copyParameterizedAttribute(AX::StringForRange, AXValue::range({0, 3})).error, AXError::NoValue);
}

// An application that applies the token's deletion and then answers nothing for a while: the write is not
// confirmed, and the token is given back rather than lost.
class AtspiSlowWrite : public AtspiTest { };

TEST_P(AtspiSlowWrite, ADeletionThatCannotBeReadBackPutsTheTokenBack)
{
    const AXElement element = focus(QStringLiteral("line"), QStringLiteral("ab :smi"));
    ASSERT_FALSE(element.isNull());
    ASSERT_EQ(element.setAttribute(AX::SelectedTextRange, AXValue::range({3, 4})), AXError::Success);
    ASSERT_TRUE(waitFor([&] { return field() && field()->selection == TextRange{3, 4}; }, 2.0));
    ASSERT_EQ(element.setMessagingTimeout(0.15), AXError::Success);
    ASSERT_TRUE(target->stallAfterNextChange(QStringLiteral("line"), 900));

    EXPECT_NE(element.setAttribute(AX::SelectedText, AXValue::string(QStringLiteral("😃"))), AXError::Success);
    // Once the editor answers again it holds the token, once, and no value.
    ASSERT_TRUE(waitFor([&] { return field() && field()->text == QStringLiteral("ab :smi"); }, 5.0))
        << (field() ? field()->text.toStdString() : std::string("?"));
}

// The answer to a command the test gave up on still comes, later: it is not the answer to the next one
// (taken so, every later read showed the field one command behind, as if a replacement never arrived).
TEST_P(AtspiSlowWrite, AnAnswerGivenUpOnIsNotTakenForTheNextCommands)
{
    ASSERT_TRUE(target->stallAfterNextChange(QStringLiteral("line"), 900));
    ASSERT_TRUE(target->setText(QStringLiteral("line"), QStringLiteral("before")));
    EXPECT_FALSE(target->read(QStringLiteral("line"), 0.2).has_value());
    ASSERT_TRUE(target->setText(QStringLiteral("line"), QStringLiteral("after")));
    const auto field = target->read(QStringLiteral("line"));
    ASSERT_TRUE(field.has_value());
    EXPECT_EQ(field->text, QStringLiteral("after"));
}

INSTANTIATE_TEST_SUITE_P(Editors, AtspiSlowWrite, ::testing::Values(Toolkit::Qt), toolkitParamName);

// Read passes: each value of an element is asked of its application once per pass,
// a write reads afresh, and nothing is kept beyond the pass.
class AtspiReadPass : public AtspiTest {
protected:
    // The reads a validation pass and a commit make of the focused field, in their order.
    QList<AXElement::CopyResult> passReads(const AXElement& field)
    {
        const AXElement app = platform->accessibility().application(target->pid());
        return {
            app.copyAttribute(AX::FocusedUIElement),
            field.copyAttribute(AX::Subrole),
            field.copyAttribute(AX::SelectedTextRange),
            field.copyParameterizedAttribute(AX::StringForRange, AXValue::range({0, 7})),
            field.copyAttribute(AX::MarkedRange),
            field.copyAttribute(AX::MarkedTextMarkerRange),
            field.copyAttribute(AX::Value),
            field.copyAttribute(AX::Role),
            field.copyAttribute(AX::Position),
            field.copyAttribute(AX::SizeAttribute),
            field.copyAttribute(AX::SelectedText),
        };
    }
    static uint64_t calls() { return LinuxAccessibility::callCount(); }
};

namespace {

bool sameReads(const QList<AXElement::CopyResult>& a, const QList<AXElement::CopyResult>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].error != b[i].error || a[i].value != b[i].value)
            return false;
    }
    return true;
}

} // namespace

TEST_P(AtspiReadPass, APassAsksEachValueOnceAndAnswersAsWithoutOne)
{
    const AXElement field = focus(QStringLiteral("line"), QStringLiteral("ci :smi"));
    ASSERT_FALSE(field.isNull());

    uint64_t start = calls();
    const auto unkept = passReads(field);
    const uint64_t withoutPass = calls() - start;
    ASSERT_TRUE(unkept[6].hasValue());
    EXPECT_EQ(unkept[6].value->toString(), QStringLiteral("ci :smi"));

    QList<AXElement::CopyResult> first, second;
    uint64_t firstCalls = 0, secondCalls = 0, compositionCalls = 0;
    {
        const AXReadPass pass(platform->accessibility());
        start = calls();
        first = passReads(field);
        firstCalls = calls() - start;
        start = calls();
        second = passReads(field);
        secondCalls = calls() - start;
        // Composition never shows over AT-SPI: an element the pass has read is not asked about it.
        start = calls();
        EXPECT_EQ(field.copyAttribute(AX::MarkedRange).error, AXError::AttributeUnsupported);
        compositionCalls = calls() - start;
    }
    EXPECT_TRUE(sameReads(first, unkept));
    EXPECT_TRUE(sameReads(second, unkept));
    EXPECT_EQ(secondCalls, 0u);
    EXPECT_EQ(compositionCalls, 0u);
    EXPECT_LT(firstCalls * 2, withoutPass) << firstCalls << " in a pass, " << withoutPass << " without";

    // Nothing is kept once the pass ended: each read asks again.
    for (const QString& name : {AX::Value, AX::SelectedTextRange, AX::Role}) {
        start = calls();
        field.copyAttribute(name);
        EXPECT_GT(calls() - start, 0u) << name.toStdString();
    }
}

TEST_P(AtspiReadPass, AWriteIsReadBackFreshAndAPassKeepsNothingForTheNext)
{
    const AXElement line = focus(QStringLiteral("line"), QStringLiteral("ci :smi"));
    ASSERT_FALSE(line.isNull());
    {
        const AXReadPass pass(platform->accessibility());
        EXPECT_EQ(string(line, AX::Value), QStringLiteral("ci :smi"));
        EXPECT_EQ(range(line, AX::SelectedTextRange), (TextRange{7, 0}));
        ASSERT_EQ(line.setAttribute(AX::SelectedTextRange, AXValue::range({3, 4})), AXError::Success);
        EXPECT_EQ(range(line, AX::SelectedTextRange), (TextRange{3, 4}));
        EXPECT_EQ(string(line, AX::SelectedText), QStringLiteral(":smi"));
        ASSERT_EQ(line.setAttribute(AX::SelectedText, AXValue::string(QStringLiteral("😃"))), AXError::Success);
        EXPECT_EQ(string(line, AX::Value), QStringLiteral("ci 😃"));
        EXPECT_EQ(range(line, AX::SelectedTextRange), (TextRange{5, 0}));
    }

    // The application changes the field by itself between two passes.
    {
        const AXReadPass pass(platform->accessibility());
        EXPECT_EQ(string(line, AX::Value), QStringLiteral("ci 😃"));
    }
    ASSERT_TRUE(target->setText(QStringLiteral("line"), QStringLiteral("ci :wave")));
    ASSERT_TRUE(waitFor([&] { return field() && field()->text == QStringLiteral("ci :wave"); }, 2.0));
    const AXReadPass pass(platform->accessibility());
    EXPECT_EQ(string(line, AX::Value), QStringLiteral("ci :wave"));
}

INSTANTIATE_TEST_SUITE_P(Editors, AtspiReadPass, ::testing::Values(Toolkit::Qt, Toolkit::Gtk, Toolkit::Gtk4),
                         toolkitParamName);

// A stopped application on the bus while no window names the active one: the look for the application
// with an active window waits for it once, then passes it by, so that the main thread of the program
// (which looks on every health check) is not held for a time-out each time.
class AtspiSilentApplication : public DesktopTest<> { };

TEST_F(AtspiSilentApplication, TheLookForTheActiveApplicationWaitsForAStoppedOneOnlyOnce)
{
    QString why;
    auto target = TargetApp::start(Toolkit::Qt, &why);
    ASSERT_TRUE(target) << why.toStdString();
    constexpr double timeout = 1.0;
    LinuxAccessibility::Options options;
    options.activeWindowPid = [] { return 0; };
    options.defaultTimeout = timeout;
    const auto accessibility = LinuxAccessibility::create(options, &why);
    ASSERT_TRUE(accessibility) << why.toStdString();
    ASSERT_EQ(::kill(target->pid(), SIGSTOP), 0);
    const auto look = [&] {
        QElapsedTimer timer;
        timer.start();
        accessibility->systemWide().copyAttribute(AX::FocusedUIElement);
        return double(timer.elapsed()) / 1000.0;
    };
    EXPECT_GE(look(), timeout - 0.1) << "the stopped application was not asked";
    EXPECT_LT(look(), timeout / 2) << "the stopped application was waited for again";
    ::kill(target->pid(), SIGCONT);
}

class AtspiOwnProcess : public DesktopTest<> { };

// The program's own process is never messaged: the answer comes at once.
TEST_F(AtspiOwnProcess, OwnApplicationAnswersCannotCompleteAtOnce)
{
    AXElement self = platform->accessibility().application(int32_t(::getpid()));
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(self.copyAttribute(AX::FocusedUIElement).error, AXError::CannotComplete);
    EXPECT_EQ(self.copyAttribute(AX::Windows).error, AXError::CannotComplete);
    EXPECT_LT(timer.elapsed(), 50);
    EXPECT_TRUE(platform->accessibility().isProcessTrusted(false));
}

} // namespace pictokey::testing
