#include "Platform/Sim/SimTestFixture.h"

#include <chrono>

namespace pictokey::testing {
namespace {

class SimAccessibilityTest : public ::testing::Test {
protected:
    SimAccessibilityTest() { editor = world.sim.openTextEditor(QStringLiteral("hi :smile")); }

    AXElement fieldHandle()
    {
        AXElement app = ax().application(editor.app->pid());
        auto focused = app.copyAttribute(AX::FocusedUIElement);
        return focused.hasValue() ? focused.value->toElement().value_or(AXElement()) : AXElement();
    }
    Accessibility& ax() { return world.platform->accessibility(); }

    SimWorld world;
    SimDesktop::Editor editor;
};

// A slow answer never makes the test wait: the virtual clock pays for it.
TEST_F(SimAccessibilityTest, LatencyIsSpentOnTheVirtualClockAndBeyondTheTimeOutAnswersCannotComplete)
{
    struct Case {
        const char* name;
        double latency;
        double handleTimeout;  // 0: the process default
        double processTimeout; // set through the system-wide element; 0: the system default (6 s)
        AXError expected;
        double advance;
    };
    const Case cases[] = {
        {"beyond the handle's time-out", 0.2, 0.05, 0, AXError::CannotComplete, 0.05},
        {"within the handle's time-out", 0.03, 0.05, 0, AXError::Success, 0.03},
        {"beyond the process default", 0.2, 0, 0.025, AXError::CannotComplete, 0.025},
        {"the handle's time-out wins over the process default", 0.2, 0.5, 0.025, AXError::Success, 0.2},
        {"within the system default", 5.0, 0, 0, AXError::Success, 5.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        editor.field->faults.latency[AX::Value] = c.latency;
        ax().systemWide().setMessagingTimeout(c.processTimeout);
        AXElement field = fieldHandle();
        ASSERT_FALSE(field.isNull());
        field.setMessagingTimeout(c.handleTimeout);

        const double before = world.clock.uptime();
        const auto wallStart = std::chrono::steady_clock::now();
        const auto result = field.copyAttribute(AX::Value);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

        EXPECT_EQ(result.error, c.expected);
        EXPECT_EQ(result.value.has_value(), c.expected == AXError::Success);
        EXPECT_NEAR(world.clock.uptime() - before, c.advance, 1e-9);
        EXPECT_LT(wall, 0.05) << "the call waited on the wall clock";
    }
}

TEST_F(SimAccessibilityTest, CopiesOfAHandleShareItsTimeOutAndEqualHandlesDenoteTheSameElement)
{
    editor.field->faults.latency[AX::Value] = 0.2;
    AXElement field = fieldHandle();
    AXElement copy = field; // NOLINT(performance-unnecessary-copy-initialization): the copy is what is tested
    copy.setMessagingTimeout(0.05);
    EXPECT_EQ(field.copyAttribute(AX::Value).error, AXError::CannotComplete);

    // A second read gives another handle to the same element, with the default time-out.
    AXElement again = fieldHandle();
    EXPECT_EQ(again, field);
    EXPECT_EQ(std::hash<AXElement>()(again), std::hash<AXElement>()(field));
    EXPECT_EQ(again.copyAttribute(AX::Value).error, AXError::Success);

    auto other = editor.window->addTextField(Rect(220, 240, 600, 24), QStringLiteral("other"));
    EXPECT_NE(world.sim.handleFor(other), field);
    EXPECT_EQ(ax().application(editor.app->pid()), ax().application(editor.app->pid()));
    EXPECT_NE(ax().application(editor.app->pid()), field);
}

TEST_F(SimAccessibilityTest, VanishedElementsAndApplicationsAnswerTheirErrors)
{
    AXElement field = fieldHandle();
    AXElement app = ax().application(editor.app->pid());
    editor.field->remove();
    EXPECT_EQ(field.copyAttribute(AX::Value).error, AXError::InvalidUIElement);
    EXPECT_EQ(app.copyAttribute(AX::FocusedUIElement).error, AXError::NoValue);

    AXElement window = world.sim.handleFor(editor.window);
    world.sim.quitApplication(editor.app->pid());
    EXPECT_EQ(app.copyAttribute(AX::Role).error, AXError::CannotComplete);
    EXPECT_EQ(window.copyAttribute(AX::Role).error, AXError::InvalidUIElement);
    EXPECT_EQ(ax().application(99999).copyAttribute(AX::Role).error, AXError::CannotComplete);
    EXPECT_EQ(AXElement().copyAttribute(AX::Role).error, AXError::Failure);
}

TEST_F(SimAccessibilityTest, InjectedFaultsShapeTheAnswers)
{
    AXElement field = fieldHandle();
    SimAXFaults& f = editor.field->faults;

    f.readErrors[AX::SelectedTextRange] = AXError::NoValue;
    EXPECT_EQ(field.copyAttribute(AX::SelectedTextRange).error, AXError::NoValue);

    f.overrides[AX::BoundsForRange] = AXValue::rect(Rect(0, 0, 3, 250));
    auto bounds = field.copyParameterizedAttribute(AX::BoundsForRange, AXValue::range({0, 1}));
    EXPECT_EQ(bounds.value->toRect(), Rect(0, 0, 3, 250));

    f.unsettable.insert(AX::SelectedText);
    EXPECT_FALSE(field.isAttributeSettable(AX::SelectedText).settable);
    EXPECT_EQ(field.setAttribute(AX::SelectedText, AXValue::string(QStringLiteral("x"))),
              AXError::AttributeUnsupported);
    EXPECT_EQ(editor.field->text(), QStringLiteral("hi :smile"));

    f.ignoredWrites.insert(AX::SelectedTextRange);
    EXPECT_EQ(field.setAttribute(AX::SelectedTextRange, AXValue::range({3, 6})), AXError::Success);
    EXPECT_EQ(editor.field->selection(), (TextRange{9, 0}));

    f.stringForRangeShortBy = 1;
    auto text = field.copyParameterizedAttribute(AX::StringForRange, AXValue::range({3, 6}));
    EXPECT_EQ(text.value->toString(), QStringLiteral(":smil"));

    f.pidError = AXError::InvalidUIElement;
    EXPECT_EQ(field.pid().error, AXError::InvalidUIElement);

    f.actionErrors[AX::Press] = AXError::CannotComplete;
    EXPECT_EQ(field.performAction(AX::Press), AXError::CannotComplete);
}

TEST_F(SimAccessibilityTest, TextFieldAppliesWritesLikeARealField)
{
    AXElement field = fieldHandle();
    // A selection past the end is clamped to the text.
    EXPECT_EQ(field.setAttribute(AX::SelectedTextRange, AXValue::range({7, 50})), AXError::Success);
    EXPECT_EQ(editor.field->selection(), (TextRange{7, 2}));
    EXPECT_EQ(field.setAttribute(AX::SelectedTextRange, AXValue::string(QStringLiteral("x"))),
              AXError::IllegalArgument);

    ASSERT_EQ(field.setAttribute(AX::SelectedTextRange, AXValue::range({0, 2})), AXError::Success);
    ASSERT_EQ(field.setAttribute(AX::SelectedText, AXValue::string(QStringLiteral("👋🏽"))), AXError::Success);
    EXPECT_EQ(editor.field->text(), QStringLiteral("👋🏽 :smile"));
    EXPECT_EQ(editor.field->selection(), (TextRange{4, 0}));
    EXPECT_EQ(field.copyAttribute(AX::NumberOfCharacters).value->toNumber(), 11.0);

    ASSERT_EQ(field.setAttribute(AX::Value, AXValue::string(QStringLiteral("new"))), AXError::Success);
    EXPECT_EQ(editor.field->selection(), (TextRange{3, 0}));
}

TEST_F(SimAccessibilityTest, ParameterizedReadsCheckTheirArguments)
{
    AXElement field = fieldHandle();
    struct Case {
        QString name;
        AXValue parameter;
        AXError expected;
    };
    const Case cases[] = {
        {AX::StringForRange, AXValue::range({3, 6}), AXError::Success},
        {AX::StringForRange, AXValue::range({3, 7}), AXError::IllegalArgument}, // past the end
        {AX::StringForRange, AXValue::range({-1, 2}), AXError::IllegalArgument},
        {AX::StringForRange, AXValue::string(QStringLiteral("3")), AXError::IllegalArgument},
        {AX::BoundsForRange, AXValue::range({9, 0}), AXError::Success}, // the caret at the end
        {QStringLiteral("AXLineForIndex"), AXValue::number(0), AXError::ParameterizedAttributeUnsupported},
        {AX::BoundsForTextMarkerRange, AXValue::range({0, 1}), AXError::ParameterizedAttributeUnsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(field.copyParameterizedAttribute(c.name, c.parameter).error, c.expected);
    }
    EXPECT_EQ(field.copyAttribute(QStringLiteral("AXNoSuchAttribute")).error, AXError::AttributeUnsupported);
    EXPECT_EQ(field.copyAttribute(AX::Identifier).error, AXError::NoValue);
}

TEST_F(SimAccessibilityTest, CharacterBoundsFollowTheTextAndTheCaretIsZeroWide)
{
    AXElement field = fieldHandle();
    const Rect frame = *editor.field->frame;
    auto first = field.copyParameterizedAttribute(AX::BoundsForRange, AXValue::range({0, 1})).value->toRect();
    auto third = field.copyParameterizedAttribute(AX::BoundsForRange, AXValue::range({2, 1})).value->toRect();
    auto caret = field.copyParameterizedAttribute(AX::BoundsForRange, AXValue::range({9, 0})).value->toRect();
    ASSERT_TRUE(first && third && caret);
    EXPECT_EQ(first->minX(), frame.minX() + 4);
    EXPECT_EQ(third->minX(), first->minX() + 16);
    EXPECT_EQ(caret->width(), 0);
    EXPECT_EQ(caret->minX(), first->minX() + 9 * 8);
    EXPECT_TRUE(frame.contains(*first) && frame.contains(*caret));

    // A grapheme cluster of several units takes one cell.
    editor.field->setText(QStringLiteral("👍🏽a"));
    auto a = field.copyParameterizedAttribute(AX::BoundsForRange, AXValue::range({4, 1})).value->toRect();
    EXPECT_EQ(a->minX(), first->minX() + 8);
}

TEST_F(SimAccessibilityTest, MarkedRangeIsReportedTheWayTheFieldIsConfigured)
{
    AXElement field = fieldHandle();
    using Reporting = SimTextField::MarkedRangeReporting;
    struct Case {
        Reporting reporting;
        bool composing;
        AXError error;
        AXValue::Kind kind;
        TextRange range;
    };
    const Case cases[] = {
        {Reporting::NoValueWhenNone, false, AXError::NoValue, AXValue::Kind::Other, {}},
        {Reporting::NoValueWhenNone, true, AXError::Success, AXValue::Kind::Range, {4, 5}},
        {Reporting::AlwaysRange, false, AXError::Success, AXValue::Kind::Range, {9, 0}},
        {Reporting::RangeObject, false, AXError::Success, AXValue::Kind::RangeObject, {notFoundLocation, 0}},
        {Reporting::RangeObject, true, AXError::Success, AXValue::Kind::RangeObject, {4, 5}},
        {Reporting::Unsupported, true, AXError::AttributeUnsupported, AXValue::Kind::Other, {}},
    };
    for (const auto& c : cases) {
        editor.field->options.markedRange = c.reporting;
        editor.field->setMarkedRange(c.composing ? std::optional<TextRange>(TextRange{4, 5}) : std::nullopt);
        const auto r = field.copyAttribute(AX::MarkedRange);
        EXPECT_EQ(r.error, c.error);
        if (c.error != AXError::Success)
            continue;
        ASSERT_TRUE(r.value.has_value());
        EXPECT_EQ(r.value->kind(), c.kind);
        const auto range = c.kind == AXValue::Kind::Range ? r.value->toRange() : r.value->toRangeObject();
        EXPECT_EQ(range, c.range);
    }
    // Plain fields know nothing of text markers.
    EXPECT_EQ(field.copyAttribute(AX::MarkedTextMarkerRange).error, AXError::AttributeUnsupported);
}

TEST_F(SimAccessibilityTest, WebContentAnswersTextMarkersAndTheCollapsedEndIsTheCaret)
{
    editor.field->options.webContent = true;
    editor.field->setSelection({3, 6});
    AXElement field = fieldHandle();
    auto selected = field.copyAttribute(AX::SelectedTextMarkerRange);
    ASSERT_TRUE(selected.hasValue());
    const auto markers = selected.value->toTextMarkerRange();
    ASSERT_TRUE(markers.has_value());

    auto text = field.copyParameterizedAttribute(AX::StringForTextMarkerRange, AXValue::textMarkerRange(*markers));
    EXPECT_EQ(text.value->toString(), QStringLiteral(":smile"));
    const auto collapsed = AXTextMarkerRange::make(markers->endMarker(), markers->endMarker());
    EXPECT_EQ(collapsed, markers->collapsedAtEnd());
    auto caret = field.copyParameterizedAttribute(AX::BoundsForTextMarkerRange, AXValue::textMarkerRange(collapsed));
    EXPECT_EQ(caret.value->toRect(), editor.field->boundsForRange({9, 0}));
    EXPECT_EQ(field.copyAttribute(AX::MarkedTextMarkerRange).error, AXError::NoValue);
}

TEST_F(SimAccessibilityTest, TreeWindowsAndTheFocusAreReadable)
{
    AXElement field = fieldHandle();
    AXElement app = ax().application(editor.app->pid());
    EXPECT_EQ(field.copyAttribute(AX::Role).value->toString(), AX::TextFieldRole);
    auto window = field.copyAttribute(AX::Window).value->toElement();
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(*window, field.copyAttribute(AX::Parent).value->toElement());
    EXPECT_EQ(window->copyAttribute(AX::Role).value->toString(), AX::WindowRole);
    EXPECT_EQ(app.copyAttribute(AX::FocusedWindow).value->toElement(), window);
    const auto children = window->copyAttribute(AX::Children).value->toElementList();
    ASSERT_TRUE(children.has_value());
    EXPECT_TRUE(children->contains(field));
    EXPECT_EQ(app.copyAttribute(AX::Title).value->toString(), QStringLiteral("TextEdit"));
    EXPECT_EQ(field.copyAttribute(AX::Focused).value->toBool(), true);

    AXElement systemWide = ax().systemWide();
    EXPECT_EQ(systemWide.copyAttribute(AX::FocusedApplication).value->toElement(), app);
    EXPECT_EQ(systemWide.pid().error, AXError::IllegalArgument);

    // Focus moves with a write to AXFocused.
    auto other = editor.window->addTextField(Rect(220, 240, 600, 24), QStringLiteral("other"));
    AXElement otherHandle = world.sim.handleFor(other);
    EXPECT_EQ(otherHandle.setAttribute(AX::Focused, AXValue::boolean(true)), AXError::Success);
    EXPECT_EQ(app.copyAttribute(AX::FocusedUIElement).value->toElement(), otherHandle);
}

TEST_F(SimAccessibilityTest, PasteMenuItemIsFoundThroughTheMenuBarAndPressingItPastes)
{
    editor.app->addStandardMenuBar();
    world.sim.pasteboard().writeForeignString(QStringLiteral("!"));
    AXElement app = ax().application(editor.app->pid());
    auto bar = app.copyAttribute(AX::MenuBar).value->toElement();
    ASSERT_TRUE(bar.has_value());

    auto children = [](const AXElement& e) {
        auto r = e.copyAttribute(AX::Children);
        return r.hasValue() ? r.value->toElementList().value_or(QList<AXElement>()) : QList<AXElement>();
    };
    QList<AXElement> pasteItems;
    for (const auto& barItem : children(*bar))
        for (const auto& menu : children(barItem))
            for (const auto& item : children(menu)) {
                auto key = item.copyAttribute(AX::MenuItemCmdChar);
                auto modifiers = item.copyAttribute(AX::MenuItemCmdModifiers);
                if (key.hasValue() && key.value->toString()->toLower() == QStringLiteral("v")
                    && modifiers.value->toNumber() == 0.0)
                    pasteItems.append(item);
            }
    ASSERT_EQ(pasteItems.size(), 1);
    EXPECT_EQ(pasteItems[0].copyAttribute(AX::Enabled).value->toBool(), true);
    EXPECT_EQ(pasteItems[0].performAction(AX::Press), AXError::Success);
    EXPECT_EQ(editor.field->text(), QStringLiteral("hi :smile!"));
    EXPECT_EQ(editor.field->pasteCount(), 1);
}

TEST_F(SimAccessibilityTest, AHungApplicationDelaysEveryElementAndTheSystemWideFocus)
{
    editor.app->latency = 1.0;
    AXElement systemWide = ax().systemWide();
    systemWide.setMessagingTimeout(0.025); // the process default
    const double before = world.clock.uptime();
    EXPECT_EQ(systemWide.copyAttribute(AX::FocusedUIElement).error, AXError::CannotComplete);
    EXPECT_EQ(fieldHandle().isNull(), true); // the application read timed out as well
    EXPECT_NEAR(world.clock.uptime() - before, 0.05, 1e-9);
}

TEST_F(SimAccessibilityTest, TrustPromptsOnlyWhenNotTrustedAndTheCallLogShowsEveryRead)
{
    EXPECT_TRUE(ax().isProcessTrusted(true));
    EXPECT_EQ(world.sim.accessibility().promptCount(), 0);
    world.sim.accessibility().setTrusted(false);
    EXPECT_FALSE(ax().isProcessTrusted(false));
    EXPECT_FALSE(ax().isProcessTrusted(true));
    EXPECT_EQ(world.sim.accessibility().promptCount(), 1);

    world.sim.accessibility().clearCallLog();
    AXElement field = fieldHandle();
    field.setAttribute(AX::SelectedText, AXValue::string(QStringLiteral("x")));
    EXPECT_EQ(world.sim.accessibility().callLog(),
              (QStringList{AX::FocusedUIElement, QStringLiteral("set ") + AX::SelectedText}));
}

} // namespace
} // namespace pictokey::testing
