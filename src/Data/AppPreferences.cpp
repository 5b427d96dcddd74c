#include "Data/AppPreferences.h"
#include "Data/L10n.h"

#include "Data/StoredDocument.h"
#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/EnumText.h"
#include "Foundation/Json.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/Log.h"
#include "Platform/LoginItems.h"
#include "Platform/OpenPanel.h"
#include "Platform/Platform.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace pictokey {

// MARK: - Enumerations

QString toString(SkinTone tone)
{
    switch (tone) {
    case SkinTone::Standard: return u"standard"_s;
    case SkinTone::Light: return u"light"_s;
    case SkinTone::MediumLight: return u"mediumLight"_s;
    case SkinTone::Medium: return u"medium"_s;
    case SkinTone::MediumDark: return u"mediumDark"_s;
    case SkinTone::Dark: return u"dark"_s;
    }
    return u"standard"_s;
}

std::optional<SkinTone> skinToneFromString(const QString& text)
{
    return enumFromString(allSkinTones, text);
}

QString toneModifier(SkinTone tone)
{
    char32_t scalar = 0;
    switch (tone) {
    case SkinTone::Standard: return {};
    case SkinTone::Light: scalar = 0x1F3FB; break;
    case SkinTone::MediumLight: scalar = 0x1F3FC; break;
    case SkinTone::Medium: scalar = 0x1F3FD; break;
    case SkinTone::MediumDark: scalar = 0x1F3FE; break;
    case SkinTone::Dark: scalar = 0x1F3FF; break;
    }
    return QString::fromUcs4(&scalar, 1);
}

QString sample(SkinTone tone)
{
    return u"\U0001F44D"_s + toneModifier(tone);
}

QString toString(AppAppearanceMode mode)
{
    switch (mode) {
    case AppAppearanceMode::System: return u"system"_s;
    case AppAppearanceMode::Light: return u"light"_s;
    case AppAppearanceMode::Dark: return u"dark"_s;
    }
    return u"system"_s;
}

std::optional<AppAppearanceMode> appAppearanceModeFromString(const QString& text)
{
    return enumFromString(allAppAppearanceModes, text);
}

// MARK: - The stored document

namespace {

// A required key of a list entry: present, not null, of the right type.
std::optional<QString> requiredString(const JsonValue& object, const char* key)
{
    const JsonValue* value = Json::member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return Json::toQString(*value);
}

std::optional<bool> requiredBool(const JsonValue& object, const char* key)
{
    const JsonValue* value = Json::member(object, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

// An integer as the decoder reads one: integral numbers in range, including an exact "1.0".
std::optional<int64_t> integerValue(const JsonValue& value)
{
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        if (number > uint64_t(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return int64_t(number);
    }
    if (value.is_number_integer())
        return value.get<int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number) || std::trunc(number) != number || number < -9.2233720368547758e18
            || number >= 9.2233720368547758e18) {
            return std::nullopt;
        }
        return int64_t(number);
    }
    return std::nullopt;
}

std::optional<QList<ExcludedApp>> decodeApps(const JsonValue& value)
{
    if (!value.is_array())
        return std::nullopt;
    QList<ExcludedApp> apps;
    for (const JsonValue& entry : value) {
        if (!entry.is_object())
            return std::nullopt;
        const auto id = requiredString(entry, "id");
        const auto name = requiredString(entry, "name");
        const auto enabled = requiredBool(entry, "isEnabled");
        if (!id || !name || !enabled)
            return std::nullopt;
        apps.append({*id, *name, *enabled});
    }
    return apps;
}

std::optional<QList<ExcludedWebsite>> decodeWebsites(const JsonValue& value)
{
    if (!value.is_array())
        return std::nullopt;
    QList<ExcludedWebsite> websites;
    for (const JsonValue& entry : value) {
        if (!entry.is_object())
            return std::nullopt;
        const auto id = requiredString(entry, "id");
        const auto enabled = requiredBool(entry, "isEnabled");
        if (!id || !enabled)
            return std::nullopt;
        websites.append({*id, *enabled});
    }
    return websites;
}

// Reads an optional Bool field; false when present with another type.
bool readBool(const JsonValue& document, const char* key, bool& field)
{
    const JsonValue* value = Json::member(document, key);
    if (!value)
        return true;
    if (!value->is_boolean())
        return false;
    field = value->get<bool>();
    return true;
}

bool readString(const JsonValue& document, const char* key, QString& field)
{
    const JsonValue* value = Json::member(document, key);
    if (!value)
        return true;
    if (!value->is_string())
        return false;
    field = Json::toQString(*value);
    return true;
}

} // namespace

const QStringList& AppPreferences::State::presetHosts()
{
    static const QStringList hosts{u"github.com"_s, u"discord.com"_s, u"notion.so"_s};
    return hosts;
}

QList<ExcludedApp> AppPreferences::State::presetApps()
{
    return {{u"notion.id"_s, u"Notion"_s, true},
            {u"com.hnc.Discord"_s, u"Discord"_s, true},
            {u"com.apple.dt.Xcode"_s, u"Xcode"_s, true}};
}

QList<ExcludedWebsite> AppPreferences::State::presetWebsites()
{
    QList<ExcludedWebsite> websites;
    for (const QString& host : presetHosts())
        websites.append({host, true});
    return websites;
}

QByteArray AppPreferences::encode(const State& state)
{
    JsonValue apps = JsonValue::array();
    for (const ExcludedApp& app : state.apps) {
        apps.push_back(
            {{"id", Json::fromString(app.id)}, {"name", Json::fromString(app.name)}, {"isEnabled", app.isEnabled}});
    }
    JsonValue websites = JsonValue::array();
    for (const ExcludedWebsite& website : state.websites)
        websites.push_back({{"id", Json::fromString(website.id)}, {"isEnabled", website.isEnabled}});

    JsonValue document = JsonValue::object();
    document["skinTone"] = Json::fromString(toString(state.skinTone));
    document["appearance"] = Json::fromString(toString(state.appearance));
    document["language"] = Json::fromString(toString(state.language));
    document["apps"] = std::move(apps);
    document["websites"] = std::move(websites);
    document["websiteDefaultsVersion"] = state.websiteDefaultsVersion;
    document["launchAtLogin"] = state.launchAtLogin;
    document["alwaysShowInDock"] = state.alwaysShowInDock;
    document["fullWidthTrigger"] = state.fullWidthTrigger;
    document["triggerSymbol"] = Json::fromString(state.triggerSymbol);
    document["customTrigger"] = Json::fromString(state.customTrigger);
    return Json::compact(document);
}

std::optional<AppPreferences::State> AppPreferences::decode(const QByteArray& data)
{
    const auto parsed = Json::parse(data);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const JsonValue& document = *parsed;
    State state;

    // An unknown skin tone is a document this version cannot read; an unknown appearance or
    // language merely falls back.
    if (const JsonValue* value = Json::member(document, "skinTone")) {
        if (!value->is_string())
            return std::nullopt;
        const auto tone = skinToneFromString(Json::toQString(*value));
        if (!tone)
            return std::nullopt;
        state.skinTone = *tone;
    }
    if (const JsonValue* value = Json::member(document, "appearance")) {
        if (!value->is_string())
            return std::nullopt;
        state.appearance = appAppearanceModeFromString(Json::toQString(*value)).value_or(AppAppearanceMode::System);
    }
    if (const JsonValue* value = Json::member(document, "language")) {
        if (!value->is_string())
            return std::nullopt;
        state.language = appLanguageFromString(Json::toQString(*value)).value_or(AppLanguage::System);
    }
    if (const JsonValue* value = Json::member(document, "apps")) {
        auto apps = decodeApps(*value);
        if (!apps)
            return std::nullopt;
        state.apps = std::move(*apps);
    }
    if (const JsonValue* value = Json::member(document, "websites")) {
        auto websites = decodeWebsites(*value);
        if (!websites)
            return std::nullopt;
        state.websites = std::move(*websites);
    }
    if (!readBool(document, "launchAtLogin", state.launchAtLogin))
        return std::nullopt;
    if (!readBool(document, "alwaysShowInDock", state.alwaysShowInDock))
        return std::nullopt;
    if (!readBool(document, "fullWidthTrigger", state.fullWidthTrigger))
        return std::nullopt;
    if (!readString(document, "triggerSymbol", state.triggerSymbol))
        return std::nullopt;
    if (!readString(document, "customTrigger", state.customTrigger))
        return std::nullopt;
    if (!TriggerSet::isValidCustom(state.triggerSymbol))
        state.triggerSymbol = u":"_s;

    int64_t version = 0;
    if (const JsonValue* value = Json::member(document, "websiteDefaultsVersion")) {
        const auto number = integerValue(*value);
        if (!number)
            return std::nullopt;
        version = *number;
    }
    state.websiteDefaultsVersion = version;
    if (version == 0) {
        // Presets reach a stored list once; a preset the user removed later stays removed.
        for (const QString& host : State::presetHosts()) {
            const bool listed = std::any_of(state.websites.cbegin(), state.websites.cend(),
                                            [&](const ExcludedWebsite& website) { return website.id == host; });
            if (!listed)
                state.websites.append({host, true});
        }
        state.websiteDefaultsVersion = State::currentWebsiteDefaultsVersion;
    }
    return state;
}

// MARK: - Life cycle

AppPreferences::Environment AppPreferences::Environment::running()
{
    Environment environment;
    environment.clock = &Clock::system();
    const QString identifier = Bundle::main().bundleIdentifier();
    if (!identifier.isEmpty())
        environment.bundleIdentifier = identifier;
    environment.arguments = QCoreApplication::arguments();
    return environment;
}

AppPreferences::AppPreferences(KeyValueStore& defaults, Environment environment, QObject* parent)
    : QObject(parent), defaults_(defaults), environment_(std::move(environment)),
      log_(std::make_unique<Log>(u"preferences"_s)), keeper_(defaults, *log_)
{
    load();
    // Another copy of the program (a library-only window, a second display) writes the same defaults.
    changeObserver_ = defaults_.addChangeObserver([this] { adoptStoredDocument(); });
}

AppPreferences::AppPreferences(KeyValueStore& defaults, QObject* parent)
    : AppPreferences(defaults, Environment{}, parent)
{ }

AppPreferences::~AppPreferences()
{
    defaults_.removeChangeObserver(changeObserver_);
}

AppPreferences& AppPreferences::shared()
{
    static AppPreferences* instance = new AppPreferences(KeyValueStore::shared(), Environment::running());
    return *instance;
}

void AppPreferences::load()
{
    loginStatus_.reset();
    alwaysShowInDock_ = false;
    appearance_ = AppAppearanceMode::System;
    language_ = AppLanguage::System;
    key_ = storageKey;

    std::optional<State> loaded;
    seenRaw_ = defaults_.rawValue(key_);
    if (seenRaw_) {
        if (const auto data = defaults_.data(key_))
            loaded = decode(*data);
        // Kept as it is (perhaps a newer version's settings) before the defaults are written over it.
        if (!loaded)
            keeper_.noteUnreadable(key_);
    }
    state_ = loaded.value_or(State{});
    base_ = state_;

    alwaysShowInDock_ = state_.alwaysShowInDock;
    appearance_ = state_.appearance;
    language_ = state_.language;
    save();
}

const Clock& AppPreferences::clock() const
{
    return environment_.clock ? *environment_.clock : Clock::system();
}

LoginItems* AppPreferences::loginItems() const
{
    return Platform::facilityOr(environment_.loginItems, &Platform::Facilities::loginItems);
}

OpenPanel* AppPreferences::openPanel() const
{
    return Platform::facilityOr(environment_.openPanel, &Platform::Facilities::openPanel);
}

// MARK: - Reading and changing

void AppPreferences::save()
{
    const KeyValueStore::Transaction transaction(defaults_);
    adoptStoredDocument();
    QByteArray data;
    try {
        data = encode(state_);
    } catch (const std::exception&) {
        return; // nothing stored, nothing reported; the state stays as it is in memory
    }
    const bool unsavedChanged = keeper_.writeData(key_, data, clock());
    base_ = state_;
    seenRaw_ = defaults_.rawValue(key_);
    if (unsavedChanged)
        emit unsavedKeysChanged();
}

AppPreferences::State AppPreferences::merged(const State& base, const State& mine, const State& theirs)
{
    State out = theirs;
    auto keepMine = [&](auto field) {
        if (mine.*field != base.*field)
            out.*field = mine.*field;
    };
    keepMine(&State::skinTone);
    keepMine(&State::appearance);
    keepMine(&State::language);
    keepMine(&State::apps);
    keepMine(&State::websites);
    keepMine(&State::websiteDefaultsVersion);
    keepMine(&State::launchAtLogin);
    keepMine(&State::alwaysShowInDock);
    keepMine(&State::fullWidthTrigger);
    keepMine(&State::triggerSymbol);
    keepMine(&State::customTrigger);
    return out;
}

void AppPreferences::adoptStoredDocument()
{
    std::optional<QByteArray> raw = defaults_.rawValue(key_);
    if (raw == seenRaw_)
        return;
    seenRaw_ = std::move(raw);
    State theirs;
    if (seenRaw_) {
        const auto data = defaults_.data(key_);
        auto decoded = data ? decode(*data) : std::nullopt;
        if (!decoded) {
            // This copy's choices stay; what was stored is set aside before the next write.
            keeper_.noteUnreadable(key_);
            return;
        }
        keeper_.noteReadable(key_);
        theirs = std::move(*decoded);
    }
    const State next = merged(base_, state_, theirs);
    base_ = theirs;
    log_->write(u"reloaded"_s);
    applyState(next);
}

void AppPreferences::applyState(const State& state)
{
    if (state == state_)
        return;
    state_ = state;
    emit stateChanged();
    setAlwaysShowInDock(state_.alwaysShowInDock);
    if (appearance_ != state_.appearance) {
        appearance_ = state_.appearance;
        emit appearanceChanged(appearance_);
    }
    if (language_ != state_.language) {
        language_ = state_.language;
        emit languageChanged(language_);
    }
}

void AppPreferences::setState(const State& state)
{
    if (state == state_)
        return;
    state_ = state;
    emit stateChanged();
}

void AppPreferences::setAlwaysShowInDock(bool value)
{
    if (value == alwaysShowInDock_)
        return;
    alwaysShowInDock_ = value;
    emit alwaysShowInDockChanged(value);
}

TriggerSet AppPreferences::triggers() const
{
    return TriggerSet{state_.triggerSymbol, state_.fullWidthTrigger};
}

std::optional<QString> AppPreferences::setTriggerSymbol(const QString& symbol)
{
    if (!TriggerSet::isValidCustom(symbol))
        return L10n::tr(u"觸發符號只能是一個英文標點，例如 ; 或 /。"_s);
    State next = state_;
    next.triggerSymbol = symbol;
    if (!TriggerSet::presets().contains(symbol))
        next.customTrigger = symbol;
    setState(next);
    save();
    return std::nullopt;
}

void AppPreferences::setAppearance(AppAppearanceMode mode)
{
    if (mode == state_.appearance)
        return;
    state_.appearance = mode;
    emit stateChanged();
    save();
    if (appearance_ != mode) {
        appearance_ = mode;
        emit appearanceChanged(mode);
    }
}

void AppPreferences::setLanguage(AppLanguage language)
{
    if (language == state_.language)
        return;
    state_.language = language;
    emit stateChanged();
    save();
    if (language_ != language) {
        language_ = language;
        emit languageChanged(language);
    }
}

QString AppPreferences::loginStatusText() const
{
    return loginStatus_ ? L10n::trWithArguments(loginStatus_->key, loginStatus_->arguments) : QString();
}

void AppPreferences::setLoginStatus(const QString& key, const QStringList& arguments)
{
    const LoginStatus status{key, arguments};
    if (loginStatus_ == status)
        return;
    loginStatus_ = status;
    emit loginStatusTextChanged(loginStatusText());
}

// MARK: - Login item

void AppPreferences::applyLoginPreference()
{
    // Only the release build registers itself; previews and the library-only window keep the
    // choice stored without touching the session's login items.
    const bool isRelease =
        environment_.bundleIdentifier && *environment_.bundleIdentifier == Bundle::releaseBundleIdentifier();
    if (!isRelease || environment_.arguments.contains(u"--library-only"_s)) {
        setLoginStatus(L10n::key(u"預覽版只保存選擇，不會加入 macOS 登入項目。"_s));
        return;
    }
    LoginItems* items = loginItems();
    if (!items) {
        log_->write(u"loginItemUnavailable"_s);
        setLoginStatus(L10n::key(u"登入啟動設定未完成：%@"_s), {u"no login item service"_s});
        return;
    }

    const LoginItems::Status before = items->status();
    if (state_.launchAtLogin) {
        if (before == LoginItems::Status::NotRegistered || before == LoginItems::Status::NotFound) {
            if (const auto error = items->registerMainApp()) {
                log_->write(u"loginItemRegisterFailed"_s, {{u"status"_s, toString(before)}});
                setLoginStatus(L10n::key(u"登入啟動設定未完成：%@"_s), {*error});
                return;
            }
        }
        const LoginItems::Status after = items->status();
        log_->write(u"loginItemApplied"_s,
                    {{u"launchAtLogin"_s, u"true"_s}, {u"before"_s, toString(before)}, {u"after"_s, toString(after)}});
        switch (after) {
        case LoginItems::Status::RequiresApproval:
            setLoginStatus(L10n::key(u"請在系統設定的「登入項目」允許 Pictokey。"_s));
            break;
        case LoginItems::Status::Enabled: setLoginStatus(L10n::key(u"已啟用登入時開啟。"_s)); break;
        default: setLoginStatus(L10n::key(u"登入啟動尚未啟用，請確認 App 的安裝與系統設定。"_s)); break;
        }
        return;
    }

    // An entry whose program is gone is removed as well: switched off, nothing is left that starts
    // (or fails to start) at login.
    if (before == LoginItems::Status::Enabled || before == LoginItems::Status::RequiresApproval
        || before == LoginItems::Status::NotFound) {
        if (const auto error = items->unregisterMainApp()) {
            log_->write(u"loginItemUnregisterFailed"_s, {{u"status"_s, toString(before)}});
            setLoginStatus(L10n::key(u"登入啟動設定未完成：%@"_s), {*error});
            return;
        }
    }
    log_->write(u"loginItemApplied"_s, {{u"launchAtLogin"_s, u"false"_s}, {u"before"_s, toString(before)}});
    setLoginStatus(L10n::key(u"登入時不會自動開啟。"_s));
}

} // namespace pictokey
