#include "UI/Guide/PermissionOnboardingModel.h"

#include "Data/L10n.h"

using namespace Qt::StringLiterals;

namespace pictokey {

bool PermissionOnboardingModel::canContinue() const
{
    return !(page_ == Page::Permissions && requiredMissing());
}

QString PermissionOnboardingModel::readyTitle() const
{
    if (requiredMissing())
        return L10n::tr(u"先試用 Pictokey"_s);
    if (!allSet())
        return L10n::tr(u"正在檢查背景快捷鍵…"_s);
    return L10n::tr(u"設定完成"_s);
}

QString PermissionOnboardingModel::readyDescription() const
{
    if (requiredMissing())
        return L10n::tr(u"你可以先用搜尋面板，之後從選單列補上權限。"_s);
    if (!allSet())
        return L10n::tr(u"權限已開啟，快捷鍵正在啟動。"_s);
    return L10n::tr(u"Pictokey 已準備好。"_s);
}

QString PermissionOnboardingModel::readyKeyboardDetail() const
{
    if (requiredMissing())
        return L10n::tr(u"開啟必要權限後，即可在文字欄使用。"_s);
    if (!allSet())
        return L10n::tr(u"背景快捷鍵正在啟動，請稍候。"_s);
    if (status_.listenOnlySafetyMode())
        return L10n::tr(u"目前只觀察按鍵，不攔下 Enter；請點選候選"_s);
    return L10n::tr(u"從候選表情選取，按 Enter 插入。"_s);
}

QString PermissionOnboardingModel::permissionSummary() const
{
    if (allSet())
        return L10n::tr(u"必要權限已完成。"_s);
    if (!requiredMissing())
        return L10n::tr(u"正在檢查背景快捷鍵…"_s);
    const PermissionReadiness now = readiness();
    int granted = now.control == PermissionAuthorization::Granted ? 1 : 0;
    int total = 1;
    if (now.requiresInputMonitoring) {
        ++total;
        if (now.listen == PermissionAuthorization::Granted)
            ++granted;
    }
    return L10n::tr(u"已開啟 %@／%@ 項必要權限"_s, QString::number(granted), QString::number(total));
}

QString PermissionOnboardingModel::permissionsExplanation() const
{
    if (status_.requiresInputMonitoring())
        return L10n::tr(u"這台 Mac 需要裝置控制與輸入監控，才能啟用背景快捷鍵。"_s);
    return L10n::tr(u"開啟裝置控制，即可偵測觸發符號並在文字欄插入表情。"_s);
}

QString PermissionOnboardingModel::primaryActionTitle() const
{
    switch (page_) {
    case Page::Welcome: return L10n::tr(u"開始設定"_s);
    case Page::Permissions: return L10n::tr(u"繼續"_s);
    case Page::Ready: break;
    }
    if (requiredMissing())
        return L10n::tr(u"繼續設定權限"_s);
    if (!allSet())
        return L10n::tr(u"稍後設定"_s);
    return L10n::tr(u"完成設定"_s);
}

std::optional<PermissionOnboardingModel::Action> PermissionOnboardingModel::primaryAction() const
{
    switch (page_) {
    case Page::Welcome: return Action{Page::Permissions};
    case Page::Permissions:
        if (!canContinue())
            return std::nullopt;
        return Action{Page::Ready};
    case Page::Ready: break;
    }
    if (requiredMissing())
        return Action{Page::Permissions};
    return Action{};
}

std::optional<PermissionOnboardingModel::SecondaryButton> PermissionOnboardingModel::secondaryButton() const
{
    switch (page_) {
    case Page::Welcome: return SecondaryButton{L10n::tr(u"稍後設定"_s), Action{}};
    case Page::Permissions: return SecondaryButton{L10n::tr(u"略過此步驟"_s), Action{Page::Ready}};
    case Page::Ready: break;
    }
    if (requiredMissing())
        return SecondaryButton{L10n::tr(u"稍後設定"_s), Action{}};
    return std::nullopt;
}

int PermissionOnboardingModel::topPadding() const
{
    // The permissions page is taller in English, and with a browser's notice under its accessibility row.
    const bool taller = L10n::identifier() == u"en"_s || status_.browserHint().has_value();
    return taller && page_ == Page::Permissions ? 48 : 90;
}

QString PermissionOnboardingModel::dotName(int index)
{
    return L10n::tr(u"步驟 %@／%@"_s, QString::number(index + 1), QString::number(pageCount));
}

} // namespace pictokey
