#pragma once
// The fallback transports on the simulated desktop: a destination field, the
// user's clipboard, a delivery's poster on the Sim's keyboard, and a loop that
// moves virtual time only once the poster's queue has run what it holds (so a
// deadline never passes while a post is still on its way).
#include "App/Fallback/UnifiedEventMutations.h"
#include "App/Fallback/UnifiedInputState.h"
#include "Foundation/Semaphore.h"
#include "Platform/Sim/SimTestFixture.h"

#include <atomic>

namespace pictokey::testing {

// A clipboard of two items, one with two types, as the user left it.
inline QList<PasteboardItem> userClipboardItems()
{
    return {PasteboardItem{{PasteboardType::String, QByteArrayLiteral("user text")},
                           {PasteboardType::HTML, QByteArrayLiteral("<b>user text</b>")}},
            PasteboardItem{{PasteboardType::PNG, QByteArray(64, '\x89')}}};
}

class FallbackTransportTest : public ::testing::Test {
protected:
    void openDestination(const QString& text, SimTextField::Options options = {},
                         const QString& bundleIdentifier = QStringLiteral("org.example.Notes"))
    {
        editor = world.sim.openTextEditor(text, bundleIdentifier);
        editor.field->options.copyWholeText = options.copyWholeText;
        editor.field->options.cutWholeText = options.cutWholeText;
        editor.field->options.copyTrailingNul = options.copyTrailingNul;
        editor.field->options.rightArrowFromCaret = options.rightArrowFromCaret;
        editor.field->options.paste = options.paste;
        editor.field->options.pasteDelay = options.pasteDelay;
        world.queue.runUntilIdle();
        world.sim.keyboard().clearDeliveries();
    }

    QList<PasteboardItem> userItems() const { return userClipboardItems(); }
    void setUserClipboard() { world.sim.pasteboard().writeForeign(userItems()); }
    bool clipboardIsTheUsers() const { return world.sim.pasteboard().contents() == userItems(); }

    std::shared_ptr<UnifiedEventMutations> makeMutations()
    {
        UnifiedEventMutations::Environment environment;
        environment.poster = world.platform->facilities().eventPoster;
        environment.mainQueue = &world.queue;
        auto v = valid;
        mutations = std::make_shared<UnifiedEventMutations>(
            editor.app->pid(), [v] { return v->load(); }, [v] { return v->load(); }, [v] { return v->load(); },
            environment);
        return mutations;
    }

    UnifiedInputState::Request
    request(const QString& literal, const QString& value,
            UnifiedInputState::Transport transport = UnifiedInputState::Transport::LiteralReceipt,
            const QString& source = QStringLiteral("com.apple.keylayout.US")) const
    {
        UnifiedInputState::Request r;
        r.id = QUuid::createUuid();
        r.view.epoch = QUuid::createUuid();
        r.view.context.pid = editor.app->pid();
        r.view.context.window = QUuid::createUuid();
        r.view.context.focus = QUuid::createUuid();
        r.view.context.source = source;
        r.view.context.transport = transport;
        r.view.context.expires = world.clock.uptime() + 0.2;
        r.view.literal = literal;
        r.value = value;
        r.deadline = world.clock.uptime() + UnifiedInputState::requestWindow;
        return r;
    }

    // Runs the desktop until the condition holds or that much virtual time passed.
    bool drive(const std::function<bool()>& condition, double seconds)
    {
        const double end = world.clock.uptime() + seconds;
        for (;;) {
            world.queue.runUntilIdle();
            if (mutations) {
                EXPECT_TRUE(mutations->waitUntilQueuedWorkRan(5.0));
            }
            world.queue.runUntilIdle();
            if (condition())
                return true;
            if (world.clock.uptime() >= end)
                return false;
            world.queue.advance(0.001);
        }
    }
    void driveFor(double seconds)
    {
        drive([] { return false; }, seconds);
    }

    // The posted key downs that reached the desktop.
    int postedKeyDowns() const
    {
        int count = 0;
        for (const SimDelivery& delivery : world.sim.keyboard().deliveries())
            count += delivery.origin != SimDelivery::Origin::User && delivery.event.type == EventType::KeyDown;
        return count;
    }

    SimWorld world;
    SimDesktop::Editor editor;
    std::shared_ptr<std::atomic<bool>> valid = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<UnifiedEventMutations> mutations;
};

} // namespace pictokey::testing
