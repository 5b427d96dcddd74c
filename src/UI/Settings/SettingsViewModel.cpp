#include "UI/Settings/SettingsViewModel.h"

#include "App/Feedback/FeedbackWindowShowing.h"
#include "App/Shell/ShortcutStatus.h"
#include "Data/L10n.h"
#include "Data/StorageNotice.h"
#include "Data/TriggerSet.h"

using namespace Qt::StringLiterals;

namespace pictokey {

SettingsViewModel::SettingsViewModel(Environment environment, QObject* parent)
    : QObject(parent), preferences_(environment.preferences ? environment.preferences : &AppPreferences::shared()),
      status_(environment.status ? environment.status : &ShortcutStatus::shared()), feedback_(environment.feedback),
      isPreview_(environment.isPreview)
{
    // A refused write would otherwise look stored until the next launch brings the old choice back.
    connect(preferences_, &AppPreferences::unsavedKeysChanged, this, &SettingsViewModel::changed);
}

std::optional<QString> SettingsViewModel::storageLine() const
{
    return StorageNotice::unsavedLine(preferences_->defaults(), StorageNotice::Subject::Settings,
                                      !preferences_->unsavedKeys().isEmpty());
}

void SettingsViewModel::setCustomTrigger(const QString& text)
{
    if (customTrigger_ == text)
        return;
    customTrigger_ = text;
    emit changed();
}

void SettingsViewModel::setDomain(const QString& text)
{
    if (domain_ == text)
        return;
    domain_ = text;
    emit changed();
}

void SettingsViewModel::setNotice(const std::optional<QString>& notice)
{
    notice_ = notice;
    emit changed();
}

QString SettingsViewModel::headerSubtitle() const
{
    return isPreview_ ? L10n::tr(u"設定會保留在預覽版中；背景快捷鍵目前使用上一版。"_s)
                      : L10n::tr(u"打造適合你的 Pictokey 體驗，修改後自動儲存。"_s);
}

bool SettingsViewModel::hasPermissionGap() const
{
    return !status_->readiness().fullyReady();
}

SettingsViewModel::UpperSlot SettingsViewModel::upperSlot() const
{
    if (isPreview_)
        return UpperSlot::PreviewHeading;
    return hasPermissionGap() ? UpperSlot::PermissionCard : UpperSlot::Nothing;
}

bool SettingsViewModel::lowerSlotShowsCard() const
{
    return !isPreview_ && !hasPermissionGap();
}

QString SettingsViewModel::loginStatusLine() const
{
    if (isPreview_)
        return L10n::tr(u"預覽版只保存選擇，不會加入 macOS 登入項目。"_s);
    // Looked up now from its key, so it follows the interface language.
    return preferences_->loginStatusText();
}

QList<SettingsViewModel::TriggerChip> SettingsViewModel::triggerChips() const
{
    const AppPreferences::State& state = preferences_->state();
    QStringList symbols = TriggerSet::presets();
    if (!state.customTrigger.isEmpty())
        symbols.append(state.customTrigger);
    QList<TriggerChip> chips;
    for (const QString& symbol : symbols) {
        const bool selected = symbol == state.triggerSymbol;
        chips.append({symbol, selected, L10n::tr(u"觸發符號 "_s) + symbol,
                      selected ? L10n::tr(u"已選取"_s) : L10n::tr(u"未選取"_s)});
    }
    return chips;
}

QString SettingsViewModel::triggerCaption() const
{
    return L10n::tr(u"中文輸入時打「%@笑」也會出現候選；只有關鍵字比對到表情才會跳出。"_s,
                    TriggerSet::fullWidth(preferences_->triggers().half));
}

QString SettingsViewModel::toneName(SkinTone tone)
{
    switch (tone) {
    case SkinTone::Standard: return L10n::tr(u"預設"_s);
    case SkinTone::Light: return L10n::tr(u"淺色"_s);
    case SkinTone::MediumLight: return L10n::tr(u"中淺色"_s);
    case SkinTone::Medium: return L10n::tr(u"中色"_s);
    case SkinTone::MediumDark: return L10n::tr(u"中深色"_s);
    case SkinTone::Dark: return L10n::tr(u"深色"_s);
    }
    return {};
}

QList<SettingsViewModel::ToneButton> SettingsViewModel::toneButtons() const
{
    QList<ToneButton> buttons;
    for (SkinTone tone : allSkinTones) {
        const bool selected = preferences_->state().skinTone == tone;
        const QString name = toneName(tone);
        buttons.append({tone, sample(tone), name, L10n::tr(u"膚色："_s) + name,
                        selected ? L10n::tr(u"已選取"_s) : L10n::tr(u"未選取"_s), selected});
    }
    return buttons;
}

bool SettingsViewModel::canAddWebsite() const
{
    return !domain_.trimmed().isEmpty();
}

void SettingsViewModel::chooseAppearance(AppAppearanceMode mode)
{
    preferences_->setAppearance(mode);
}

void SettingsViewModel::chooseLanguage(AppLanguage language)
{
    preferences_->setLanguage(language);
}

void SettingsViewModel::chooseTrigger(const QString& symbol)
{
    triggerError_ = preferences_->setTriggerSymbol(symbol);
    emit changed();
}

void SettingsViewModel::openCustomTrigger()
{
    editingCustomTrigger_ = true;
    emit changed();
    emit customTriggerFocusRequested();
}

void SettingsViewModel::applyCustomTrigger()
{
    // Spaces and tabs around the symbol are slips of typing; a line break is not.
    qsizetype begin = 0;
    qsizetype end = customTrigger_.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(customTrigger_[begin]))
        ++begin;
    while (end > begin && blank(customTrigger_[end - 1]))
        --end;
    triggerError_ = preferences_->setTriggerSymbol(customTrigger_.mid(begin, end - begin));
    if (!triggerError_) {
        customTrigger_.clear();
        editingCustomTrigger_ = false;
    }
    emit changed();
}

void SettingsViewModel::cancelCustomTrigger()
{
    editingCustomTrigger_ = false;
    customTrigger_.clear();
    emit changed();
}

void SettingsViewModel::setFullWidthTrigger(bool allowed)
{
    AppPreferences::State state = preferences_->state();
    state.fullWidthTrigger = allowed;
    preferences_->setState(state);
    preferences_->save();
}

void SettingsViewModel::setLaunchAtLogin(bool launch)
{
    AppPreferences::State state = preferences_->state();
    state.launchAtLogin = launch;
    preferences_->setState(state);
    preferences_->save();
    preferences_->applyLoginPreference();
}

void SettingsViewModel::setAlwaysShowInDock(bool show)
{
    AppPreferences::State state = preferences_->state();
    state.alwaysShowInDock = show;
    preferences_->setState(state);
    preferences_->save();
    // The shell follows the mirror, so it is assigned only once the choice is stored.
    preferences_->setAlwaysShowInDock(show);
}

void SettingsViewModel::chooseSkinTone(SkinTone tone)
{
    AppPreferences::State state = preferences_->state();
    state.skinTone = tone;
    preferences_->setState(state);
    preferences_->save();
}

void SettingsViewModel::reportProblem()
{
    if (!feedback_)
        return;
    feedback_->show(status_->listenAccess() == PermissionAuthorization::Granted, status_->controlAuthorized(),
                    status_->keyboardReady(), std::nullopt);
}

void SettingsViewModel::addApps()
{
    try {
        const int added = preferences_->chooseApps();
        if (added > 0)
            setNotice(L10n::tr(u"已加入 %@ 個 App。"_s, QString::number(added)));
    } catch (const AppPreferencesError& error) {
        setNotice(error.localizedDescription);
    }
}

void SettingsViewModel::setAppEnabled(bool enabled, const QString& id)
{
    preferences_->setAppEnabled(enabled, id);
}

void SettingsViewModel::removeApp(const QString& id)
{
    preferences_->removeApp(id);
}

void SettingsViewModel::addWebsite()
{
    if (const auto error = preferences_->addWebsite(domain_)) {
        setNotice(*error);
        return;
    }
    domain_.clear();
    setNotice(L10n::tr(u"網站已加入停用清單。"_s));
}

void SettingsViewModel::setWebsiteEnabled(bool enabled, const QString& id)
{
    preferences_->setWebsiteEnabled(enabled, id);
}

void SettingsViewModel::removeWebsite(const QString& id)
{
    preferences_->removeWebsite(id);
}

} // namespace pictokey
