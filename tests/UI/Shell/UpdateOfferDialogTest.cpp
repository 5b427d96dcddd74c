// The update check's window: what it says for each answer, feed texts as plain text, and the
// button that hands the choice back to the updater.
#include "UI/Shell/UpdateOfferDialog.h"

#include "Data/L10n.h"
#include "Foundation/Bundle.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

class UpdateOfferDialogTest : public ::testing::Test {
protected:
    void SetUp() override { L10n::configure(u"en"_s, Bundle::main()); }
    void TearDown() override { L10n::configure(u"zh-Hant"_s, Bundle::main()); }
};

TEST_F(UpdateOfferDialogTest, ShowsEachAnswerAndOffersTheButtonOnlyForARelease)
{
    UpdateOfferDialog dialog;
    int opens = 0;
    dialog.showOffer(u"2.10.1"_s, u"2.4"_s, [&opens] { ++opens; });
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.messageLabel()->text(), u"Pictokey 2.10.1 is available (you have 2.4)"_s);
    ASSERT_TRUE(dialog.openButton()->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.openButton()->text(), u"Open download page"_s);
    dialog.openButton()->click();
    EXPECT_EQ(opens, 1);

    dialog.showUpToDate();
    EXPECT_EQ(dialog.messageLabel()->text(), u"Pictokey is up to date"_s);
    EXPECT_FALSE(dialog.openButton()->isVisibleTo(&dialog));
    dialog.openButton()->click();
    EXPECT_EQ(opens, 1) << "an earlier offer's action is gone";

    dialog.showError(u"could not read the update feed: malformed XML (line 1)"_s);
    EXPECT_EQ(dialog.messageLabel()->text(), u"could not read the update feed: malformed XML (line 1)"_s);
    EXPECT_FALSE(dialog.openButton()->isVisibleTo(&dialog));
}

// Every text in the interface language, also after it changed while the window was up.
TEST_F(UpdateOfferDialogTest, SpeaksTheInterfaceLanguage)
{
    UpdateOfferDialog dialog;
    dialog.showUpToDate();
    EXPECT_EQ(dialog.closeButton()->text(), u"OK"_s);
    L10n::configure(u"zh-Hant"_s, Bundle::main());
    dialog.showOffer(u"2.5"_s, u"2.4"_s, [] {});
    EXPECT_EQ(dialog.messageLabel()->text(), u"Pictokey 2.5 已推出（你目前使用 2.4）"_s);
    EXPECT_EQ(dialog.openButton()->text(), u"開啟下載頁面"_s);
    EXPECT_EQ(dialog.closeButton()->text(), u"好"_s);
    dialog.showUpToDate();
    EXPECT_EQ(dialog.messageLabel()->text(), u"Pictokey 已是最新版本"_s);
}

TEST_F(UpdateOfferDialogTest, AVersionFromTheFeedIsPlainText)
{
    UpdateOfferDialog dialog;
    dialog.showOffer(u"<a href=\"https://evil.example\">2.5</a>"_s, u"2.4"_s, [] {});
    EXPECT_EQ(dialog.messageLabel()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(dialog.messageLabel()->openExternalLinks());
    EXPECT_TRUE(dialog.messageLabel()->text().contains(u"<a href"_s));
}

} // namespace
} // namespace pictokey::testing
