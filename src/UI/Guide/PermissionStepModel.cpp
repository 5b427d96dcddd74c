#include "UI/Guide/PermissionStepModel.h"

#include "Data/L10n.h"
#include "Foundation/Bundle.h"

using namespace Qt::StringLiterals;

namespace pictokey::PermissionStepModel {

State read(const PermissionFlow& flow)
{
    return State{flow.step(), flow.celebrating(), flow.requiresInputMonitoring(), flow.isRechecking(),
                 flow.recheckFailed()};
}

QString paneName(Step step)
{
    switch (step) {
    case Step::Control: return L10n::tr(u"裝置控制和資料取用"_s);
    case Step::Listen: return L10n::tr(u"輸入監控"_s);
    case Step::Done: break;
    }
    return {};
}

bool celebratingCurrent(const State& state)
{
    return state.celebrating && *state.celebrating == state.step;
}

QString celebrationTitle(const State& state)
{
    return L10n::tr(u"「%@」已開啟"_s, paneName(state.step));
}

QString celebrationDetail(const State& state)
{
    if (state.step == Step::Control && state.requiresInputMonitoring)
        return L10n::tr(u"接下來請開啟輸入監控。"_s);
    return L10n::tr(u"正在檢查背景快捷鍵…"_s);
}

QString instructionTitle(const State& state, const QString& appName)
{
    return L10n::tr(u"將「%@」拖入上方「%@」清單"_s, appName, paneName(state.step));
}

QString instructionDetail(const State& state, bool hasCommand)
{
    if (hasCommand)
        return L10n::tr(u"開啟右側開關後，按「重新檢查」。"_s);
    if (state.step == Step::Listen)
        return L10n::tr(
            u"這個桌面的 X 伺服器沒有提供 RECORD 或 XTEST 擴充功能，Pictokey 收不到按鍵。請改用提供它們的 X 工作階段，再按「重新檢查」。"_s);
    return L10n::tr(u"按下方「嘗試開啟」後，按「重新檢查」。"_s);
}

QString warning(const State& state, bool hasCommand, bool reopenFailed)
{
    if (hasCommand)
        return reopenFailed ? L10n::tr(u"沒有自動完成，請照上方指令操作。"_s)
                            : L10n::tr(u"尚未取得權限，請確認右側開關已開啟。"_s);
    if (state.step == Step::Listen)
        return L10n::tr(u"仍未取得輸入監控：這個 X 伺服器沒有提供 RECORD 或 XTEST。"_s);
    return reopenFailed ? L10n::tr(u"沒有自動完成，請在桌面的輔助使用設定中開啟後，再按「重新檢查」。"_s)
                        : L10n::tr(u"尚未取得權限，請按「嘗試開啟」。"_s);
}

QString recheckTitle(const State& state)
{
    return state.isRechecking ? L10n::tr(u"正在檢查…"_s) : L10n::tr(u"重新檢查"_s);
}

bool recheckEnabled(const State& state)
{
    return !state.isRechecking;
}

bool reopenEnabled(const State& state)
{
    return !celebratingCurrent(state);
}

namespace {

int order(Step step)
{
    return static_cast<int>(step);
}

Dot dot(const State& state, Step step, const QString& title)
{
    Dot dot;
    dot.step = step;
    dot.title = title;
    dot.number = order(step) + 1;
    const bool passed = order(step) < order(state.step) || state.celebrating == step;
    dot.fill = passed ? DotFill::Passed : step == state.step ? DotFill::Current : DotFill::Ahead;
    dot.checkmark = passed;
    dot.primaryTitle = order(step) <= order(state.step) || state.celebrating == step;
    return dot;
}

} // namespace

QList<Dot> dots(const State& state)
{
    QList<Dot> list{dot(state, Step::Control, L10n::tr(u"裝置控制"_s))};
    if (state.requiresInputMonitoring)
        list << dot(state, Step::Listen, L10n::tr(u"輸入監控"_s));
    return list;
}

bool hasConnector(const State& state)
{
    return state.requiresInputMonitoring;
}

bool connectorGreen(const State& state)
{
    return !(state.step == Step::Control && state.celebrating != Step::Control);
}

QString appName()
{
    if (const auto name = Bundle::main().infoString(u"CFBundleDisplayName"_s); name && !name->isEmpty())
        return *name;
    return L10n::tr(u"Pictokey"_s);
}

} // namespace pictokey::PermissionStepModel
