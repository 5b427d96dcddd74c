#include "App/Inline/AXFocusedElementResolver.h"

#include "Platform/Sim/SimTestFixture.h"

#include <gtest/gtest.h>

#include <deque>

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;
using Resolver = AXFocusedElementResolver;

namespace {

constexpr int32_t linePid = 700;

// Plain elements: numbers.
enum Element { Field = 1, SystemField, Elsewhere, Stalled };

// Scripted reads: each call takes the next answer.
struct Script {
    std::deque<Resolver::ReadResult<int>> application;
    std::deque<Resolver::ReadResult<int>> system;
    QHash<int, Resolver::Metadata> metadata; // other elements belong to LINE with a text-field role
    int applicationReads = 0;
    int systemReads = 0;

    std::optional<int> resolve(int32_t pid = linePid)
    {
        auto next = [](std::deque<Resolver::ReadResult<int>>& queue, int& count) {
            ++count;
            if (queue.empty())
                return Resolver::ReadResult<int>::failure(AXError::Failure);
            auto r = queue.front();
            queue.pop_front();
            return r;
        };
        return Resolver::resolve(
            pid, [&] { return next(application, applicationReads); }, [&] { return next(system, systemReads); },
            [&](int element) {
                return metadata.value(
                    element, Resolver::Metadata{linePid, AXError::Success, AX::TextFieldRole, AXError::Success});
            });
    }
};

Resolver::ReadResult<int> found(Element element)
{
    return Resolver::ReadResult<int>::success(element);
}
Resolver::ReadResult<int> failed(AXError error)
{
    return Resolver::ReadResult<int>::failure(error);
}

} // namespace

TEST(AXFocusedElementResolverTest, RetriesOnlyAfterInvalidElementOrCannotCompleteThenTriesTheSystemFocus)
{
    const Resolver::Metadata otherProcess{linePid + 1, AXError::Success, AX::TextFieldRole, AXError::Success};
    const Resolver::Metadata pidTimedOut{0, AXError::CannotComplete, std::nullopt, AXError::Failure};
    struct Case {
        const char* name;
        std::deque<Resolver::ReadResult<int>> application;
        std::deque<Resolver::ReadResult<int>> system;
        std::optional<int> expected;
        int applicationReads;
        int systemReads;
    };
    const Case cases[] = {
        {"first read accepted", {found(Field)}, {}, Field, 1, 0},
        {"-25204 then a second read", {failed(AXError::CannotComplete), found(Field)}, {}, Field, 2, 0},
        {"-25202 then a second read", {failed(AXError::InvalidUIElement), found(Field)}, {}, Field, 2, 0},
        {"both fail: the system focus of LINE",
         {failed(AXError::CannotComplete), failed(AXError::CannotComplete)},
         {found(SystemField)},
         SystemField,
         2,
         1},
        {"both fail: the system focus of another process is refused",
         {failed(AXError::CannotComplete), failed(AXError::InvalidUIElement)},
         {found(Elsewhere)},
         std::nullopt,
         2,
         1},
        {"both fail, system focus fails too",
         {failed(AXError::CannotComplete), failed(AXError::CannotComplete)},
         {failed(AXError::CannotComplete)},
         std::nullopt,
         2,
         1},
        {"second read fails otherwise: no system focus",
         {failed(AXError::CannotComplete), failed(AXError::NoValue)},
         {found(SystemField)},
         std::nullopt,
         2,
         0},
        {"-25212: no retry", {failed(AXError::NoValue), found(Field)}, {}, std::nullopt, 1, 0},
        {"-25200: no retry", {failed(AXError::Failure), found(Field)}, {}, std::nullopt, 1, 0},
        {"element of another process: no retry", {found(Elsewhere), found(Field)}, {}, std::nullopt, 1, 0},
        {"pid query timed out: retried", {found(Stalled), found(Field)}, {}, Field, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script{c.application, c.system, {{Elsewhere, otherProcess}, {Stalled, pidTimedOut}}};
        EXPECT_EQ(script.resolve(), c.expected);
        EXPECT_EQ(script.applicationReads, c.applicationReads);
        EXPECT_EQ(script.systemReads, c.systemReads);
    }

    Script none{{found(Field)}, {}, {}};
    EXPECT_EQ(none.resolve(0), std::nullopt);
    EXPECT_EQ(none.applicationReads, 0);
}

TEST(AXFocusedElementResolverTest, ValidationWantsTheAskedProcessAndAnAXRoleOfThreeTo64Characters)
{
    auto meta = [](std::optional<QString> role, AXError roleError = AXError::Success, int32_t pid = linePid) {
        return Resolver::Metadata{pid, AXError::Success, std::move(role), roleError};
    };
    struct Case {
        const char* name;
        Resolver::Metadata metadata;
        std::optional<AXError> expected;
    };
    const Case cases[] = {
        {"text field", meta(AX::TextFieldRole), std::nullopt},
        {"three characters", meta(u"AXB"_s), std::nullopt},
        {"64 characters", meta(u"AX"_s + QString(62, u'x')), std::nullopt},
        {"65 characters", meta(u"AX"_s + QString(63, u'x')), AXError::Failure},
        {"only the prefix", meta(u"AX"_s), AXError::Failure},
        {"no AX prefix", meta(u"TextField"_s), AXError::Failure},
        {"lower-case prefix", meta(u"axTextField"_s), AXError::Failure},
        {"role missing", meta(std::nullopt), AXError::Failure},
        {"role read failed", meta(std::nullopt, AXError::NoValue), AXError::NoValue},
        {"another process", meta(AX::TextFieldRole, AXError::Success, linePid + 1), AXError::IllegalArgument},
        {"pid query failed", {0, AXError::InvalidUIElement, std::nullopt, AXError::Failure}, AXError::InvalidUIElement},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Resolver::validationError(c.metadata, linePid), c.expected);
    }
}

class AXFocusedElementResolverSimTest : public ::testing::Test {
protected:
    SimDesktop::Editor openLine()
    {
        return world.sim.openTextEditor(u"hello"_s, Resolver::lineBundleIdentifier, u"LINE"_s);
    }
    SimWorld world;
};

TEST_F(AXFocusedElementResolverSimTest, FindsLinesFocusedFieldAndNothingInOtherApplications)
{
    const auto line = openLine();
    const auto focused = Resolver::focusedElement(line.app->pid(), *world.platform);
    ASSERT_TRUE(focused);
    EXPECT_EQ(*focused, world.sim.handleFor(line.field));

    const auto other = world.sim.openTextEditor(u"hello"_s);
    world.sim.accessibility().clearCallLog();
    EXPECT_EQ(Resolver::focusedElement(other.app->pid(), *world.platform), std::nullopt);
    EXPECT_EQ(Resolver::focusedElement(0, *world.platform), std::nullopt);
    EXPECT_EQ(Resolver::focusedElement(9999, *world.platform), std::nullopt);
    EXPECT_TRUE(world.sim.accessibility().callLog().isEmpty());

    line.field->role = u"TextField"_s; // not an Accessibility role
    EXPECT_EQ(Resolver::focusedElement(line.app->pid(), *world.platform), std::nullopt);
}

TEST_F(AXFocusedElementResolverSimTest, AHangingLineCostsThreeShortTimeOutsAtMost)
{
    const auto line = openLine();
    line.app->latency = 1.0;
    const double start = world.clock.uptime();
    EXPECT_EQ(Resolver::focusedElement(line.app->pid(), *world.platform), std::nullopt);
    // Two application reads and the system-wide read, each cut off at 0.025 s.
    EXPECT_NEAR(world.clock.uptime() - start, 3 * Resolver::messagingTimeout, 1e-9);
    // The program's default time-out is left as it was.
    EXPECT_EQ(world.sim.accessibility().processMessagingTimeout(), SimAccessibility::systemDefaultTimeout);
}
