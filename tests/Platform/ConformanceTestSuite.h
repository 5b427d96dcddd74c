#pragma once
// Checks every desktop backend must pass, written once against the platform
// interfaces. A backend's test program includes this header in exactly one
// .cpp and instantiates the suite with its driver type:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Sim, PlatformConformance, ::testing::Types<SimDesktopDriver>);
//
// The driver type is default-constructible and derives from DesktopDriver.
#include "Platform/Platform.h"
#include "Platform/ConformanceTestDriver.h"
#include "Platform/TestTapProbe.h"

#include <gtest/gtest.h>

namespace pictokey::testing {

// The marker the program stamps on its own synthesized events.
inline constexpr int64_t conformanceMarker = 0x5049'4354'4B45'5901;

template <class Driver> class PlatformConformance : public ::testing::Test {
protected:
    Platform& platform() { return driver.platform(); }

    AXElement focusedElement(int32_t pid)
    {
        AXElement app = platform().accessibility().application(pid);
        app.setMessagingTimeout(2.0);
        auto focused = app.copyAttribute(AX::FocusedUIElement);
        if (!focused.hasValue())
            return AXElement();
        return focused.value->toElement().value_or(AXElement());
    }

    std::optional<QString> stringAttribute(const AXElement& e, const QString& name)
    {
        auto r = e.copyAttribute(name);
        return r.hasValue() ? r.value->toString() : std::nullopt;
    }

    std::optional<TextRange> rangeAttribute(const AXElement& e, const QString& name)
    {
        auto r = e.copyAttribute(name);
        return r.hasValue() ? r.value->toRange() : std::nullopt;
    }

    // Posts a key press (down and up) carrying the conformance marker, wrapped in
    // modifier changes like a real chord.
    bool postChord(int64_t modifierKey, EventFlags flags, int64_t keyCode, int presses, const QString& text = {})
    {
        EventPoster& poster = platform().eventPoster();
        auto source = poster.createSource(EventSourceStateID::Private);
        if (!source)
            return false;
        auto send = [&](std::optional<KeyEvent> event, EventType type, EventFlags eventFlags) {
            if (!event)
                return false;
            event->type = type;
            event->flags = eventFlags;
            event->sourceUserData = conformanceMarker;
            if (!text.isEmpty() && type != EventType::FlagsChanged)
                event->keyboardSetUnicodeString(text);
            return poster.post(EventTapLocation::HID, *event);
        };
        if (modifierKey >= 0
            && !send(poster.createKeyboardEvent(source, modifierKey, true), EventType::FlagsChanged, flags))
            return false;
        for (int i = 0; i < presses; ++i) {
            if (!send(poster.createKeyboardEvent(source, keyCode, true), EventType::KeyDown, flags)
                || !send(poster.createKeyboardEvent(source, keyCode, false), EventType::KeyUp, flags))
                return false;
        }
        if (modifierKey >= 0
            && !send(poster.createKeyboardEvent(source, modifierKey, false), EventType::FlagsChanged, 0))
            return false;
        return true;
    }

    Driver driver;
};

TYPED_TEST_SUITE_P(PlatformConformance);

TYPED_TEST_P(PlatformConformance, FrontmostApplicationIsTheTarget)
{
    const auto target = this->driver.openTextField(QStringLiteral("hello"));
    Workspace& workspace = this->platform().workspace();
    const auto front = workspace.frontmostApplication();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->pid, target.pid);
    EXPECT_EQ(front->bundleIdentifier, target.bundleIdentifier);
    EXPECT_FALSE(front->localizedName.isEmpty());

    const auto byPid = workspace.runningApplication(target.pid);
    ASSERT_TRUE(byPid.has_value());
    EXPECT_EQ(byPid->bundleIdentifier, target.bundleIdentifier);
    bool listed = false;
    for (const auto& app : workspace.runningApplications(target.bundleIdentifier))
        listed = listed || app.pid == target.pid;
    EXPECT_TRUE(listed);
    EXPECT_NE(workspace.ownPid(), target.pid);
}

TYPED_TEST_P(PlatformConformance, ReadsTheFocusedFieldValueAndSelection)
{
    const auto target = this->driver.openTextField(QStringLiteral("hello world"));
    const AXElement field = this->focusedElement(target.pid);
    ASSERT_FALSE(field.isNull());

    EXPECT_EQ(this->stringAttribute(field, AX::Value), this->driver.fieldText());
    EXPECT_EQ(this->rangeAttribute(field, AX::SelectedTextRange), this->driver.fieldSelection());
    EXPECT_EQ(this->driver.fieldSelection(), (TextRange{11, 0}));
    const auto pid = field.pid();
    EXPECT_EQ(pid.error, AXError::Success);
    EXPECT_EQ(pid.pid, target.pid);

    auto word = field.copyParameterizedAttribute(AX::StringForRange, AXValue::range({6, 5}));
    ASSERT_TRUE(word.hasValue());
    EXPECT_EQ(word.value->toString(), QStringLiteral("world"));

    // The system-wide focus is the frontmost application's focused element.
    AXElement systemWide = this->platform().accessibility().systemWide();
    auto focus = systemWide.copyAttribute(AX::FocusedUIElement);
    ASSERT_TRUE(focus.hasValue());
    EXPECT_EQ(focus.value->toElement(), field);
}

TYPED_TEST_P(PlatformConformance, SelectsARangeAndReplacesItThroughSelectedText)
{
    const auto target = this->driver.openTextField(QStringLiteral("hi :smile"));
    const AXElement field = this->focusedElement(target.pid);
    ASSERT_FALSE(field.isNull());

    ASSERT_EQ(field.setAttribute(AX::SelectedTextRange, AXValue::range({3, 6})), AXError::Success);
    ASSERT_TRUE(this->driver.waitUntil([&] { return this->driver.fieldSelection() == TextRange{3, 6}; }, 2.0));
    EXPECT_EQ(this->rangeAttribute(field, AX::SelectedTextRange), (TextRange{3, 6}));
    EXPECT_EQ(this->stringAttribute(field, AX::SelectedText), QStringLiteral(":smile"));

    const auto settable = field.isAttributeSettable(AX::SelectedText);
    EXPECT_EQ(settable.error, AXError::Success);
    EXPECT_TRUE(settable.settable);
    ASSERT_EQ(field.setAttribute(AX::SelectedText, AXValue::string(QStringLiteral("😀"))), AXError::Success);
    ASSERT_TRUE(this->driver.waitUntil([&] { return this->driver.fieldText() == QStringLiteral("hi 😀"); }, 2.0));
    EXPECT_EQ(this->driver.fieldSelection(), (TextRange{5, 0})); // the caret after the value (UTF-16)
    EXPECT_EQ(this->stringAttribute(field, AX::Value), QStringLiteral("hi 😀"));
}

TYPED_TEST_P(PlatformConformance, BoundsOfCharactersLieInsideTheFieldFrame)
{
    const auto target = this->driver.openTextField(QStringLiteral("hello"));
    const AXElement field = this->focusedElement(target.pid);
    ASSERT_FALSE(field.isNull());
    auto position = field.copyAttribute(AX::Position);
    auto size = field.copyAttribute(AX::SizeAttribute);
    ASSERT_TRUE(position.hasValue() && size.hasValue());
    ASSERT_TRUE(position.value->toPoint() && size.value->toSize());
    const Rect frame(*position.value->toPoint(), *size.value->toSize());
    ASSERT_GT(frame.width(), 0);

    if (!this->driver.fieldHasCharacterBounds()) {
        // No rectangle exists: every answer says so at once, none claims a frozen application.
        for (const TextRange range : {TextRange{0, 1}, TextRange{4, 1}, TextRange{5, 0}}) {
            auto bounds = field.copyParameterizedAttribute(AX::BoundsForRange, AXValue::range(range));
            EXPECT_EQ(bounds.error, AXError::AttributeUnsupported) << "range at " << range.location;
        }
        return;
    }
    double previousX = -1e9;
    for (int i = 0; i < 5; ++i) {
        auto bounds = field.copyParameterizedAttribute(AX::BoundsForRange, AXValue::range({i, 1}));
        ASSERT_TRUE(bounds.hasValue()) << "character " << i;
        const auto rect = bounds.value->toRect();
        ASSERT_TRUE(rect.has_value());
        EXPECT_GT(rect->height(), 0);
        EXPECT_TRUE(frame.outset(1, 1).contains(*rect)) << "character " << i;
        EXPECT_GT(rect->minX(), previousX);
        previousX = rect->minX();
    }
    // The caret after the text: zero-width, at the last character's right edge.
    auto last = field.copyParameterizedAttribute(AX::BoundsForRange, AXValue::range({4, 1}));
    auto caret = field.copyParameterizedAttribute(AX::BoundsForRange, AXValue::range({5, 0}));
    ASSERT_TRUE(last.hasValue() && caret.hasValue());
    EXPECT_EQ(caret.value->toRect()->width(), 0);
    EXPECT_NEAR(caret.value->toRect()->minX(), last.value->toRect()->maxX(), 3.0);
    EXPECT_TRUE(frame.outset(1, 1).contains(*caret.value->toRect()));
}

TYPED_TEST_P(PlatformConformance, TapReportsUserKeysWithTheTargetPid)
{
    const auto target = this->driver.openTextField(QString());
    EventTapSpec tapSpec;
    tapSpec.options = EventTapOptions::ListenOnly;
    TapProbe probe(this->platform().eventTaps(), tapSpec);
    ASSERT_TRUE(probe.ok());

    this->driver.typeText(QStringLiteral("ab"));
    ASSERT_TRUE(this->driver.waitUntil([&] { return probe.events(EventType::KeyDown).size() >= 2; }, 3.0));
    const auto downs = probe.events(EventType::KeyDown);
    ASSERT_EQ(downs.size(), 2);
    EXPECT_EQ(downs[0].keyCode, KeyCode::A);
    EXPECT_EQ(downs[1].keyCode, KeyCode::B);
    for (const auto& e : downs) {
        EXPECT_EQ(e.targetPid, target.pid);
        EXPECT_EQ(e.sourceUserData, 0);
        EXPECT_EQ(e.flags & EventFlag::ShiftControlOptionCommand, 0u);
    }
    EXPECT_EQ(downs[0].keyboardGetUnicodeString(4).text, QStringLiteral("a"));
    EXPECT_TRUE(this->driver.waitUntil([&] { return this->driver.fieldText() == QStringLiteral("ab"); }, 2.0));
}

TYPED_TEST_P(PlatformConformance, PostedTextReachesTheFieldAndCarriesItsMarkerThroughTheTap)
{
    const auto target = this->driver.openTextField(QStringLiteral("x"));
    EventTapSpec tapSpec;
    tapSpec.options = EventTapOptions::ListenOnly;
    TapProbe probe(this->platform().eventTaps(), tapSpec);
    ASSERT_TRUE(probe.ok());

    ASSERT_TRUE(this->postChord(-1, 0, KeyCode::A, 1, QStringLiteral("é")));
    ASSERT_TRUE(this->driver.waitUntil([&] { return this->driver.fieldText() == QStringLiteral("xé"); }, 3.0));
    ASSERT_TRUE(this->driver.waitUntil([&] { return !probe.events(EventType::KeyDown).isEmpty(); }, 2.0));
    const auto downs = probe.events(EventType::KeyDown);
    ASSERT_EQ(downs.size(), 1);
    EXPECT_EQ(downs[0].sourceUserData, conformanceMarker);
    EXPECT_EQ(downs[0].targetPid, target.pid);
    // Once: nothing more arrives.
    this->driver.waitUntil([] { return false; }, 0.2);
    EXPECT_EQ(this->driver.fieldText(), QStringLiteral("xé"));
}

TYPED_TEST_P(PlatformConformance, ShiftLeftThenPasteReplacesTheTokenAndTheClipboardComesBack)
{
    this->driver.openTextField(QStringLiteral("hi :smile"));
    Pasteboard& board = this->platform().pasteboard();
    ASSERT_TRUE(board.setString(QStringLiteral("user clip")).has_value());
    const auto backup = board.readAllItems();
    ASSERT_TRUE(backup.has_value());
    const int64_t saved = board.changeCount();

    // Select the token with Shift+Left, one press per character.
    ASSERT_TRUE(this->postChord(KeyCode::Shift, EventFlag::Shift | EventFlag::LeftShiftDevice, KeyCode::LeftArrow, 6));
    ASSERT_TRUE(this->driver.waitUntil([&] { return this->driver.fieldSelection() == TextRange{3, 6}; }, 3.0));

    const auto written = board.setString(QStringLiteral("😀"));
    ASSERT_TRUE(written.has_value());
    EXPECT_GT(*written, saved);
    ASSERT_TRUE(this->postChord(KeyCode::Command, EventFlag::Command | EventFlag::LeftCommandDevice, KeyCode::V, 1));
    ASSERT_TRUE(this->driver.waitUntil([&] { return this->driver.fieldText() == QStringLiteral("hi 😀"); }, 3.0));
    EXPECT_EQ(this->driver.fieldSelection(), (TextRange{5, 0}));

    const auto restored = board.writeItems(*backup);
    ASSERT_TRUE(restored.has_value());
    EXPECT_GT(*restored, *written);
    EXPECT_EQ(board.changeCount(), *restored);
    EXPECT_EQ(board.string(), QStringLiteral("user clip"));
    EXPECT_EQ(board.readAllItems(), backup);
}

TYPED_TEST_P(PlatformConformance, SwallowedKeyNeverReachesTheFieldAndAPassedOneArrivesOnce)
{
    this->driver.openTextField(QString());
    EventTapSpec tapSpec;
    tapSpec.mask = EventMasks::KeyEvents;
    TapProbe probe(this->platform().eventTaps(), tapSpec, TapProbe::swallowing(KeyCode::Q),
                   SwallowableKeys::of({KeyCode::Q}));
    ASSERT_TRUE(probe.ok());

    this->driver.typeText(QStringLiteral("aqb"));
    ASSERT_TRUE(this->driver.waitUntil([&] { return probe.events(EventType::KeyDown).size() >= 3; }, 3.0));
    ASSERT_TRUE(this->driver.waitUntil([&] { return this->driver.fieldText() == QStringLiteral("ab"); }, 2.0));
    this->driver.waitUntil([] { return false; }, 0.2);
    EXPECT_EQ(this->driver.fieldText(), QStringLiteral("ab"));
}

TYPED_TEST_P(PlatformConformance, AKeyNotDeclaredSwallowableReachesTheFieldEvenWhenSwallowed)
{
    this->driver.openTextField(QString());
    this->driver.expectUndeclaredSwallows();
    EventTapSpec tapSpec;
    tapSpec.mask = EventMasks::KeyEvents;
    TapProbe probe(this->platform().eventTaps(), tapSpec, TapProbe::swallowing(KeyCode::Z),
                   SwallowableKeys::of({KeyCode::Q}));
    ASSERT_TRUE(probe.ok());

    this->driver.typeText(QStringLiteral("z"));
    EXPECT_TRUE(this->driver.waitUntil([&] { return this->driver.fieldText() == QStringLiteral("z"); }, 3.0));
}

TYPED_TEST_P(PlatformConformance, PasteboardKeepsEveryTypeOfAnItem)
{
    Pasteboard& board = this->platform().pasteboard();
    const int64_t before = board.changeCount();
    const PasteboardItem item{{PasteboardType::String, QByteArray("plain")},
                              {PasteboardType::HTML, QByteArray("<b>bold</b>")}};
    const auto written = board.writeItems({item});
    ASSERT_TRUE(written.has_value());
    EXPECT_GT(*written, before);

    const auto items = board.readAllItems();
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 1);
    EXPECT_EQ(items->first().data(PasteboardType::String), QByteArray("plain"));
    EXPECT_EQ(items->first().data(PasteboardType::HTML), QByteArray("<b>bold</b>"));
    EXPECT_EQ(board.changeCount(), *written); // reading writes nothing

    const int64_t cleared = board.clearContents();
    EXPECT_GT(cleared, *written);
    EXPECT_EQ(board.string(), std::nullopt);
}

REGISTER_TYPED_TEST_SUITE_P(PlatformConformance, FrontmostApplicationIsTheTarget, ReadsTheFocusedFieldValueAndSelection,
                            SelectsARangeAndReplacesItThroughSelectedText, BoundsOfCharactersLieInsideTheFieldFrame,
                            TapReportsUserKeysWithTheTargetPid,
                            PostedTextReachesTheFieldAndCarriesItsMarkerThroughTheTap,
                            ShiftLeftThenPasteReplacesTheTokenAndTheClipboardComesBack,
                            SwallowedKeyNeverReachesTheFieldAndAPassedOneArrivesOnce,
                            AKeyNotDeclaredSwallowableReachesTheFieldEvenWhenSwallowed,
                            PasteboardKeepsEveryTypeOfAnItem);

} // namespace pictokey::testing
