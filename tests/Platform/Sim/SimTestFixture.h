#pragma once
// The simulated desktop on a virtual clock, for the Sim tests and the
// conformance suite's Sim driver.
#include "Platform/ConformanceTestDriver.h"
#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimKeyboard.h"
#include "Platform/Sim/SimPasteboard.h"
#include "Platform/Sim/SimServices.h"
#include "Platform/Sim/SimSystem.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

namespace pictokey::testing {

struct SimWorld {
    ManualClock clock;
    VirtualMainQueue queue{clock};
    SimDesktop sim{clock, queue};
    std::shared_ptr<Platform> platform = sim.platform();

    // Runs the virtual queue in small steps until the condition holds or the time passes.
    bool runUntil(const std::function<bool()>& condition, double seconds)
    {
        const double end = clock.uptime() + seconds;
        for (;;) {
            queue.runUntilIdle();
            if (condition())
                return true;
            if (clock.uptime() >= end)
                return false;
            queue.advance(0.005);
        }
    }

    // For work on another thread (a tap thread): runs what the virtual queue holds, without moving its clock, until
    // the condition holds or the real time passes.
    bool settle(const std::function<bool()>& condition, double seconds)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            queue.runUntilIdle();
            if (condition())
                return true;
            if (timer.elapsed() > qint64(seconds * 1000))
                return false;
            QThread::usleep(500);
        }
    }
};

class SimDesktopDriver : public DesktopDriver {
public:
    Platform& platform() override { return *world.platform; }
    Target openTextField(const QString& text) override
    {
        editor = world.sim.openTextEditor(text, QStringLiteral("org.example.Notes"), QStringLiteral("Notes"));
        return {editor.app->pid(), editor.app->bundleIdentifier()};
    }
    void typeText(const QString& text) override { world.sim.type(text); }
    void pressKey(int64_t keyCode, EventFlags modifiers) override { world.sim.press(keyCode, modifiers); }
    QString fieldText() override { return editor.field ? editor.field->text() : QString(); }
    TextRange fieldSelection() override { return editor.field ? editor.field->selection() : TextRange{}; }
    bool waitUntil(const std::function<bool()>& condition, double seconds) override
    {
        return world.runUntil(condition, seconds);
    }
    void expectUndeclaredSwallows() override { world.sim.keyboard().setMisusesExpected(true); }

    SimWorld world;
    SimDesktop::Editor editor;
};

} // namespace pictokey::testing
