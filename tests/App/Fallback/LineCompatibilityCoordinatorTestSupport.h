#pragma once
// The fallback path's coordinator over the keyboard monitor's tap thread on
// the simulated desktop: a canvas-like destination, a small catalog, the
// coordinator's panel and recovery notice, and a loop that moves virtual time
// only once a running delivery's poster has run what it holds.
#include "App/Fallback/LineCompatibilityCoordinator.h"
#include "App/Fallback/FallbackRecoveryNotice.h"
#include "App/Fallback/UnifiedEventMutations.h"
#include "App/Fallback/UnifiedInputTap.h"
#include "App/Inline/KeyboardMonitorTestSupport.h"
#include "FallbackTransportTestSupport.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/Log.h"
#include "Platform/Sim/SimSystem.h"
#include "Platform/Sim/SimTextField.h"
#include "Support/QStringPrinter.h"
#include "Support/RecordingInlinePanel.h"

namespace pictokey::testing {

using namespace Qt::StringLiterals;
using Context = UnifiedInputState::Context;
using ViewState = UnifiedInputState::ViewState;
using Request = UnifiedInputState::Request;
using Transport = UnifiedInputState::Transport;
using Candidate = LineOwnedComposition::Candidate;

inline QList<EmojiItem> smileys()
{
    QList<EmojiItem> items;
    const QStringList values{u"😀"_s, u"😃"_s, u"😄"_s};
    for (int i = 0; i < values.size(); ++i) {
        EmojiItem item;
        item.id = u"smile-%1"_s.arg(i);
        item.value = values[i];
        item.title = u"笑臉%1"_s.arg(i);
        item.englishName = u"smiling face %1"_s.arg(i);
        item.keywords = {u"smile"_s};
        items.append(item);
    }
    EmojiItem unsafe; // never offered: it would type a line break
    unsafe.id = u"smile-unsafe"_s;
    unsafe.value = u"😀\u2028"_s;
    unsafe.keywords = {u"smile"_s};
    items.append(unsafe);
    return items;
}

class LineCompatibilityCoordinatorTest : public KeyboardMonitorTest {
protected:
    void SetUp() override
    {
        KeyboardMonitorTest::SetUp();
        // A canvas-like field: it takes keys, copy, cut and paste, but shows no text to accessibility.
        SimTextField::Options options;
        options.role = AX::GroupRole;
        canvas = std::make_shared<SimTextField>(Rect(220, 240, 600, 100), u"ok "_s, options);
        editor.window->addChild(canvas);
        for (const QString& attribute : {AX::Value, AX::SelectedTextRange, AX::SelectedText, AX::NumberOfCharacters})
            canvas->faults.readErrors[attribute] = AXError::AttributeUnsupported;
        editor.app->focus(canvas);
        LibraryStore::Environment libraryEnvironment;
        libraryEnvironment.clock = &world.clock;
        libraryEnvironment.mediaFolder = temp.file(u"Media"_s);
        library = std::make_unique<LibraryStore>(defaults, libraryEnvironment);
        catalog = std::make_unique<EmojiCatalog>(*library, preferences, smileys());
        ASSERT_TRUE(startRunning());
        makeCoordinator();
    }
    void TearDown() override
    {
        coordinator.reset(); // before the monitor it polls
        KeyboardMonitorTest::TearDown();
    }

    void makeCoordinator()
    {
        LineCompatibilityCoordinator::Environment environment;
        environment.mainQueue = &world.queue;
        environment.preferences = &preferences;
        environment.platform = world.platform;
        environment.catalog = catalog.get();
        environment.makePanel = [this] { return std::make_unique<RecordingInlinePanel>(panel); };
        environment.recoveryNotice = &notice;
        coordinator = std::make_unique<LineCompatibilityCoordinator>(*monitor, environment);
        coordinator->permits = [this](int32_t, const AXElement&) { return permitted; };
    }

    // Starts the coordinator and counts every report of the tap that reaches it.
    void start()
    {
        coordinator->start();
        auto handler = monitor->onUnifiedState;
        monitor->onUnifiedState = [this, handler](const std::optional<ViewState>& view,
                                                  const std::optional<Request>& request) {
            ++reports;
            if (request)
                lastRequest = request;
            handler(view, request);
        };
    }
    // What the tap thread posted so far has reached the coordinator.
    void deliverReports()
    {
        EXPECT_TRUE(onTap([](UnifiedInputTap&) {}));
        world.queue.runUntilIdle();
    }
    void pollAndDeliver()
    {
        coordinator->poll();
        deliverReports();
    }
    // The tap follows this query for the published destination; the next poll brings it to the panel.
    ViewState typedQuery(const QString& literal)
    {
        ViewState shown;
        EXPECT_TRUE(onTap([&](UnifiedInputTap& tap) {
            EXPECT_TRUE(tap.state.context.has_value()) << "a destination was published";
            tap.state.view = ViewState{QUuid::createUuid(), ++tap.state.revision, *tap.state.context, literal, 0, {}};
            shown = *tap.state.view;
        }));
        pollAndDeliver();
        return shown;
    }
    std::optional<Request> tapRequest()
    {
        std::optional<Request> request;
        EXPECT_TRUE(onTap([&](UnifiedInputTap& tap) { request = tap.state.request; }));
        return request;
    }
    QStringList unifiedLines() const
    {
        QStringList lines;
        for (const Log::Record& record : sink.records()) {
            if (record.category == u"unified-input"_s)
                lines.append(record.message);
        }
        return lines;
    }
    int linesWith(const QString& part) const { return int(unifiedLines().filter(part).size()); }

    // The poster of the delivery the tap runs now, if any.
    std::shared_ptr<UnifiedEventMutations> runningPoster()
    {
        std::shared_ptr<UnifiedEventMutations> poster;
        EXPECT_TRUE(onTap([&](UnifiedInputTap& tap) { poster = tap.mutations; }));
        return poster;
    }
    // Runs the desktop until the condition holds or that much virtual time passed. Virtual time
    // moves only once the running delivery's poster has run what it holds (the main queue keeps
    // answering its questions meanwhile), so no deadline passes while a post is on its way.
    bool drive(const std::function<bool()>& condition, double seconds = 1.0)
    {
        const double end = world.clock.uptime() + seconds;
        for (;;) {
            deliverReports();
            if (auto poster = runningPoster()) {
                for (int i = 0; i < 5000 && !poster->waitUntilQueuedWorkRan(0.001); ++i)
                    world.queue.runUntilIdle();
            }
            world.queue.runUntilIdle();
            if (condition())
                return true;
            if (world.clock.uptime() >= end)
                return false;
            world.queue.advance(0.001);
        }
    }
    // The acknowledged view the tap holds now.
    std::optional<ViewState> acknowledged()
    {
        std::optional<ViewState> ack;
        EXPECT_TRUE(onTap([&](UnifiedInputTap& tap) { ack = tap.state.ack; }));
        return ack;
    }
    // The user types into the destination until the panel shows and acknowledged what was typed.
    bool typeUntilShown(const QString& text)
    {
        const std::optional<ViewState> before = acknowledged();
        world.sim.type(text);
        return drive([&] {
            const auto ack = acknowledged();
            return ack && ack != before && !ack->literal.isEmpty() && text.endsWith(ack->literal)
                && coordinator->isPanelVisible();
        });
    }
    // Every delivery's end, however it ended.
    int ends() const
    {
        return linesWith(u"event=transaction-completed"_s) + linesWith(u"event=transaction-rejected"_s)
            + linesWith(u"event=line-tracked outcome="_s);
    }
    // Return on the shown panel, and the delivery run to its end.
    bool chooseWithReturn()
    {
        const int before = ends();
        world.sim.press(KeyCode::Return);
        const bool ended = drive([&] { return ends() > before && !coordinator->handled(); });
        settleDesktop();
        return ended;
    }
    // The desktop delivers what was posted last (posted events reach it a moment later).
    void settleDesktop()
    {
        drive([] { return false; }, 0.01);
    }
    void setUserClipboard() { world.sim.pasteboard().writeForeign(userClipboardItems()); }
    bool clipboardIsTheUsers() const { return world.sim.pasteboard().contents() == userClipboardItems(); }
    // Nothing the user typed or chose reached the log.
    void expectNothingLogged(const QStringList& texts) const
    {
        for (const Log::Record& record : sink.records()) {
            for (const QString& text : texts)
                EXPECT_FALSE(record.message.contains(text)) << record.message.toStdString();
        }
    }

    KeyEvent typed(const QString& text) const
    {
        KeyEvent event;
        event.keyCode = KeyCode::A;
        event.text = text;
        event.targetPid = editor.app->pid();
        return event;
    }

    CapturingLogSink sink;
    MemoryKeyValueStore defaults;
    AppPreferences preferences{defaults};
    std::unique_ptr<LibraryStore> library;
    std::unique_ptr<EmojiCatalog> catalog;
    std::shared_ptr<SimTextField> canvas;
    std::shared_ptr<RecordingInlinePanel::Record> panel = std::make_shared<RecordingInlinePanel::Record>();
    FallbackRecoveryNotice notice{world.sim.pasteboard()};
    std::unique_ptr<LineCompatibilityCoordinator> coordinator;
    bool permitted = true;
    int reports = 0;
    std::optional<Request> lastRequest; // the last request the tap reported
};

} // namespace pictokey::testing
