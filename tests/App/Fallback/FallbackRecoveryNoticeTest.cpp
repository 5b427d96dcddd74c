#include "App/Fallback/FallbackRecoveryNotice.h"

#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "Foundation/Log.h"
#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimPasteboard.h"
#include "Support/QStringPrinter.h"

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

// Records what the notice asks of its window.
class RecordingNoticeWindow : public FallbackRecoveryNoticeShowing {
public:
    void showNotice(FallbackRecoveryNotice& notice) override
    {
        ++shows;
        shownTexts = notice.texts();
    }
    void hideNotice() override { ++hides; }
    int shows = 0;
    int hides = 0;
    QList<FallbackRecoveryNotice::Text> shownTexts;
};

class FallbackRecoveryNoticeTest : public ::testing::Test {
protected:
    using Kind = FallbackRecoveryNotice::Kind;
    using Text = FallbackRecoveryNotice::Text;

    ManualClock clock;
    VirtualMainQueue queue{clock};
    SimDesktop desktop{clock, queue};
    RecordingNoticeWindow window;
    FallbackRecoveryNotice notice{desktop.pasteboard(), &window};
};

TEST_F(FallbackRecoveryNoticeTest, TextsAddUpWhileShownAndAreForgottenOnDismissal)
{
    EXPECT_FALSE(notice.isShown());
    notice.addTyped(u""_s);
    EXPECT_EQ(window.shows, 0) << "nothing to show";

    notice.addTyped(u"ab"_s);
    notice.addTyped(u"c"_s);
    notice.addNotInserted(u"😀"_s);
    notice.addNotInserted(u"(^_^)"_s);
    notice.addTyped(u"d"_s);
    const QList<Text> expected{
        {Kind::Typed, u"abc"_s}, {Kind::NotInserted, u"😀"_s}, {Kind::NotInserted, u"(^_^)"_s}, {Kind::Typed, u"d"_s}};
    EXPECT_TRUE(notice.isShown());
    EXPECT_EQ(notice.texts(), expected);
    EXPECT_EQ(window.shownTexts, expected) << "every addition redraws the window";

    notice.dismiss();
    EXPECT_FALSE(notice.isShown());
    EXPECT_TRUE(notice.texts().isEmpty());
    EXPECT_EQ(window.hides, 1);
    notice.dismiss();
    EXPECT_EQ(window.hides, 1) << "a hidden notice is not hidden again";

    notice.addTyped(u"x"_s);
    EXPECT_EQ(notice.texts(), (QList<Text>{{Kind::Typed, u"x"_s}})) << "a new notice starts empty";
}

TEST_F(FallbackRecoveryNoticeTest, KeepsTheNewestThousandUnitsWithoutSplittingACharacter)
{
    struct Case {
        const char* name;
        QList<std::pair<Kind, QString>> added;
        QList<Text> kept;
    };
    const QString sixHundred(600, u'a');
    const QString fiveHundred(500, u'b');
    const QString thousand(1000, u'c');
    const QString faces = u"x"_s + QString(u"😀"_s).repeated(500) + u"y"_s; // 1,002 units
    const Case cases[] = {
        {"exactly the limit", {{Kind::Typed, thousand}}, {{Kind::Typed, thousand}}},
        {"the oldest text loses its start",
         {{Kind::NotInserted, sixHundred}, {Kind::Typed, fiveHundred}},
         {{Kind::NotInserted, QString(500, u'a')}, {Kind::Typed, fiveHundred}}},
        {"a text wholly past the limit goes",
         {{Kind::NotInserted, fiveHundred}, {Kind::NotInserted, thousand}},
         {{Kind::NotInserted, thousand}}},
        {"typed text added up is cut at its start",
         {{Kind::Typed, sixHundred}, {Kind::Typed, sixHundred + u"z"_s}},
         {{Kind::Typed, QString(999, u'a') + u"z"_s}}},
        {"a surrogate pair is never halved",
         {{Kind::Typed, faces}},
         {{Kind::Typed, QString(u"😀"_s).repeated(499) + u"y"_s}}},
    };
    for (const Case& c : cases) {
        notice.dismiss();
        for (const auto& [kind, text] : c.added)
            kind == Kind::Typed ? notice.addTyped(text) : notice.addNotInserted(text);
        EXPECT_EQ(notice.texts(), c.kept) << c.name;
    }
}

TEST_F(FallbackRecoveryNoticeTest, CopyWritesTheTextToTheClipboard)
{
    SimPasteboard& board = desktop.pasteboard();
    notice.addTyped(u"typed"_s);
    notice.addNotInserted(u"🎉"_s);
    EXPECT_TRUE(notice.copy(1));
    EXPECT_EQ(board.contentString(), u"🎉"_s);
    EXPECT_TRUE(notice.copy(0));
    EXPECT_EQ(board.contentString(), u"typed"_s);
    EXPECT_FALSE(notice.copy(2)) << "a stale row";
    EXPECT_FALSE(notice.copy(-1));

    board.setWritesFail(true);
    EXPECT_FALSE(notice.copy(0)) << "a failed write is no copy";
    EXPECT_TRUE(notice.isShown()) << "the text stays to be copied again";
}

TEST_F(FallbackRecoveryNoticeTest, RestoresTheHandedOverClipboardOnceWhateverItHoldsNow)
{
    SimPasteboard& board = desktop.pasteboard();
    const QList<PasteboardItem> users{PasteboardItem{{PasteboardType::String, QByteArrayLiteral("mine")},
                                                     {PasteboardType::HTML, QByteArrayLiteral("<i>mine</i>")}}};
    EXPECT_FALSE(notice.restorePreviousClipboard()) << "nothing handed over";

    UnifiedLiteralTransport::ClipboardImage image;
    image.items = users;
    notice.offerClipboardRestore(image);
    EXPECT_TRUE(notice.isShown());
    EXPECT_TRUE(notice.offersClipboardRestore());
    notice.addTyped(u"q"_s);
    board.writeForeignString(u"something else"_s);

    board.setWritesFail(true);
    EXPECT_FALSE(notice.restorePreviousClipboard());
    EXPECT_TRUE(notice.offersClipboardRestore()) << "a failed write keeps the offer";
    board.setWritesFail(false);

    EXPECT_TRUE(notice.restorePreviousClipboard());
    EXPECT_EQ(board.contents(), users);
    EXPECT_FALSE(notice.offersClipboardRestore());
    EXPECT_TRUE(notice.isShown()) << "the typed text is still to be copied";
    EXPECT_FALSE(notice.restorePreviousClipboard());

    notice.dismiss();
    notice.offerClipboardRestore({}); // the user's clipboard was empty
    board.writeForeignString(u"later"_s);
    EXPECT_TRUE(notice.restorePreviousClipboard());
    EXPECT_TRUE(board.contents().isEmpty());
    EXPECT_FALSE(notice.isShown()) << "nothing left to show";
}

TEST_F(FallbackRecoveryNoticeTest, NeverLogsWhatItHolds)
{
    CapturingLogSink sink;
    notice.addTyped(u"secret-typed"_s);
    notice.addNotInserted(u"secret-value"_s);
    notice.copy(0);
    notice.dismiss();
    for (const QString& line : sink.lines()) {
        EXPECT_FALSE(line.contains(u"secret"_s)) << line.toStdString();
    }
}

TEST_F(FallbackRecoveryNoticeTest, TextsHaveEnglishTranslations)
{
    notice.addTyped(u"a"_s);
    L10n::configure(u"en"_s, Bundle::main());
    EXPECT_EQ(notice.message(), u"Some of your input reached no app. You can copy it and paste it yourself."_s);
    EXPECT_EQ(FallbackRecoveryNotice::label(Kind::Typed), u"What you typed that reached no app"_s);
    EXPECT_EQ(FallbackRecoveryNotice::label(Kind::NotInserted), u"The item that was not inserted"_s);
    notice.addNotInserted(u"😃"_s); // a chosen value: the notice says its insertion is not confirmed
    EXPECT_EQ(notice.message(), u"Couldn't confirm the item was inserted. You can copy it and paste it yourself."_s);
    L10n::configure(u"zh-Hant"_s, Bundle::main());
    EXPECT_EQ(notice.message(), u"無法確認選擇的項目已經插入，可複製後自行貼上。"_s);
    notice.dismiss();
    notice.addTyped(u"a"_s);
    EXPECT_EQ(notice.message(), u"有些內容沒有送達任何 App，可複製後自行貼上。"_s);

    // A value pasted without a sign that it was read.
    notice.dismiss();
    notice.addMayNotBeInserted(u"😃"_s);
    EXPECT_EQ(notice.texts(), (QList<FallbackRecoveryNotice::Text>{{Kind::MayNotBeInserted, u"😃"_s}}));
    EXPECT_EQ(notice.message(), u"選擇的項目可能沒有插入，可複製後自行貼上。"_s);
    EXPECT_EQ(FallbackRecoveryNotice::label(Kind::MayNotBeInserted), u"可能沒有插入的項目"_s);
    L10n::configure(u"en"_s, Bundle::main());
    EXPECT_EQ(notice.message(), u"The item may not have been inserted. You can copy it and paste it yourself."_s);
    EXPECT_EQ(FallbackRecoveryNotice::label(Kind::MayNotBeInserted), u"The item that may not have been inserted"_s);
    L10n::configure(u"zh-Hant"_s, Bundle::main());
}

} // namespace
