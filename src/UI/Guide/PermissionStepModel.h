#pragma once
#include "App/Shell/PermissionFlow.h"

#include <QString>
#include <optional>

namespace pictokey {

// What the step card shows for one state of the flow. Pure: the card reads the flow into a
// State on every change and draws from this.
namespace PermissionStepModel {

using Step = PermissionFlow::Step;

struct State {
    Step step = Step::Control;
    std::optional<Step> celebrating;
    bool requiresInputMonitoring = false;
    bool isRechecking = false;
    bool recheckFailed = false;
};
State read(const PermissionFlow& flow);

enum class DotFill { Passed, Current, Ahead };
struct Dot {
    Step step = Step::Control;
    QString title;
    DotFill fill = DotFill::Ahead;
    bool checkmark = false; // otherwise the step number
    int number = 1;
    bool primaryTitle = false;
};

// The name the desktop gives the step's permission; empty for Done.
QString paneName(Step step);
bool celebratingCurrent(const State& state);
QString celebrationTitle(const State& state);
QString celebrationDetail(const State& state);
QString instructionTitle(const State& state, const QString& appName);
// What to do next. A step with a command names it; without one, the Input Monitoring step says what
// is missing (the X server lacks RECORD or XTEST), the other step points at the enabling button.
QString instructionDetail(const State& state, bool hasCommand);
// The line under the recheck: after a failed enabling attempt, or after a recheck that found the
// permission still missing.
QString warning(const State& state, bool hasCommand, bool reopenFailed);
QString recheckTitle(const State& state);
bool recheckEnabled(const State& state);
// Disabled while the current step is celebrated.
bool reopenEnabled(const State& state);

// One dot, or two with a connector when Input Monitoring is required.
QList<Dot> dots(const State& state);
bool hasConnector(const State& state);
bool connectorGreen(const State& state);

// The program's name as shown to people.
QString appName();

} // namespace PermissionStepModel

} // namespace pictokey
