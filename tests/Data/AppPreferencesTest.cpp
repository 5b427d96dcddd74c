#include "Data/AppPreferences.h"
#include "Data/L10n.h"

#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/Json.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/Log.h"
#include "Platform/Sim/SimServices.h"
#include "Support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <functional>

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

const QString documentKey = u"appPreferencesV1"_s;
constexpr double wallStart = 1797393672.0; // 2026-12-16T04:01:12Z
const QString setAsideKey = u"appPreferencesV1.unreadable-2026-12-16T04:01:12Z"_s;

using State = AppPreferences::State;

class AppPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override { L10n::configure(u"zh-Hant"_s, Bundle(emptyBundle.path())); }
    void TearDown() override { L10n::configure(u"zh-Hant"_s, Bundle(emptyBundle.path())); }

    AppPreferences::Environment environment()
    {
        AppPreferences::Environment env;
        env.clock = &clock;
        env.loginItems = loginItems;
        env.openPanel = openPanel;
        return env;
    }
    AppPreferences::Environment releaseEnvironment()
    {
        auto env = environment();
        env.bundleIdentifier = Bundle::releaseBundleIdentifier();
        env.arguments = {u"pictokey"_s};
        return env;
    }
    std::unique_ptr<AppPreferences> launch() { return launch(environment()); }
    std::unique_ptr<AppPreferences> launch(AppPreferences::Environment env)
    {
        return std::make_unique<AppPreferences>(store, std::move(env));
    }
    void storeDocument(const QByteArray& json) { store.setData(documentKey, json); }
    JsonValue storedDocument() const
    {
        const auto data = store.data(documentKey);
        EXPECT_TRUE(data);
        const auto parsed = data ? Json::parse(*data) : std::nullopt;
        return parsed.value_or(JsonValue());
    }

    pictokey::testing::TempDir emptyBundle;
    MemoryKeyValueStore store;
    ManualClock clock{1000.0, wallStart};
    std::shared_ptr<SimLoginItems> loginItems = std::make_shared<SimLoginItems>();
    std::shared_ptr<SimOpenPanel> openPanel = std::make_shared<SimOpenPanel>();
};

// MARK: - Enumerations

TEST(AppPreferencesEnumTest, StoredValuesRoundTripAndUnknownTextsAreNone)
{
    QStringList tones;
    for (SkinTone tone : allSkinTones) {
        tones << toString(tone);
        EXPECT_EQ(skinToneFromString(toString(tone)), tone);
    }
    EXPECT_EQ(tones,
              (QStringList{u"standard"_s, u"light"_s, u"mediumLight"_s, u"medium"_s, u"mediumDark"_s, u"dark"_s}));
    for (AppAppearanceMode mode : allAppAppearanceModes)
        EXPECT_EQ(appAppearanceModeFromString(toString(mode)), mode);
    EXPECT_EQ(skinToneFromString(u"Dark"_s), std::nullopt);
    EXPECT_EQ(skinToneFromString(u"medium-light"_s), std::nullopt);
    EXPECT_EQ(appAppearanceModeFromString(u"sepia"_s), std::nullopt);

    EXPECT_EQ(sample(SkinTone::Standard), u"\U0001F44D"_s);
    EXPECT_EQ(sample(SkinTone::Light), u"\U0001F44D\U0001F3FB"_s);
    EXPECT_EQ(sample(SkinTone::Dark), u"\U0001F44D\U0001F3FF"_s);
    EXPECT_TRUE(toneModifier(SkinTone::Standard).isEmpty());
    EXPECT_EQ(toneModifier(SkinTone::MediumDark), u"\U0001F3FE"_s);
}

// MARK: - Loading and the rewrite at launch

TEST_F(AppPreferencesTest, NoDocumentGivesDefaultsWrittenBackWithAllElevenKeys)
{
    auto preferences = launch();

    EXPECT_EQ(preferences->state(), State{});
    EXPECT_EQ(preferences->key(), documentKey);
    EXPECT_EQ(storedDocument(), JsonValue::parse(R"({
        "skinTone": "standard", "appearance": "system", "language": "system",
        "apps": [{"id": "notion.id", "name": "Notion", "isEnabled": true},
                 {"id": "com.hnc.Discord", "name": "Discord", "isEnabled": true},
                 {"id": "com.apple.dt.Xcode", "name": "Xcode", "isEnabled": true}],
        "websites": [{"id": "github.com", "isEnabled": true}, {"id": "discord.com", "isEnabled": true},
                     {"id": "notion.so", "isEnabled": true}],
        "websiteDefaultsVersion": 1, "launchAtLogin": true, "alwaysShowInDock": false,
        "fullWidthTrigger": false, "triggerSymbol": ":", "customTrigger": ""})"));
    // Compact, as the encoder writes it.
    EXPECT_FALSE(store.data(documentKey)->contains('\n'));
    EXPECT_FALSE(store.data(documentKey)->contains(": "));
    EXPECT_TRUE(preferences->loginStatusText().isEmpty());
}

struct LoadCase {
    const char* name;
    const char* document;
    std::function<void(State&)> expect; // turns the defaults into the expected state
};

void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

class AppPreferencesLoadTest : public AppPreferencesTest, public ::testing::WithParamInterface<LoadCase> { };

TEST_P(AppPreferencesLoadTest, ReadsEachFieldWithItsFallbackAndWritesTheResultBack)
{
    const LoadCase& c = GetParam();
    storeDocument(c.document);
    CapturingLogSink sink;

    auto preferences = launch();

    State expected;
    c.expect(expected);
    EXPECT_EQ(preferences->state(), expected);
    // Written back at once, exactly as loaded; nothing was set aside.
    EXPECT_EQ(AppPreferences::decode(*store.data(documentKey)), expected);
    EXPECT_EQ(store.keys(), QStringList{documentKey});
    EXPECT_TRUE(sink.records().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Documents, AppPreferencesLoadTest,
    ::testing::Values(
        LoadCase{"NoVersionAndNoWebsitesGiveThePresetsAndVersion1", R"({"websites": []})", [](State&) {}},
        LoadCase{"AnEmptyObjectGivesTheDefaults", "{}", [](State&) {}},
        LoadCase{"NoVersionAppendsMissingPresetsAfterTheUsersOwn",
                 R"({"websites": [{"id": "example.org", "isEnabled": true},
                                  {"id": "discord.com", "isEnabled": false}]})",
                 [](State& s) {
                     s.websites = {{u"example.org"_s, true},
                                   {u"discord.com"_s, false},
                                   {u"github.com"_s, true},
                                   {u"notion.so"_s, true}};
                 }},
        LoadCase{"VersionZeroMergesLikeAMissingVersion",
                 R"({"websites": [{"id": "notion.so", "isEnabled": true}], "websiteDefaultsVersion": 0})",
                 [](State& s) {
                     s.websites = {{u"notion.so"_s, true}, {u"github.com"_s, true}, {u"discord.com"_s, true}};
                 }},
        LoadCase{"Version1KeepsARemovedPresetOut",
                 R"({"websites": [{"id": "github.com", "isEnabled": true}], "websiteDefaultsVersion": 1})",
                 [](State& s) {
                     s.websites = {{u"github.com"_s, true}};
                 }},
        LoadCase{"AnyOtherVersionStaysAsStoredWithoutMerging", R"({"websites": [], "websiteDefaultsVersion": 7})",
                 [](State& s) {
                     s.websites = {};
                     s.websiteDefaultsVersion = 7;
                 }},
        LoadCase{"MissingWebsitesWithVersion1AreThePresets", R"({"websiteDefaultsVersion": 1})", [](State&) {}},
        LoadCase{"AnEmptyAppListIsKept", R"({"apps": []})", [](State& s) { s.apps = {}; }},
        LoadCase{"UnknownAppearanceIsSystemAndEverythingElseIsKept",
                 R"({"skinTone": "mediumDark", "appearance": "sepia", "language": "en",
                     "apps": [{"id": "org.gnome.gedit", "name": "Text Editor", "isEnabled": false}],
                     "websites": [{"id": "example.org", "isEnabled": true}], "websiteDefaultsVersion": 1,
                     "launchAtLogin": false, "alwaysShowInDock": true, "fullWidthTrigger": true,
                     "triggerSymbol": ";", "customTrigger": ";"})",
                 [](State& s) {
                     s.skinTone = SkinTone::MediumDark;
                     s.language = AppLanguage::English;
                     s.apps = {{u"org.gnome.gedit"_s, u"Text Editor"_s, false}};
                     s.websites = {{u"example.org"_s, true}};
                     s.launchAtLogin = false;
                     s.alwaysShowInDock = true;
                     s.fullWidthTrigger = true;
                     s.triggerSymbol = u";"_s;
                     s.customTrigger = u";"_s;
                 }},
        LoadCase{"UnknownLanguageIsSystem", R"({"appearance": "dark", "language": "fr"})",
                 [](State& s) { s.appearance = AppAppearanceMode::Dark; }},
        LoadCase{"AnInvalidTriggerBecomesColonWhileTheCustomTriggerIsKept",
                 R"({"triggerSymbol": "::", "customTrigger": "::"})", [](State& s) { s.customTrigger = u"::"_s; }},
        LoadCase{"AFullWidthTriggerIsInvalidToo", "{\"triggerSymbol\": \"\xEF\xBC\x9B\"}", [](State&) {}},
        LoadCase{"MissingLaunchAtLoginIsOn", R"({"alwaysShowInDock": true})",
                 [](State& s) { s.alwaysShowInDock = true; }},
        LoadCase{"NullCountsAsMissing",
                 R"({"skinTone": null, "appearance": null, "apps": null, "websites": null,
                     "websiteDefaultsVersion": null, "launchAtLogin": null, "triggerSymbol": null,
                     "customTrigger": null})",
                 [](State&) {}},
        LoadCase{"UnknownKeysAreIgnored", R"({"skinTone": "light", "futureSetting": {"a": [1, 2]}})",
                 [](State& s) { s.skinTone = SkinTone::Light; }}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

struct UnreadableCase {
    const char* name;
    QByteArray document;
};

void PrintTo(const UnreadableCase& c, std::ostream* os)
{
    *os << c.name;
}

class AppPreferencesUnreadableTest : public AppPreferencesTest,
                                     public ::testing::WithParamInterface<UnreadableCase> { };

TEST_P(AppPreferencesUnreadableTest, GivesAllDefaultsAndSetsTheOldBytesAside)
{
    const QByteArray original = GetParam().document;
    storeDocument(original);
    CapturingLogSink sink;

    auto preferences = launch();

    EXPECT_EQ(preferences->state(), State{});
    EXPECT_EQ(AppPreferences::decode(*store.data(documentKey)), State{});
    EXPECT_EQ(store.data(setAsideKey), original);
    // One line names the side key and never the contents.
    ASSERT_EQ(sink.records().size(), 1);
    EXPECT_TRUE(sink.lines().constFirst().contains(setAsideKey));
    EXPECT_FALSE(sink.lines().constFirst().contains(u"private"_s));
}

INSTANTIATE_TEST_SUITE_P(
    Documents, AppPreferencesUnreadableTest,
    ::testing::Values(
        UnreadableCase{"UnknownSkinTone",
                       R"({"skinTone": "purple", "apps": [], "websites": [], "websiteDefaultsVersion": 1,
                           "customTrigger": "private"})"},
        UnreadableCase{"SkinToneOfAnotherType", R"({"skinTone": 3})"},
        UnreadableCase{"AppearanceOfAnotherType", R"({"appearance": true, "customTrigger": "private"})"},
        UnreadableCase{"AppEntryWithoutName", R"({"apps": [{"id": "private.app", "isEnabled": true}]})"},
        UnreadableCase{"AppEntryWithNullName", R"({"apps": [{"id": "a", "name": null, "isEnabled": true}]})"},
        UnreadableCase{"WebsiteEntryWithTextForBool", R"({"websites": [{"id": "a.com", "isEnabled": "yes"}]})"},
        UnreadableCase{"WebsitesNotAList", R"({"websites": {"id": "a.com"}})"},
        UnreadableCase{"VersionAsText", R"({"websiteDefaultsVersion": "1"})"},
        UnreadableCase{"VersionWithAFraction", R"({"websiteDefaultsVersion": 1.5})"},
        UnreadableCase{"BoolAsNumber", R"({"launchAtLogin": 1})"},
        UnreadableCase{"TriggerAsNumber", R"({"triggerSymbol": 59})"},
        UnreadableCase{"MalformedJSON", R"({"skinTone": "light", )"}, UnreadableCase{"NotAnObject", R"(["light"])"},
        UnreadableCase{"Empty", ""}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

TEST_F(AppPreferencesTest, AnUnreadableDocumentIsSetAsideOncePerLaunchWithoutOverwritingEarlierOnes)
{
    storeDocument(R"({"skinTone": "purple"})");
    launch();
    EXPECT_EQ(store.data(setAsideKey), QByteArray(R"({"skinTone": "purple"})"));

    // The next launch reads the defaults written last time: nothing more is set aside.
    launch();
    EXPECT_EQ(store.keys().size(), 2);

    // A second unreadable document in the same second keeps the first one's bytes.
    storeDocument(R"({"skinTone": "ultraviolet"})");
    launch();
    EXPECT_EQ(store.data(setAsideKey), QByteArray(R"({"skinTone": "purple"})"));
    EXPECT_EQ(store.data(setAsideKey + u"-2"_s), QByteArray(R"({"skinTone": "ultraviolet"})"));
}

TEST_F(AppPreferencesTest, AValueOfAnotherTypeUnderTheKeyIsSetAsideToo)
{
    store.setString(documentKey, u"not a document"_s);
    CapturingLogSink sink;

    auto preferences = launch();

    EXPECT_EQ(preferences->state(), State{});
    EXPECT_EQ(store.string(setAsideKey), u"not a document"_s);
    EXPECT_TRUE(store.data(documentKey));
}

TEST_F(AppPreferencesTest, MirrorsFollowTheLoadedState)
{
    storeDocument(R"({"appearance": "dark", "language": "zh-Hant", "alwaysShowInDock": true})");
    auto preferences = launch();
    EXPECT_EQ(preferences->appearance(), AppAppearanceMode::Dark);
    EXPECT_EQ(preferences->language(), AppLanguage::TraditionalChinese);
    EXPECT_TRUE(preferences->alwaysShowInDock());
}

// MARK: - Setters

TEST_F(AppPreferencesTest, TriggersAreReadAfreshFromTheState)
{
    auto preferences = launch();
    EXPECT_EQ(preferences->triggers(), (TriggerSet{u":"_s, false}));
    State changed = preferences->state();
    changed.fullWidthTrigger = true;
    changed.triggerSymbol = u"/"_s;
    preferences->setState(changed);
    EXPECT_EQ(preferences->triggers(), (TriggerSet{u"/"_s, true}));
}

struct TriggerCase {
    const char* name;
    QString symbol;
    bool accepted;
    QString expectedCustom; // when accepted; the stored custom trigger was "!"
};

void PrintTo(const TriggerCase& c, std::ostream* os)
{
    *os << c.name;
}

class AppPreferencesTriggerTest : public AppPreferencesTest, public ::testing::WithParamInterface<TriggerCase> { };

TEST_P(AppPreferencesTriggerTest, ValidatesAndStoresTheSymbol)
{
    const TriggerCase& c = GetParam();
    storeDocument(R"({"triggerSymbol": "!", "customTrigger": "!"})");
    auto preferences = launch();
    const int writes = store.writeCount();
    const QByteArray before = *store.data(documentKey);
    QSignalSpy published(preferences.get(), &AppPreferences::stateChanged);

    const auto message = preferences->setTriggerSymbol(c.symbol);

    if (!c.accepted) {
        EXPECT_EQ(message, u"觸發符號只能是一個英文標點，例如 ; 或 /。"_s);
        EXPECT_EQ(store.writeCount(), writes);
        EXPECT_EQ(store.data(documentKey), before);
        EXPECT_EQ(published.count(), 0);
        EXPECT_EQ(preferences->state().triggerSymbol, u"!"_s);
        return;
    }
    EXPECT_EQ(message, std::nullopt);
    EXPECT_EQ(preferences->state().triggerSymbol, c.symbol);
    EXPECT_EQ(preferences->state().customTrigger, c.expectedCustom);
    EXPECT_EQ(AppPreferences::decode(*store.data(documentKey)), preferences->state());
    EXPECT_EQ(published.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Symbols, AppPreferencesTriggerTest,
    ::testing::Values(TriggerCase{"Colon", u":"_s, true, u"!"_s}, TriggerCase{"Apostrophe", u"'"_s, true, u"!"_s},
                      TriggerCase{"GraveAccent", u"`"_s, true, u"!"_s}, TriggerCase{"Semicolon", u";"_s, true, u";"_s},
                      TriggerCase{"Slash", u"/"_s, true, u"/"_s}, TriggerCase{"Letter", u"a"_s, false, {}},
                      TriggerCase{"Digit", u"7"_s, false, {}},
                      TriggerCase{"FullWidthSemicolon", u"\uFF1B"_s, false, {}},
                      TriggerCase{"TwoCharacters", u";;"_s, false, {}}, TriggerCase{"Space", u" "_s, false, {}},
                      TriggerCase{"Empty", u""_s, false, {}}),
    [](const ::testing::TestParamInfo<TriggerCase>& info) { return std::string(info.param.name); });

TEST_F(AppPreferencesTest, SettingTheCurrentAppearanceOrLanguageWritesAndPublishesNothing)
{
    auto preferences = launch();
    const int writes = store.writeCount();
    QSignalSpy state(preferences.get(), &AppPreferences::stateChanged);
    QSignalSpy appearance(preferences.get(), &AppPreferences::appearanceChanged);
    QSignalSpy language(preferences.get(), &AppPreferences::languageChanged);

    preferences->setAppearance(AppAppearanceMode::System);
    preferences->setLanguage(AppLanguage::System);

    EXPECT_EQ(store.writeCount(), writes);
    EXPECT_EQ(state.count() + appearance.count() + language.count(), 0);
}

TEST_F(AppPreferencesTest, ANewAppearanceIsStoredBeforeTheMirrorIsPublished)
{
    auto preferences = launch();
    std::optional<JsonValue> storedWhenPublished;
    QObject::connect(preferences.get(), &AppPreferences::appearanceChanged, [&](AppAppearanceMode mode) {
        EXPECT_EQ(mode, AppAppearanceMode::Dark);
        storedWhenPublished = storedDocument();
    });
    QSignalSpy state(preferences.get(), &AppPreferences::stateChanged);

    preferences->setAppearance(AppAppearanceMode::Dark);

    ASSERT_TRUE(storedWhenPublished);
    EXPECT_EQ((*storedWhenPublished)["appearance"], "dark");
    EXPECT_EQ(preferences->appearance(), AppAppearanceMode::Dark);
    EXPECT_EQ(preferences->state().appearance, AppAppearanceMode::Dark);
    EXPECT_EQ(state.count(), 1);
}

TEST_F(AppPreferencesTest, ANewLanguageIsStoredBeforeTheMirrorIsPublished)
{
    auto preferences = launch();
    std::optional<JsonValue> storedWhenPublished;
    QObject::connect(preferences.get(), &AppPreferences::languageChanged,
                     [&](AppLanguage) { storedWhenPublished = storedDocument(); });

    preferences->setLanguage(AppLanguage::English);

    ASSERT_TRUE(storedWhenPublished);
    EXPECT_EQ((*storedWhenPublished)["language"], "en");
    EXPECT_EQ(preferences->language(), AppLanguage::English);
}

TEST_F(AppPreferencesTest, TheSettingsPageChangesAFieldThenSaves)
{
    auto preferences = launch();
    QSignalSpy state(preferences.get(), &AppPreferences::stateChanged);
    QSignalSpy dock(preferences.get(), &AppPreferences::alwaysShowInDockChanged);
    const int writes = store.writeCount();

    State changed = preferences->state();
    changed.skinTone = SkinTone::Medium;
    changed.alwaysShowInDock = true;
    preferences->setState(changed);
    EXPECT_EQ(store.writeCount(), writes); // the page calls save() itself
    preferences->save();
    preferences->setAlwaysShowInDock(true);

    EXPECT_EQ(state.count(), 1);
    EXPECT_EQ(dock.count(), 1);
    EXPECT_EQ(storedDocument()["skinTone"], "medium");
    EXPECT_EQ(storedDocument()["alwaysShowInDock"], true);

    // Assigning what is already there publishes nothing.
    preferences->setState(changed);
    preferences->setAlwaysShowInDock(true);
    EXPECT_EQ(state.count(), 1);
    EXPECT_EQ(dock.count(), 1);
}

// MARK: - Login item

struct PreviewCase {
    const char* name;
    std::optional<QString> bundleIdentifier;
    QStringList arguments;
};

void PrintTo(const PreviewCase& c, std::ostream* os)
{
    *os << c.name;
}

class AppPreferencesPreviewTest : public AppPreferencesTest, public ::testing::WithParamInterface<PreviewCase> { };

TEST_P(AppPreferencesPreviewTest, OutsideTheReleaseBuildOnlyThePreviewLineIsSet)
{
    auto env = environment();
    env.bundleIdentifier = GetParam().bundleIdentifier;
    env.arguments = GetParam().arguments;
    loginItems->setStatus(LoginItems::Status::Enabled);
    for (bool launchAtLogin : {true, false}) {
        auto preferences = launch(env);
        State changed = preferences->state();
        changed.launchAtLogin = launchAtLogin;
        preferences->setState(changed);

        preferences->applyLoginPreference();

        EXPECT_EQ(preferences->loginStatusText(), u"預覽版只保存選擇，不會加入 macOS 登入項目。"_s);
    }
    EXPECT_EQ(loginItems->registerCalls(), 0);
    EXPECT_EQ(loginItems->unregisterCalls(), 0);
    EXPECT_EQ(loginItems->status(), LoginItems::Status::Enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Builds, AppPreferencesPreviewTest,
    ::testing::Values(
        PreviewCase{"NoIdentifier", std::nullopt, {u"pictokey"_s}},
        PreviewCase{"FlavourBuild", Bundle::releaseBundleIdentifier() + u".debug"_s, {u"pictokey"_s}},
        PreviewCase{"LibraryReviewBuild", Bundle::releaseBundleIdentifier() + u".library-review"_s, {u"pictokey"_s}},
        PreviewCase{"LibraryOnly", Bundle::releaseBundleIdentifier(), {u"pictokey"_s, u"--library-only"_s}}),
    [](const ::testing::TestParamInfo<PreviewCase>& info) { return std::string(info.param.name); });

struct LoginCase {
    const char* name;
    bool launchAtLogin;
    LoginItems::Status initial;
    bool registeringNeedsApproval = false;
    std::optional<QString> registerError;
    std::optional<QString> unregisterError;
    QString expectedText;
    int registers = 0;
    int unregisters = 0;
};

void PrintTo(const LoginCase& c, std::ostream* os)
{
    *os << c.name;
}

class AppPreferencesLoginTest : public AppPreferencesTest, public ::testing::WithParamInterface<LoginCase> { };

TEST_P(AppPreferencesLoginTest, RegistersOrRemovesTheItemAndReportsTheStatus)
{
    const LoginCase& c = GetParam();
    loginItems->setStatus(c.initial);
    loginItems->setRequiresApproval(c.registeringNeedsApproval);
    loginItems->setRegisterError(c.registerError);
    loginItems->setUnregisterError(c.unregisterError);
    auto preferences = launch(releaseEnvironment());
    State changed = preferences->state();
    changed.launchAtLogin = c.launchAtLogin;
    preferences->setState(changed);
    QSignalSpy published(preferences.get(), &AppPreferences::loginStatusTextChanged);

    preferences->applyLoginPreference();

    EXPECT_EQ(preferences->loginStatusText(), c.expectedText);
    EXPECT_EQ(loginItems->registerCalls(), c.registers);
    EXPECT_EQ(loginItems->unregisterCalls(), c.unregisters);
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(preferences->state().launchAtLogin, c.launchAtLogin); // a failure keeps the choice
}

using Status = LoginItems::Status;

INSTANTIATE_TEST_SUITE_P(
    Statuses, AppPreferencesLoginTest,
    ::testing::Values(
        LoginCase{"OnRegistersWhenNotRegistered",
                  true,
                  Status::NotRegistered,
                  false,
                  {},
                  {},
                  u"已啟用登入時開啟。"_s,
                  1,
                  0},
        LoginCase{"OnRegistersWhenNotFound", true, Status::NotFound, false, {}, {}, u"已啟用登入時開啟。"_s, 1, 0},
        LoginCase{"OnLeavesAnEnabledItemAlone", true, Status::Enabled, false, {}, {}, u"已啟用登入時開啟。"_s, 0, 0},
        LoginCase{"OnAfterRegisteringWaitsForApproval",
                  true,
                  Status::NotRegistered,
                  true,
                  {},
                  {},
                  u"請在系統設定的「登入項目」允許 Pictokey。"_s,
                  1,
                  0},
        LoginCase{"OnLeavesAnItemWaitingForApprovalAlone",
                  true,
                  Status::RequiresApproval,
                  false,
                  {},
                  {},
                  u"請在系統設定的「登入項目」允許 Pictokey。"_s,
                  0,
                  0},
        LoginCase{"OnWithAFailingRegistration",
                  true,
                  Status::NotRegistered,
                  false,
                  u"disk full"_s,
                  {},
                  u"登入啟動設定未完成：disk full"_s,
                  1,
                  0},
        LoginCase{"OffRemovesAnEnabledItem", false, Status::Enabled, false, {}, {}, u"登入時不會自動開啟。"_s, 0, 1},
        LoginCase{"OffRemovesAnItemWaitingForApproval",
                  false,
                  Status::RequiresApproval,
                  false,
                  {},
                  {},
                  u"登入時不會自動開啟。"_s,
                  0,
                  1},
        LoginCase{"OffRemovesAnItemWhoseProgramIsGone",
                  false,
                  Status::NotFound,
                  false,
                  {},
                  {},
                  u"登入時不會自動開啟。"_s,
                  0,
                  1},
        LoginCase{"OffLeavesAMissingItemAlone",
                  false,
                  Status::NotRegistered,
                  false,
                  {},
                  {},
                  u"登入時不會自動開啟。"_s,
                  0,
                  0},
        LoginCase{"OffWithAFailingRemoval",
                  false,
                  Status::Enabled,
                  false,
                  {},
                  u"busy"_s,
                  u"登入啟動設定未完成：busy"_s,
                  0,
                  1}),
    [](const ::testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.name); });

// Registering succeeds, yet the item never becomes enabled.
class StuckLoginItems final : public LoginItems {
public:
    Status status() override { return Status::NotFound; }
    std::optional<QString> registerMainApp() override { return std::nullopt; }
    std::optional<QString> unregisterMainApp() override { return std::nullopt; }
};

TEST_F(AppPreferencesTest, ARegisteredItemThatIsNotEnabledAsksToCheckTheInstallation)
{
    auto env = releaseEnvironment();
    env.loginItems = std::make_shared<StuckLoginItems>();
    auto preferences = launch(env);
    preferences->applyLoginPreference();
    EXPECT_EQ(preferences->loginStatusText(), u"登入啟動尚未啟用，請確認 App 的安裝與系統設定。"_s);
}

TEST_F(AppPreferencesTest, TheLoginLineFollowsALaterLanguageSwitch)
{
    struct Case {
        const char* name;
        Status initial;
        bool needsApproval;
        std::optional<QString> registerError;
        QString key;
        QStringList arguments;
    };
    // Lines whose Chinese is a row of its own, and a line with an argument.
    const Case cases[] = {
        {"waiting for approval", Status::NotRegistered, true, {}, u"請在系統設定的「登入項目」允許 Pictokey。"_s, {}},
        {"a failed registration",
         Status::NotRegistered,
         false,
         u"denied"_s,
         u"登入啟動設定未完成：%@"_s,
         {u"denied"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        L10n::configure(u"zh-Hant"_s, Bundle::main());
        loginItems->setStatus(c.initial);
        loginItems->setRequiresApproval(c.needsApproval);
        loginItems->setRegisterError(c.registerError);
        auto preferences = launch(releaseEnvironment());
        preferences->applyLoginPreference();
        const QString chinese = preferences->loginStatusText();
        EXPECT_EQ(chinese, L10n::trWithArguments(c.key, c.arguments));

        L10n::configure(u"en"_s, Bundle::main());
        const QString english = preferences->loginStatusText();
        EXPECT_EQ(english, L10n::trWithArguments(c.key, c.arguments));
        EXPECT_NE(english, chinese);
        EXPECT_FALSE(english.contains(u"登入"_s)) << english.toStdString();

        L10n::configure(u"zh-Hant"_s, Bundle::main());
        EXPECT_EQ(preferences->loginStatusText(), chinese);
    }
}

TEST_F(AppPreferencesTest, StatusLinesPassThroughTheTextLookup)
{
    pictokey::testing::TempDir bundle;
    ASSERT_TRUE(QDir(bundle.path()).mkpath(u"en.lproj"_s));
    QFile table(bundle.file(u"en.lproj/Localizable.strings"_s));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write(u"\"已啟用登入時開啟。\" = \"Opens at login.\";\n"
                u"\"登入啟動設定未完成：%@\" = \"Login item not set up: %@\";\n"_s.toUtf8());
    table.close();
    L10n::configure(u"en"_s, Bundle(bundle.path()));

    loginItems->setStatus(Status::Enabled);
    auto preferences = launch(releaseEnvironment());
    preferences->applyLoginPreference();
    EXPECT_EQ(preferences->loginStatusText(), u"Opens at login."_s);

    loginItems->setStatus(Status::NotRegistered);
    loginItems->setRegisterError(u"denied"_s);
    preferences->applyLoginPreference();
    EXPECT_EQ(preferences->loginStatusText(), u"Login item not set up: denied"_s);
}

} // namespace
