#include "App/Shell/BuildFlavour.h"

#include "Foundation/Bundle.h"
#include "RecordingApplication.h"

#include <gtest/gtest.h>

using namespace pictokey;
using pictokey::testing::RecordingApplication;
using namespace Qt::StringLiterals;

namespace {

const QString release = Bundle::releaseBundleIdentifier();

TEST(BuildFlavour, TheIdentifierAndTheSwitchesDecideTheFlavourAndLibraryOnlyMode)
{
    struct Case {
        std::optional<QString> bundleID;
        QStringList arguments;
        BuildFlavour flavour;
        bool libraryOnly;
        bool stopsCopiesWhenLibraryOnly;
        bool teamTest;
    };
    const QString qa = release + u".qa-free.library-review"_s;
    const Case cases[] = {
        {release, {}, BuildFlavour::Release, false, false, false},
        {release, {u"--library-only"_s}, BuildFlavour::Release, true, false, false},
        {release, {u"--library-only=1"_s}, BuildFlavour::Release, false, false, false},
        {release + u".library-review"_s, {}, BuildFlavour::LibraryReview, true, true, false},
        {release + u".library-review"_s, {u"--qa-global-input"_s}, BuildFlavour::LibraryReview, true, true, false},
        {qa, {}, BuildFlavour::QALibraryReview, true, true, false},
        {qa, {u"--qa-global-input"_s}, BuildFlavour::QALibraryReview, false, true, false},
        {qa, {u"--qa-global-input"_s, u"--library-only"_s}, BuildFlavour::QALibraryReview, true, true, false},
        {u"org.other.library-review"_s, {}, BuildFlavour::LibraryReview, true, true, false},
        {release + u".team-test"_s, {}, BuildFlavour::TeamTest, false, false, true},
        {release + u".team-test.extra"_s, {}, BuildFlavour::Other, false, false, false},
        {release + u".internal"_s, {u"--library-only"_s}, BuildFlavour::Internal, true, false, false},
        {std::nullopt, {}, BuildFlavour::Other, false, false, false},
    };
    for (const Case& c : cases) {
        const std::string label =
            c.bundleID.value_or(u"(none)"_s).toStdString() + " " + c.arguments.join(u' ').toStdString();
        EXPECT_EQ(BuildFlavours::of(c.bundleID), c.flavour) << label;
        EXPECT_EQ(BuildFlavours::isLibraryOnly(c.bundleID, c.arguments), c.libraryOnly) << label;
        EXPECT_EQ(BuildFlavours::libraryOnlyStopsOtherCopies(c.bundleID), c.stopsCopiesWhenLibraryOnly) << label;
        EXPECT_EQ(BuildFlavours::isTeamTest(c.bundleID), c.teamTest) << label;
    }
    EXPECT_EQ(BuildFlavours::quitTitle(release + u".team-test"_s), u"結束 Pictokey（開發版）"_s);
    EXPECT_EQ(BuildFlavours::quitTitle(release), u"結束 Pictokey"_s);
}

TEST(ActivationPolicy, TheTaskbarEntryFollowsThePreferenceAndTheMainPanelAndOnlyChangesAreApplied)
{
    RecordingApplication app{ActivationPolicy::Accessory};
    // Preference off: shown while the panel is open, removed when it closes.
    EXPECT_FALSE(applyActivationPolicy(app, false, false));
    EXPECT_TRUE(applyActivationPolicy(app, false, true));
    EXPECT_FALSE(applyActivationPolicy(app, false, true));
    EXPECT_TRUE(applyActivationPolicy(app, false, false));
    // Preference on: it stays whatever the panel does.
    EXPECT_TRUE(applyActivationPolicy(app, true, false));
    EXPECT_FALSE(applyActivationPolicy(app, true, true));
    EXPECT_FALSE(applyActivationPolicy(app, true, false));
    EXPECT_EQ(
        app.changes,
        (QList<ActivationPolicy>{ActivationPolicy::Regular, ActivationPolicy::Accessory, ActivationPolicy::Regular}));
}

} // namespace
