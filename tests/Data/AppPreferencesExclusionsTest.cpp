#include "Data/AppPreferences.h"
#include "Data/L10n.h"

#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/Json.h"
#include "Foundation/KeyValueStore.h"
#include "Platform/Linux/LinuxApplicationIdentity.h"
#include "Platform/Sim/SimServices.h"
#include "Support/TempDir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

const QString documentKey = u"appPreferencesV1"_s;

// MARK: - canonicalHost

struct HostCase {
    QString input;
    std::optional<QString> expected;
};

void PrintTo(const HostCase& c, std::ostream* os)
{
    *os << '"' << c.input.toStdString() << '"';
}

class CanonicalHostTest : public ::testing::TestWithParam<HostCase> { };

TEST_P(CanonicalHostTest, FollowsTheRuleStepByStep)
{
    EXPECT_EQ(AppPreferences::canonicalHost(GetParam().input), GetParam().expected);
}

const std::optional<QString> none;

INSTANTIATE_TEST_SUITE_P(
    Accepted, CanonicalHostTest,
    ::testing::Values(
        HostCase{u"github.com"_s, u"github.com"_s}, HostCase{u"  GitHub.COM \n"_s, u"github.com"_s},
        HostCase{u"\t\u3000example.com\u2028"_s, u"example.com"_s}, // any white space or line break at the ends
        HostCase{u" HTTPS://Docs.Example.com:8443/a/b?q=1&r=2#top "_s, u"docs.example.com"_s},
        HostCase{u"example.com:8080/path?query=x"_s, u"example.com"_s},
        HostCase{u"http://example.com"_s, u"example.com"_s}, HostCase{u"https://example.com:/"_s, u"example.com"_s},
        HostCase{u"example.com."_s, u"example.com"_s}, HostCase{u"ex-am-ple.co.uk"_s, u"ex-am-ple.co.uk"_s},
        HostCase{u"xn--bcher-kva.de"_s, u"xn--bcher-kva.de"_s}, HostCase{u"localhost"_s, u"localhost"_s},
        HostCase{u"192.168.1.10"_s, u"192.168.1.10"_s}, HostCase{u"https://example.com/a://b"_s, u"example.com"_s}));

INSTANTIATE_TEST_SUITE_P(
    Refused, CanonicalHostTest,
    ::testing::Values(
        HostCase{u""_s, none}, HostCase{u" \n\t "_s, none}, HostCase{u"exa mple.com"_s, none},
        HostCase{u"example.com/a b"_s, none}, HostCase{u"example.com/a\u00A0b"_s, none},
        HostCase{u"user@example.com"_s, none}, HostCase{u"https://user:secret@example.com/"_s, none},
        HostCase{u"https://@example.com"_s, none}, HostCase{u"https://example.com\\@evil.com/"_s, none},
        HostCase{u"ftp://example.com"_s, none}, HostCase{u"FILE:///etc/hosts"_s, none},
        HostCase{u"javascript://example.com"_s, none}, HostCase{u"://example.com"_s, none},
        HostCase{u"https://"_s, none}, HostCase{u"https:example.com"_s, none},
        HostCase{u"example.com/next?to=https://other.org"_s, none}, // "://" present, so no scheme is added
        HostCase{u"example.com.."_s, none}, HostCase{u"."_s, none}, HostCase{u".example.com"_s, none},
        HostCase{u"exa..mple.com"_s, none}, HostCase{u"exa_mple.com"_s, none}, HostCase{u"-example.com"_s, none},
        HostCase{u"example-.com"_s, none}, HostCase{u"www.-example.com"_s, none}, HostCase{u"bücher.de"_s, none},
        HostCase{u"例子.公司"_s, none},
        HostCase{u"\u212Aelvin.com"_s, none}, // the Kelvin sign lower-cases to an ASCII "k"
        HostCase{u"ex%41mple.com"_s, none}, HostCase{u"[::1]"_s, none}, HostCase{u"https://[::1]:8080/"_s, none},
        HostCase{u"https://example.com:80a/"_s, none}, HostCase{u"https://exa\u0001mple.com"_s, none}));

// What a URL parser refuses gives no host: characters outside RFC 3986 anywhere, broken escapes,
// a second "#", ports beyond 65535.
INSTANTIATE_TEST_SUITE_P(RefusedByAUrlParser, CanonicalHostTest,
                         ::testing::Values(HostCase{u"example.com/a|b"_s, none}, HostCase{u"example.com/<x>"_s, none},
                                           HostCase{u"example.com/{x}"_s, none}, HostCase{u"example.com/a^b`c"_s, none},
                                           HostCase{u"example.com/\"q\""_s, none}, HostCase{u"example.com/[x]"_s, none},
                                           HostCase{u"example.com/caf\u00E9"_s, none},
                                           HostCase{u"example.com/?q=a\\b"_s, none},
                                           HostCase{u"example.com/a%zz"_s, none}, HostCase{u"example.com/a%4"_s, none},
                                           HostCase{u"example.com/#a#b"_s, none},
                                           HostCase{u"https://example.com:99999"_s, none},
                                           HostCase{u"https://example.com:65536/"_s, none},
                                           HostCase{u"https://example.com:99999999999999999999/"_s, none}));

INSTANTIATE_TEST_SUITE_P(AcceptedByAUrlParser, CanonicalHostTest,
                         ::testing::Values(HostCase{u"https://example.com:65535/"_s, u"example.com"_s},
                                           HostCase{u"https://example.com:00080/"_s, u"example.com"_s},
                                           HostCase{u"example.com/a%20b?c=%7E&d=/x?y#frag/?z"_s, u"example.com"_s},
                                           HostCase{u"example.com/~me/!$&'()*+,;=:@-._"_s, u"example.com"_s}));

TEST(CanonicalHostLimitsTest, LabelsUpTo63AndHostsUpTo253Characters)
{
    const QString label63(63, u'a');
    EXPECT_EQ(AppPreferences::canonicalHost(label63 + u".com"_s), label63 + u".com"_s);
    EXPECT_EQ(AppPreferences::canonicalHost(label63 + u"a.com"_s), std::nullopt);

    const QString head = QString(63, u'a') + u'.' + QString(63, u'b') + u'.' + QString(63, u'c') + u'.';
    const QString host253 = head + QString(61, u'd');
    const QString host254 = head + QString(62, u'd');
    ASSERT_EQ(host253.size(), 253);
    ASSERT_EQ(host254.size(), 254);
    EXPECT_EQ(AppPreferences::canonicalHost(host253), host253);
    EXPECT_EQ(AppPreferences::canonicalHost(host254), std::nullopt);
    // The one trailing dot is removed before the length is measured.
    EXPECT_EQ(AppPreferences::canonicalHost(host253 + u'.'), host253);
    EXPECT_EQ(AppPreferences::canonicalHost(u"https://"_s + host254.toUpper() + u"/x"_s), std::nullopt);
}

TEST(CanonicalHostLimitsTest, PresetsAndTheExampleDomainAreCanonical)
{
    ASSERT_EQ(AppPreferences::State::presetHosts().size(), 3);
    for (const QString& host : AppPreferences::State::presetHosts())
        EXPECT_EQ(AppPreferences::canonicalHost(host), host) << host.toStdString();
    EXPECT_EQ(AppPreferences::canonicalHost(AppPreferences::exampleDomain), AppPreferences::exampleDomain);
    EXPECT_EQ(AppPreferences::canonicalHost(u"https://"_s + AppPreferences::exampleDomain),
              AppPreferences::exampleDomain);
}

// MARK: - The lists

class ExclusionsTest : public ::testing::Test {
protected:
    void SetUp() override { L10n::configure(u"zh-Hant"_s, Bundle(emptyBundle.path())); }

    std::unique_ptr<AppPreferences> launch(const QByteArray& document = {})
    {
        if (!document.isEmpty())
            store.setData(documentKey, document);
        AppPreferences::Environment env;
        env.clock = &clock;
        env.openPanel = openPanel;
        env.loginItems = std::make_shared<SimLoginItems>();
        return std::make_unique<AppPreferences>(store, env);
    }
    JsonValue storedDocument() const { return Json::parse(*store.data(documentKey)).value_or(JsonValue()); }

    pictokey::testing::TempDir emptyBundle;
    MemoryKeyValueStore store;
    ManualClock clock;
    std::shared_ptr<SimOpenPanel> openPanel = std::make_shared<SimOpenPanel>();
};

TEST_F(ExclusionsTest, AHostIsExcludedByAnEnabledEntryForItselfOrAParentDomain)
{
    auto preferences = launch(R"({"websites": [{"id": "example.com", "isEnabled": true},
                                               {"id": "off.org", "isEnabled": false}],
                                  "websiteDefaultsVersion": 1})");
    struct Case {
        QString host;
        bool excluded;
    };
    const Case cases[] = {
        {u"example.com"_s, true},
        {u"docs.example.com"_s, true},
        {u"a.b.example.com"_s, true},
        {u"https://Docs.Example.COM:8443/page?x=1"_s, true},
        {u"example.com."_s, true},
        {u"badexample.com"_s, false}, // the same letters without the dot
        {u"example.com.evil.net"_s, false},
        {u"example.co"_s, false},
        {u"off.org"_s, false}, // disabled
        {u"www.off.org"_s, false},
        {u"exa mple.com"_s, false}, // not a host at all
        {u""_s, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(preferences->isHostExcluded(c.host), c.excluded) << c.host.toStdString();
    EXPECT_TRUE(preferences->hasWebsiteRules());

    preferences->setWebsiteEnabled(false, u"example.com"_s);
    EXPECT_FALSE(preferences->hasWebsiteRules());
    EXPECT_FALSE(preferences->isHostExcluded(u"example.com"_s));
}

TEST_F(ExclusionsTest, AnApplicationIsExcludedOnlyByAnEnabledEntryWithExactlyItsIdentifier)
{
    auto preferences = launch(R"({"apps": [{"id": "org.gnome.gedit", "name": "Text Editor", "isEnabled": true},
                                           {"id": "org.kde.kate", "name": "Kate", "isEnabled": false}]})");
    EXPECT_TRUE(preferences->isAppExcluded(u"org.gnome.gedit"_s));
    EXPECT_FALSE(preferences->isAppExcluded(u"org.gnome.Gedit"_s));
    EXPECT_FALSE(preferences->isAppExcluded(u"org.gnome"_s));
    EXPECT_FALSE(preferences->isAppExcluded(u"org.kde.kate"_s));
    store.remove(documentKey);
    EXPECT_TRUE(launch()->isAppExcluded(u"com.hnc.Discord"_s)); // the presets count
}

TEST_F(ExclusionsTest, AddWebsiteStoresTheCanonicalHostOnce)
{
    auto preferences = launch();
    QSignalSpy published(preferences.get(), &AppPreferences::stateChanged);

    EXPECT_EQ(preferences->addWebsite(u"  https://Docs.Example.com/path "_s), std::nullopt);
    EXPECT_EQ(preferences->state().websites.last(), (ExcludedWebsite{u"docs.example.com"_s, true}));
    EXPECT_EQ(storedDocument()["websites"].back()["id"], "docs.example.com");
    EXPECT_EQ(published.count(), 1);

    const int writes = store.writeCount();
    preferences->setWebsiteEnabled(false, u"github.com"_s);
    EXPECT_EQ(preferences->addWebsite(u"GITHUB.com"_s), u"這個網域已在清單內。"_s); // listed, though disabled
    EXPECT_EQ(preferences->addWebsite(u"bad host"_s),
              u"請輸入有效網域，例如 "_s + AppPreferences::exampleDomain + u" 或 https://"_s
                  + AppPreferences::exampleDomain + u"。"_s);
    EXPECT_EQ(preferences->state().websites.size(), 4);
    EXPECT_EQ(store.writeCount(), writes + 1); // only the toggle wrote
}

TEST_F(ExclusionsTest, TogglesChangeTheFirstMatchAndWriteOnlyWhenOneExists)
{
    auto preferences = launch(R"({"apps": [{"id": "a.app", "name": "A", "isEnabled": true},
                                           {"id": "a.app", "name": "A again", "isEnabled": true}],
                                  "websites": [{"id": "a.com", "isEnabled": true}, {"id": "a.com", "isEnabled": true}],
                                  "websiteDefaultsVersion": 1})");
    int writes = store.writeCount();

    preferences->setAppEnabled(false, u"missing.app"_s);
    preferences->setWebsiteEnabled(false, u"missing.com"_s);
    EXPECT_EQ(store.writeCount(), writes);

    preferences->setAppEnabled(false, u"a.app"_s);
    preferences->setWebsiteEnabled(false, u"a.com"_s);
    EXPECT_EQ(store.writeCount(), writes + 2);
    EXPECT_FALSE(preferences->state().apps[0].isEnabled);
    EXPECT_TRUE(preferences->state().apps[1].isEnabled);
    EXPECT_FALSE(preferences->state().websites[0].isEnabled);
    EXPECT_TRUE(preferences->state().websites[1].isEnabled);
    EXPECT_EQ(AppPreferences::decode(*store.data(documentKey)), preferences->state());
}

TEST_F(ExclusionsTest, RemovalsDropEveryMatchKeepTheOrderAndAlwaysWrite)
{
    auto preferences = launch(R"({"apps": [{"id": "a", "name": "A", "isEnabled": true},
                                           {"id": "b", "name": "B", "isEnabled": true},
                                           {"id": "a", "name": "A2", "isEnabled": false},
                                           {"id": "c", "name": "C", "isEnabled": true}],
                                  "websites": [{"id": "x.com", "isEnabled": true}, {"id": "y.com", "isEnabled": true},
                                               {"id": "x.com", "isEnabled": false}],
                                  "websiteDefaultsVersion": 1})");
    QSignalSpy published(preferences.get(), &AppPreferences::stateChanged);
    int writes = store.writeCount();

    preferences->removeApp(u"a"_s);
    preferences->removeWebsite(u"x.com"_s);
    EXPECT_EQ(preferences->state().apps, (QList<ExcludedApp>{{u"b"_s, u"B"_s, true}, {u"c"_s, u"C"_s, true}}));
    EXPECT_EQ(preferences->state().websites, (QList<ExcludedWebsite>{{u"y.com"_s, true}}));
    EXPECT_EQ(store.writeCount(), writes + 2);
    EXPECT_EQ(published.count(), 2);

    preferences->removeApp(u"missing"_s);
    preferences->removeWebsite(u"missing.com"_s);
    EXPECT_EQ(store.writeCount(), writes + 4);
    EXPECT_EQ(published.count(), 2);
}

// MARK: - Choosing applications

TEST_F(ExclusionsTest, ChooseAppsAsksForApplicationsAndAddsEachNewOneOnce)
{
    auto preferences = launch(R"({"apps": [{"id": "org.kde.kate", "name": "Kate", "isEnabled": false}]})");
    const QString release = Bundle::releaseBundleIdentifier();
    openPanel->installApplication(u"/usr/share/applications/org.gnome.gedit.desktop"_s,
                                  {u"org.gnome.gedit"_s, u"Text Editor"_s});
    openPanel->installApplication(u"/usr/share/applications/org.kde.kate.desktop"_s, {u"org.kde.kate"_s, u"Kate"_s});
    openPanel->installApplication(u"/opt/pictokey/pictokey.desktop"_s, {release, u"Pictokey"_s});
    openPanel->installApplication(u"/opt/review/review.desktop"_s, {release + u".library-review"_s, u"Review"_s});
    openPanel->installApplication(u"/opt/Tools/Sketch Pad.app/"_s, {u"com.example.sketchpad"_s, QString()});
    openPanel->enqueueChoice({u"/usr/share/applications/org.gnome.gedit.desktop"_s,
                              u"/usr/share/applications/org.gnome.gedit.desktop"_s,
                              u"/usr/share/applications/org.kde.kate.desktop"_s, u"/opt/pictokey/pictokey.desktop"_s,
                              u"/opt/review/review.desktop"_s, u"/opt/Tools/Sketch Pad.app/"_s});

    EXPECT_EQ(preferences->chooseApps(), 2);

    ASSERT_EQ(openPanel->requests().size(), 1);
    const OpenPanelRequest& request = openPanel->requests().constFirst();
    EXPECT_EQ(request.title, u"選擇要停用 Pictokey 的 App"_s);
    EXPECT_EQ(request.prompt, u"加入清單"_s);
    EXPECT_EQ(request.allowedKinds, QList<OpenPanelRequest::Kind>{OpenPanelRequest::Kind::Application});
    EXPECT_TRUE(request.allowsMultipleSelection);
    EXPECT_FALSE(request.canChooseDirectories);
    EXPECT_EQ(request.directory, AppPreferences::applicationsFolder);

    EXPECT_EQ(preferences->state().apps,
              (QList<ExcludedApp>{{u"org.kde.kate"_s, u"Kate"_s, false}, // already listed: left disabled
                                  {u"org.gnome.gedit"_s, u"Text Editor"_s, true},
                                  {u"com.example.sketchpad"_s, u"Sketch Pad"_s, true}}));
    EXPECT_EQ(AppPreferences::decode(*store.data(documentKey)), preferences->state());
}

TEST_F(ExclusionsTest, ACancelledPanelAddsNothing)
{
    auto preferences = launch();
    const int writes = store.writeCount();
    openPanel->enqueueCancel();
    EXPECT_EQ(preferences->chooseApps(), 0);
    EXPECT_EQ(store.writeCount(), writes);
}

TEST_F(ExclusionsTest, AnUnreadableChoiceStopsWithAnErrorAndKeepsEarlierAdditions)
{
    auto preferences = launch();
    openPanel->installApplication(u"/apps/first.desktop"_s, {u"org.example.first"_s, u"First"_s});
    openPanel->installApplication(u"/apps/third.desktop"_s, {u"org.example.third"_s, u"Third"_s});
    openPanel->installApplication(u"/apps/Nameless.app"_s, {QString(), u"Nameless"_s});
    openPanel->enqueueChoice({u"/apps/first.desktop"_s, u"/apps/Broken.app"_s, u"/apps/third.desktop"_s});

    try {
        preferences->chooseApps();
        FAIL() << "expected an error";
    } catch (const AppPreferencesError& error) {
        EXPECT_EQ(error.domain, u"AppPreferences"_s);
        EXPECT_EQ(error.code, 1);
        EXPECT_EQ(error.localizedDescription, u"無法辨識 Broken.app 的 App 身分。"_s);
        EXPECT_EQ(QString::fromStdString(error.what()), error.localizedDescription);
    }
    const QStringList ids = [&] {
        QStringList list;
        const auto stored = AppPreferences::decode(*store.data(documentKey));
        for (const ExcludedApp& app : stored->apps)
            list << app.id;
        return list;
    }();
    EXPECT_TRUE(ids.contains(u"org.example.first"_s));
    EXPECT_FALSE(ids.contains(u"org.example.third"_s));

    // A bundle without an identifier is refused the same way.
    openPanel->enqueueChoice({u"/apps/Nameless.app"_s});
    EXPECT_THROW(preferences->chooseApps(), AppPreferencesError);
}

// The excluded-applications card says which presets it lists: only those a window of this desktop
// can be recognised as (a preset with no Linux application behind it is not named).
TEST(PresetExclusionTexts, TheSubtitleNamesExactlyThePresetsThisDesktopRecognises)
{
    for (const QString& language : {u"zh-Hant"_s, u"en"_s}) {
        L10n::configure(language, Bundle::main());
        const QString subtitle = L10n::tr(u"預設列入 Notion、Discord、Xcode，可自由調整。"_s);
        for (const ExcludedApp& preset : AppPreferences::State::presetApps()) {
            // A window whose class and program carry the preset's name.
            ApplicationHints hints;
            hints.wmClassInstance = preset.name.toLower();
            hints.wmClassClass = preset.name;
            hints.executableName = preset.name.toLower();
            const bool recognised = identifyApplication(hints, {}).bundleIdentifier == preset.id;
            EXPECT_EQ(subtitle.contains(preset.name), recognised)
                << language.toStdString() << ": " << preset.name.toStdString() << " in \"" << subtitle.toStdString()
                << "\"";
        }
    }
    L10n::configure(u"zh-Hant"_s, Bundle::main());
}

} // namespace
