// The version footer: the values read from the information dictionary, the team candidate's revision and
// the maker link.
#include "UI/Settings/AppInfoFooter.h"

#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimSystem.h"
#include "Support/QStringPrinter.h"
#include "Support/TempDir.h"
#include "UI/Settings/SettingsView.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

class AppInfoFooterTest : public ::testing::Test {
protected:
    AppInfoFooterTest() { L10n::configure(u"zh-Hant"_s, Bundle::main()); }

    // A bundle whose Info.json holds exactly `json`.
    Bundle bundleWith(const QByteArray& json)
    {
        QFile file(temp.file(u"Info.json"_s));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
        return Bundle(temp.path());
    }

    TempDir temp;
};

TEST_F(AppInfoFooterTest, OnlyACandidateWithAFullHexadecimalCommitShowsItsRevision)
{
    const QByteArray commit = "0123456789ABCDEF0123456789abcdef01234567";
    struct Case {
        const char* what;
        QByteArray info;
        std::optional<QString> revision;
    };
    const Case cases[] = {
        {"candidate, upper-case digits",
         R"({"PictokeyTeamCandidate": true, "PictokeySourceCommit": ")" + commit + "\"}", u"0123456"_s},
        {"no candidate flag", R"({"PictokeySourceCommit": ")" + commit + "\"}", std::nullopt},
        {"flag false", R"({"PictokeyTeamCandidate": false, "PictokeySourceCommit": ")" + commit + "\"}", std::nullopt},
        {"flag not a Boolean", R"({"PictokeyTeamCandidate": "true", "PictokeySourceCommit": ")" + commit + "\"}",
         std::nullopt},
        {"39 digits", R"({"PictokeyTeamCandidate": true, "PictokeySourceCommit": ")" + commit.left(39) + "\"}",
         std::nullopt},
        {"41 digits", R"({"PictokeyTeamCandidate": true, "PictokeySourceCommit": ")" + commit + "a\"}", std::nullopt},
        {"a non-hexadecimal digit",
         R"({"PictokeyTeamCandidate": true, "PictokeySourceCommit": ")" + commit.left(39) + "g\"}", std::nullopt},
        {"40 characters, one of them two bytes long",
         R"({"PictokeyTeamCandidate": true, "PictokeySourceCommit": ")" + commit.left(39) + "\xC3\xA9\"}",
         std::nullopt},
        {"commit not text", R"({"PictokeyTeamCandidate": true, "PictokeySourceCommit": 12})", std::nullopt},
        {"no commit", R"({"PictokeyTeamCandidate": true})", std::nullopt},
    };
    for (const Case& c : cases) {
        const Bundle bundle = bundleWith(c.info);
        EXPECT_EQ(SettingsView::teamCandidateRevision(bundle), c.revision) << c.what;
    }
}

TEST_F(AppInfoFooterTest, MissingOrNonTextVersionsShowDashes)
{
    const Bundle numbers = bundleWith(R"({"CFBundleShortVersionString": 2, "CFBundleVersion": true})");
    // The build's own version stands in for a missing short version, so only a non-text value shows the dash.
    const AppInfoFooter::Values values = AppInfoFooter::values(numbers);
    EXPECT_EQ(AppInfoFooter::versionLine(values), u"\u2014（\u2014）"_s);

    const Bundle team = bundleWith(R"({"CFBundleShortVersionString": "1.4", "CFBundleVersion": "88",
        "PictokeyTeamCandidate": true, "PictokeySourceCommit": "abcdef0123456789abcdef0123456789abcdef01"})");
    EXPECT_EQ(AppInfoFooter::versionLine(AppInfoFooter::values(team)), u"1.4（88）  \u00B7 開發版 · abcdef0"_s);
    L10n::configure(u"en"_s, Bundle::main());
    EXPECT_EQ(AppInfoFooter::versionLine(AppInfoFooter::values(team)), u"1.4 (88)  \u00B7 Development · abcdef0"_s);
    L10n::configure(u"zh-Hant"_s, Bundle::main());
}

TEST_F(AppInfoFooterTest, TheMakerLinkAppearsOnlyForAnHttpsAddressAndOpensThroughTheWorkspace)
{
    for (const QString& address : {u""_s, u"http://example.com/apps"_s, u"example.com"_s, u"https://"_s})
        EXPECT_FALSE(AppInfoFooter::makerPage(address)) << address.toStdString();
    EXPECT_TRUE(AppInfoFooter::configuredMakerPage().isEmpty()); // no link by default

    ManualClock clock;
    VirtualMainQueue queue(clock);
    SimDesktop desktop(clock, queue);
    const AppInfoFooter::Values values{u"1.0"_s, u"1"_s, std::nullopt};
    AppInfoFooter none(values, AppInfoFooter::configuredMakerPage(), &desktop.system());
    EXPECT_EQ(none.link(), nullptr);

    AppInfoFooter linked(values, u"https://apps.example.com/"_s, &desktop.system());
    ASSERT_NE(linked.link(), nullptr);
    EXPECT_EQ(linked.link()->objectName(), u"settings.productDirectory"_s);
    EXPECT_EQ(linked.link()->toolTip(), u"https://apps.example.com/"_s);
    linked.link()->click();
    EXPECT_EQ(desktop.system().openedURLs(), (QList<QUrl>{QUrl(u"https://apps.example.com/"_s)}));
}

} // namespace
} // namespace pictokey::testing
