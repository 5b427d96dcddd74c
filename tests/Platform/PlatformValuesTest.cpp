#include "Platform/Platform.h"

#include "Platform/Sim/SimTestFixture.h"

#include <gtest/gtest.h>

namespace pictokey::testing {
namespace {

TEST(AXValueTest, AccessorsAnswerOnlyForTheirOwnKind)
{
    const AXValue s = AXValue::string(QStringLiteral("x"));
    EXPECT_EQ(s.toString(), QStringLiteral("x"));
    EXPECT_FALSE(s.toNumber().has_value());
    EXPECT_FALSE(s.toRange().has_value());

    // Numbers and booleans read as each other (a "number that is true").
    EXPECT_EQ(AXValue::boolean(true).toNumber(), 1.0);
    EXPECT_EQ(AXValue::number(0).toBool(), false);
    EXPECT_EQ(AXValue::number(2).toBool(), true);

    // An accessibility range value and a plain range object are told apart.
    EXPECT_EQ(AXValue::range({1, 2}).toRange(), (TextRange{1, 2}));
    EXPECT_FALSE(AXValue::range({1, 2}).toRangeObject().has_value());
    EXPECT_EQ(AXValue::rangeObject({notFoundLocation, 0}).toRangeObject(), (TextRange{notFoundLocation, 0}));
    EXPECT_FALSE(AXValue::rangeObject({1, 2}).toRange().has_value());

    EXPECT_EQ(AXValue::rect(Rect(1, 2, 3, 4)).toRect(), Rect(1, 2, 3, 4));
    EXPECT_FALSE(AXValue::point({1, 2}).toRect().has_value());
    EXPECT_EQ(AXValue::url(QUrl(QStringLiteral("https://a.example/p"))).toUrl()->host(), QStringLiteral("a.example"));
    EXPECT_EQ(AXValue::other(QStringLiteral("AXFoo")).typeName(), QStringLiteral("AXFoo"));
    EXPECT_EQ(AXValue::range({0, 0}).typeName(), QStringLiteral("AXValue(CFRange)"));
    EXPECT_NE(AXValue::number(1), AXValue::boolean(true));
    EXPECT_EQ(AXValue::array({AXValue::number(1)}), AXValue::array({AXValue::number(1)}));
}

TEST(AXValueTest, AnArrayIsAnElementListOnlyWhenEveryEntryIsAnElement)
{
    SimWorld world;
    auto editor = world.sim.openTextEditor(QStringLiteral("x"));
    const AXElement a = world.sim.handleFor(editor.field);
    const AXElement b = world.sim.handleFor(editor.window);
    EXPECT_EQ(AXValue::elements({a, b}).toElementList(), (QList<AXElement>{a, b}));
    EXPECT_FALSE(AXValue::array({AXValue::element(a), AXValue::string(QStringLiteral("x"))}).toElementList());
    EXPECT_EQ(AXValue::array({}).toElementList(), QList<AXElement>{});
    EXPECT_FALSE(AXValue::string(QStringLiteral("x")).toElementList());
}

TEST(TextRangeTest, WellFormedMeansNonNegativeAndNoOverflow)
{
    EXPECT_TRUE((TextRange{0, 0}).isWellFormed());
    EXPECT_TRUE((TextRange{5, 3}).isWellFormed());
    EXPECT_FALSE((TextRange{-1, 3}).isWellFormed());
    EXPECT_FALSE((TextRange{1, -1}).isWellFormed());
    EXPECT_FALSE((TextRange{std::numeric_limits<int64_t>::max(), 1}).isWellFormed());
    EXPECT_TRUE((TextRange{std::numeric_limits<int64_t>::max(), 0}).isWellFormed());
}

TEST(RectTest, PlacementSemantics)
{
    const Rect field(100, 100, 200, 20);
    // A zero-width caret on the field's edge intersects it; one beyond does not.
    EXPECT_TRUE(field.intersects(Rect(300, 100, 0, 20)));
    EXPECT_FALSE(field.intersects(Rect(301, 100, 0, 20)));
    EXPECT_TRUE(field.outset(24, 24).intersects(Rect(320, 100, 0, 20).outset(1, 0)));
    // Containment of points is half-open.
    EXPECT_TRUE(field.contains(Point{100, 100}));
    EXPECT_FALSE(field.contains(Point{300, 110}));
    EXPECT_EQ(Rect(10, 10, -4, -6).standardized(), Rect(6, 4, 4, 6));
    EXPECT_EQ(field.outset(4, 4), Rect(96, 96, 208, 28));
    EXPECT_EQ(Rect(0, 0, 1, 1).united(Rect(5, 5, 1, 1)), Rect(0, 0, 6, 6));
    EXPECT_FALSE(Rect(0, std::numeric_limits<double>::infinity(), 1, 1).isFinite());
}

TEST(SwallowableKeysTest, MatchesKeyCodeAndExactModifiersIgnoringOtherBits)
{
    const auto keys = SwallowableKeys::of({KeyCode::Return, KeyCode::KeypadEnter}, {0, EventFlag::Shift});
    EXPECT_EQ(keys.keys.size(), 4);
    struct Case {
        int64_t keyCode;
        EventFlags flags;
        bool covered;
    };
    const Case cases[] = {
        {KeyCode::Return, 0, true},
        {KeyCode::Return, EventFlag::Shift | EventFlag::LeftShiftDevice | EventFlag::NonCoalesced, true},
        {KeyCode::KeypadEnter, EventFlag::NumericPad | EventFlag::SecondaryFn, true},
        {KeyCode::Return, EventFlag::AlphaShift, true},
        {KeyCode::Return, EventFlag::Command, false},
        {KeyCode::Return, EventFlag::Shift | EventFlag::Option, false},
        {KeyCode::Escape, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(keys.contains(c.keyCode, c.flags), c.covered);
    }
    KeyEvent up;
    up.type = EventType::KeyUp;
    up.keyCode = KeyCode::Return;
    EXPECT_TRUE(keys.covers(up));
    KeyEvent flags = up;
    flags.type = EventType::FlagsChanged;
    EXPECT_FALSE(keys.covers(flags));
    EXPECT_TRUE((SwallowableKeys{{}, true}.covers(flags))); // only the whole keyboard takes a modifier change
    KeyEvent click = up;
    click.type = EventType::LeftMouseDown;
    EXPECT_FALSE((SwallowableKeys{{}, true}.covers(click)));

    SwallowableKeys merged = SwallowableKeys::of({KeyCode::UpArrow});
    merged.add(SwallowableKeys::of({KeyCode::UpArrow, KeyCode::DownArrow}));
    EXPECT_EQ(merged.keys.size(), 2);
    EXPECT_FALSE(merged.allKeys);
    // A set of keys: the order they were declared in does not matter.
    EXPECT_EQ(merged, SwallowableKeys::of({KeyCode::DownArrow, KeyCode::UpArrow}));
    EXPECT_NE(merged, SwallowableKeys::of({KeyCode::DownArrow}));
    EXPECT_NE(merged, (SwallowableKeys{merged.keys, true}));

    const auto any = SwallowableKeys::withAnyModifiers({KeyCode::Return});
    EXPECT_EQ(any.keys.size(), 16);
    EXPECT_TRUE(
        any.contains(KeyCode::Return, EventFlag::Shift | EventFlag::Control | EventFlag::Option | EventFlag::Command));
    EXPECT_TRUE(any.contains(KeyCode::Return, 0));
}

TEST(KeyEventTest, UnicodeStringReportsItsFullLengthAndFieldsMapByNumber)
{
    KeyEvent event;
    event.keyboardSetUnicodeString(QStringLiteral("abcdefghij"));
    const auto read = event.keyboardGetUnicodeString(4);
    EXPECT_EQ(read.text, QStringLiteral("abcd"));
    EXPECT_EQ(read.actualLength, 10);

    event.setIntegerValueField(EventField::EventSourceUserData, 42);
    event.setIntegerValueField(EventField::EventTargetUnixProcessID, 501);
    event.setIntegerValueField(EventField::KeyboardEventAutorepeat, 1);
    event.setIntegerValueField(EventField::KeyboardEventKeycode, KeyCode::Escape);
    EXPECT_EQ(event.sourceUserData, 42);
    EXPECT_EQ(event.targetPid, 501);
    EXPECT_TRUE(event.autorepeat);
    EXPECT_EQ(event.integerValueField(EventField::KeyboardEventKeycode), 53);
    EXPECT_EQ(event.copy(), event);
    EXPECT_EQ(toInt(EventType::TapDisabledByTimeout), 0xFFFFFFFEu);
    EXPECT_EQ(EventMasks::KeyboardMonitor, (1u << 10) | (1u << 11) | (1u << 12) | (1u << 1) | (1u << 3) | (1u << 25));
    EXPECT_EQ(eventMaskBit(EventType::TapDisabledByUserInput), 0u);
}

TEST(UsKeyboardLayoutTest, EveryPrintableAsciiCharacterHasAKeyThatTypesItBack)
{
    for (char16_t c = 0x20; c < 0x7F; ++c) {
        const auto key = UsKeyboardLayout::keyFor(QChar(c));
        ASSERT_TRUE(key.has_value()) << char(c);
        EXPECT_EQ(UsKeyboardLayout::character(key->keyCode, key->shift), QChar(c)) << char(c);
    }
    EXPECT_EQ(UsKeyboardLayout::keyFor(QChar(u':')), (UsKeyboardLayout::Key{KeyCode::Semicolon, true}));
    EXPECT_EQ(UsKeyboardLayout::keyFor(QChar(u'\'')), (UsKeyboardLayout::Key{KeyCode::Quote, false}));
    EXPECT_EQ(UsKeyboardLayout::keyFor(QChar(u'`')), (UsKeyboardLayout::Key{KeyCode::Grave, false}));
    EXPECT_FALSE(UsKeyboardLayout::keyFor(QChar(0xFF1A)).has_value());
}

TEST(PasteboardItemTest, KeepsTypesInOrderAndReplacesInPlace)
{
    PasteboardItem item{{PasteboardType::GIF, QByteArray("a")}, {PasteboardType::FileURL, QByteArray("b")}};
    item.setData(PasteboardType::GIF, QByteArray("cc"));
    item.setData(PasteboardType::TIFF, QByteArray("d"));
    EXPECT_EQ(item.types(), (QStringList{PasteboardType::GIF, PasteboardType::FileURL, PasteboardType::TIFF}));
    EXPECT_EQ(item.data(PasteboardType::GIF), QByteArray("cc"));
    EXPECT_FALSE(item.data(PasteboardType::String).has_value());
    EXPECT_EQ(item.byteCount(), 4);
    EXPECT_TRUE(PasteboardItem().isEmpty());
}

TEST(PlatformRegistryTest, ChoosesTheFirstBackendThatRunsAndExplainsTheOthers)
{
    SimWorld world;
    Platform::registerBackend(QStringLiteral("test-absent"), [] {
        return Platform::Attempt{nullptr, QStringLiteral("no display")};
    });
    QStringList reasons;
    EXPECT_EQ(Platform::chooseBackend(&reasons), nullptr);
    EXPECT_TRUE(reasons.contains(QStringLiteral("test-absent: no display")));

    Platform::registerBackend(QStringLiteral("test-sim"), [&] { return Platform::Attempt{world.platform, {}}; });
    reasons.clear();
    EXPECT_EQ(Platform::chooseBackend(&reasons), world.platform);
    EXPECT_TRUE(Platform::registeredBackends().contains(QStringLiteral("test-sim")));

    // Registering a name again replaces it, so later tests see no dangling factory.
    Platform::registerBackend(QStringLiteral("test-sim"), [] {
        return Platform::Attempt{nullptr, QStringLiteral("gone")};
    });
    EXPECT_EQ(Platform::chooseBackend(), nullptr);

    const auto previous = Platform::sharedPointer();
    Platform::setShared(world.platform);
    EXPECT_TRUE(Platform::hasShared());
    EXPECT_EQ(&Platform::shared().pasteboard(), &world.platform->pasteboard());
    EXPECT_EQ(Platform::shared().backendName(), QStringLiteral("sim"));
    Platform::setShared(previous);
}

} // namespace
} // namespace pictokey::testing
