#include "App/Inline/CaretLocator.h"

#include "Platform/Sim/SimTestFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;

namespace {

constexpr double screenHeight = 900; // the primary screen's height in these tests

struct OneScreen final : Screens {
    QList<Screen> list{Screen{u"main"_s, Rect(0, 0, 1440, screenHeight), Rect(0, 0, 1440, screenHeight - 25), 2.0}};
    QList<Screen> screens() override { return list; }
    std::optional<Screen> mainScreen() override { return list.value(0); }
    Point mouseLocation() override { return {}; }
};

// An element whose answers the test sets one by one; it records which
// character ranges were asked for.
class FakeField final : public AXElementBackend {
public:
    std::optional<TextRange> selection;
    std::optional<Rect> frame; // Accessibility coordinates
    std::map<std::pair<int64_t, int64_t>, Rect> bounds;
    std::optional<Rect> markerBounds;
    QList<TextRange> asked;

    AXElement::CopyResult copyAttribute(const QString& name) override
    {
        if (name == AX::SelectedTextRange && selection)
            return {AXError::Success, AXValue::range(*selection)};
        if (name == AX::Position && frame)
            return {AXError::Success, AXValue::point(frame->origin)};
        if (name == AX::SizeAttribute && frame)
            return {AXError::Success, AXValue::size(frame->size)};
        if (name == AX::SelectedTextMarkerRange && markerBounds)
            return {AXError::Success, AXValue::textMarkerRange({AXTextMarker{"a"}, AXTextMarker{"b"}})};
        return {AXError::AttributeUnsupported, std::nullopt};
    }
    AXElement::CopyResult copyParameterizedAttribute(const QString& name, const AXValue& parameter) override
    {
        if (name == AX::BoundsForTextMarkerRange && markerBounds
            && parameter.toTextMarkerRange() == AXTextMarkerRange{AXTextMarker{"b"}, AXTextMarker{"b"}})
            return {AXError::Success, AXValue::rect(*markerBounds)};
        if (name != AX::BoundsForRange || !parameter.toRange())
            return {AXError::ParameterizedAttributeUnsupported, std::nullopt};
        const TextRange r = *parameter.toRange();
        asked.append(r);
        auto it = bounds.find({r.location, r.length});
        if (it == bounds.end())
            return {AXError::NoValue, std::nullopt};
        return {AXError::Success, AXValue::rect(it->second)};
    }
    AXError setAttribute(const QString&, const AXValue&) override { return AXError::AttributeUnsupported; }
    AXElement::SettableResult isAttributeSettable(const QString&) override { return {AXError::Success, false}; }
    AXError performAction(const QString&) override { return AXError::ActionUnsupported; }
    AXElement::PidResult pid() override { return {AXError::Success, 42}; }
    AXError setMessagingTimeout(double) override { return AXError::Success; }
    bool isSameElement(const AXElementBackend& other) const override { return this == &other; }
    size_t identityHash() const override { return 1; }
};

Rect flip(const Rect& r)
{
    return Rect(r.minX(), screenHeight - r.maxY(), r.width(), r.height());
}

class CaretLocatorTest : public ::testing::Test {
protected:
    Rect anchor(std::optional<int64_t> tokenLocation, Point mouse = {5, 5})
    {
        return CaretLocator::anchor(screens, AXElement(field), tokenLocation, mouse);
    }

    OneScreen screens;
    std::shared_ptr<FakeField> field = std::make_shared<FakeField>();
    const Rect lineFrame{100, 200, 300, 24}; // a single-line field
    const Rect mouseRect{5, 5 - 9, 0, 18};
};

} // namespace

TEST(CaretLocatorUsability, SizeLimitsAndNearnessToTheField)
{
    const Rect frame(100, 200, 300, 24);
    struct Case {
        const char* name;
        Rect rect;
        std::optional<Rect> within;
        bool usable;
    };
    const Case cases[] = {
        {"zero width", Rect(150, 202, 0, 20), frame, true},
        {"400 wide", Rect(100, 202, 400, 20), frame, true},
        {"401 wide", Rect(100, 202, 401, 20), frame, false},
        {"4 tall", Rect(150, 202, 2, 4), frame, true},
        {"under 4 tall", Rect(150, 202, 2, 3.9), frame, false},
        {"200 tall", Rect(150, 100, 2, 200), frame, true},
        {"250 tall", Rect(150, 100, 2, 250), frame, false},
        {"not finite", Rect(NAN, 202, 2, 20), frame, false},
        {"24 right of the field", Rect(424, 202, 5, 20), frame, true},
        {"zero-width caret 25 right of it", Rect(425, 202, 0, 20), frame, true},
        {"30 right of it", Rect(430, 202, 5, 20), frame, false},
        {"far below", Rect(150, 500, 2, 20), frame, false},
        {"far below, frame unreadable", Rect(150, 500, 2, 20), std::nullopt, true},
        {"far below, frame without width", Rect(150, 500, 2, 20), Rect(100, 200, 0, 24), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CaretLocator::isUsableCaret(c.rect, c.within), c.usable);
    }
}

TEST(CaretLocatorHeight, ThePrimaryScreenIsFoundWhateverTheOrder)
{
    const Screen left{u"left"_s, Rect(-1920, -100, 1920, 1200), Rect(), 1.0};
    const Screen primary{u"primary"_s, Rect(0, 0, 1440, 900), Rect(), 2.0};
    EXPECT_EQ(CaretLocator::heightReference({left, primary}), 900);
    EXPECT_EQ(CaretLocator::heightReference({primary, left}), 900);
    EXPECT_EQ(CaretLocator::heightReference({left}), 1100);
    EXPECT_EQ(CaretLocator::heightReference({}), 0);
}

TEST_F(CaretLocatorTest, SourcesInOrderEachSkippedWhenItsRectangleIsImplausible)
{
    field->frame = lineFrame;
    field->selection = TextRange{10, 0};
    const Rect trigger(180, 202, 0, 20); // zero width is a usable caret
    const Rect marker(190, 202, 1, 20);
    const Rect atCaret(200, 202, 0, 20);
    const Rect before(192, 202, 8, 20);

    field->bounds[{4, 1}] = trigger;
    field->markerBounds = marker;
    field->bounds[{10, 0}] = atCaret;
    field->bounds[{9, 1}] = before;
    EXPECT_EQ(anchor(4), flip(trigger));

    field->bounds[{4, 1}] = Rect(180, 100, 8, 250); // too tall: the next source
    EXPECT_EQ(anchor(4), flip(marker));
    EXPECT_EQ(anchor(std::nullopt), flip(marker));

    field->markerBounds.reset();
    EXPECT_EQ(anchor(4), flip(atCaret));

    field->bounds[{10, 0}] = Rect(0, 0, 0, 0); // an empty rectangle at the end of the text
    EXPECT_EQ(anchor(4), flip(before));

    field->bounds[{9, 1}] = Rect(180, 600, 8, 20); // far outside the field
    EXPECT_EQ(anchor(4), Rect(lineFrame.minX() + 8, screenHeight - lineFrame.maxY(), 0, lineFrame.height()));

    field->frame.reset(); // the same rectangle is taken when the field's frame is unreadable
    EXPECT_EQ(anchor(4), flip(Rect(180, 600, 8, 20)));
}

TEST_F(CaretLocatorTest, AFlatCharacterInsideItsFieldTakesTheLineHeightOfANeighbour)
{
    const Rect area{300, 100, 400, 300}; // a text area, as KWrite's
    field->frame = area;
    field->selection = TextRange{12, 0};
    const Rect flatTrigger(351, 192, 8, 0);

    // The character after the trigger (the query's first letter) has its height.
    field->bounds[{8, 1}] = flatTrigger;
    field->bounds[{9, 1}] = Rect(359, 190, 8, 17);
    EXPECT_EQ(anchor(8), flip(Rect(351, 192, 8, 17)));

    // Every character flat: a usual line's height, so that the panel goes under the line.
    field->bounds[{9, 1}] = Rect(359, 192, 8, 0);
    EXPECT_EQ(anchor(8), flip(Rect(351, 192, 8, 18)));

    // Outside its field a flat rectangle says nothing: the next source decides.
    field->bounds[{8, 1}] = Rect(351, 600, 8, 0);
    field->bounds[{12, 0}] = Rect(391, 190, 0, 17);
    EXPECT_EQ(anchor(8), flip(Rect(391, 190, 0, 17)));
}

// KWrite's first line: a flat character's corner on the field's top edge, or a point above it once
// moved back by the line numbers' border (the same in the first column).
TEST_F(CaretLocatorTest, AFlatCharacterOnTheFieldsEdgeIsStillOnItsLine)
{
    const Rect area{300, 100, 400, 300};
    field->frame = area;
    field->selection = TextRange{4, 0};
    field->bounds[{4, 0}] = Rect(640, 380, 0, 17); // the caret's own rectangle, where nothing else is usable
    struct Case {
        const char* name;
        Point corner;
        bool onItsLine;
    };
    const Case cases[] = {
        {"the first line, on the top edge", {330, 100}, true},
        {"the first line, a point above the top edge", {330, 99}, true},
        {"the first column of the first line, a point beyond both edges", {299, 99}, true},
        {"the last line, on the bottom edge", {330, 400}, true},
        {"three points above the field", {330, 97}, false},
        {"three points left of the field", {297, 200}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field->bounds[{0, 1}] = Rect(c.corner, Size{8, 0});
        field->bounds[{1, 1}] = Rect(c.corner.x + 8, c.corner.y, 8, 0);
        const Rect expected = c.onItsLine ? Rect(c.corner, Size{8, 18}) : Rect(640, 380, 0, 17);
        EXPECT_EQ(anchor(0), flip(expected));
    }
}

TEST_F(CaretLocatorTest, AtTheStartOfTheTextOnlyTheEmptyRangeIsTried)
{
    field->frame = lineFrame;
    field->selection = TextRange{0, 0};
    anchor(std::nullopt);
    EXPECT_EQ(field->asked, (QList<TextRange>{{0, 0}}));

    field->selection = TextRange{3, 2};
    field->asked.clear();
    anchor(std::nullopt);
    EXPECT_EQ(field->asked, (QList<TextRange>{{3, 0}, {2, 1}}));
}

TEST_F(CaretLocatorTest, WithoutACaretTheFieldOrThePointerPlacesThePanel)
{
    struct Case {
        const char* name;
        std::optional<Rect> frame;
        Point mouse;
        Rect expected;
    };
    const Rect area(100, 200, 500, 300); // taller than a single line
    const Point onLine{300, screenHeight - 210};
    const Point justOutsideLine{97, screenHeight - 210}; // within the 4-point margin
    const Point elsewhere{1000, 100};
    auto at = [](Point p) { return Rect(p.x, p.y - 9, 0, 18); };
    const Case cases[] = {
        {"single-line field, pointer elsewhere", lineFrame, elsewhere, Rect(108, screenHeight - 224, 0, 24)},
        {"single-line field, pointer on it", lineFrame, onLine, at(onLine)},
        {"single-line field, pointer at its margin", lineFrame, justOutsideLine, at(justOutsideLine)},
        {"tall area, pointer elsewhere", area, elsewhere, at(elsewhere)},
        {"no frame", std::nullopt, elsewhere, at(elsewhere)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field->frame = c.frame;
        EXPECT_EQ(anchor(2, c.mouse), c.expected);
    }
    EXPECT_EQ(CaretLocator::anchor(screens, AXElement(), 2, {5, 5}), mouseRect);
}

TEST(CaretLocatorSim, TheTriggerOfASimulatedFieldInScreenCoordinates)
{
    SimWorld world;
    const auto editor = world.sim.openTextEditor(u"ci :smi"_s);
    const AXElement element = world.sim.handleFor(editor.field);
    const Rect rect = CaretLocator::anchor(world.platform->screens(), element, 3, {0, 0});
    const Rect trigger = editor.field->boundsForRange({3, 1});
    const Point bottomLeft = world.sim.toScreen({trigger.minX(), trigger.maxY()});
    EXPECT_EQ(rect, Rect(bottomLeft.x, bottomLeft.y, trigger.width(), trigger.height()));
}

TEST_F(CaretLocatorTest, ThePointerIsAskedOnlyWhenNoCaretPlacesThePanelAndThenOnce)
{
    int asked = 0;
    const auto pointer = [&asked] {
        ++asked;
        return Point{5, 5};
    };
    field->frame = lineFrame;
    field->selection = TextRange{10, 0};
    field->bounds[{4, 1}] = Rect(180, 202, 0, 20);
    EXPECT_EQ(CaretLocator::anchor(screens, AXElement(field), 4, pointer), flip(Rect(180, 202, 0, 20)));
    EXPECT_EQ(asked, 0);

    // No caret and a tall field: the pointer decides, read once for both of its uses.
    field->bounds.clear();
    field->frame = Rect(100, 200, 500, 300);
    EXPECT_EQ(CaretLocator::anchor(screens, AXElement(field), 4, pointer), mouseRect);
    EXPECT_EQ(asked, 1);

    EXPECT_EQ(CaretLocator::anchor(screens, AXElement(), 4, pointer), mouseRect);
    EXPECT_EQ(asked, 2);
}
