#include "UI/Feedback/FeedbackCrashRelaunchCoordinator.h"
#include "UI/Feedback/FeedbackWindowController.h"

#include "Foundation/Bundle.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>
#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

TEST(FeedbackWindowController, ShowsTheFactsKeepsTheDraftAndCopiesAPlainReport)
{
    FeedbackWindowController controller;
    QStringList copies;
    controller.copyText = [&](const QString& text) { copies.append(text); };
    controller.show(false, true, false, std::nullopt);
    ASSERT_TRUE(controller.window());
    EXPECT_TRUE(controller.window()->isVisible());
    const QString version = Bundle::main().version();
    EXPECT_TRUE(controller.window()->findChild<QLabel*>()->text().contains(version));

    controller.window()->findChild<QPlainTextEdit*>()->setPlainText(u"the panel did not appear"_s);
    QWidget* first = controller.window();
    controller.show(true, true, true, FeedbackCrashOffer{QString(64, u'a'), {}});
    EXPECT_EQ(controller.window(), first); // made once
    EXPECT_EQ(controller.draft(), u"the panel did not appear"_s);

    controller.copyReport();
    ASSERT_EQ(copies.size(), 1);
    const QString report = copies.first();
    EXPECT_TRUE(report.contains(u"input-monitoring: granted"_s));
    EXPECT_TRUE(report.contains(u"accessibility: granted"_s));
    EXPECT_TRUE(report.contains(u"keyboard: ready"_s));
    EXPECT_TRUE(report.contains(version));
    EXPECT_TRUE(report.contains(u"crash: "_s + QString(64, u'a')));
    EXPECT_TRUE(report.endsWith(u"the panel did not appear"_s));
}

TEST(FeedbackCrashRelaunchCoordinator, OnlyTheTeamTestBuildWithAnEndpointOffersAndOnlyOncePerLaunch)
{
    const QString release = Bundle::releaseBundleIdentifier();
    EXPECT_TRUE(FeedbackCrashRelaunchCoordinator::isEnabled(release + u".team-test"_s, u"https://reports.example"_s));
    EXPECT_FALSE(FeedbackCrashRelaunchCoordinator::isEnabled(release + u".team-test"_s, u"  "_s));
    EXPECT_FALSE(FeedbackCrashRelaunchCoordinator::isEnabled(release, u"https://reports.example"_s));

    FeedbackCrashRelaunchCoordinator coordinator;
    int reviews = 0;
    coordinator.checkIfEnabled([&](const FeedbackCrashOffer&) { ++reviews; });
    EXPECT_TRUE(coordinator.hasChecked());
    EXPECT_FALSE(coordinator.checkIfEnabled([&](const FeedbackCrashOffer&) { ++reviews; }));
    EXPECT_EQ(reviews, 0);
}

} // namespace
