// The practice card: its token and list, the keys, inserting, the detection line on the virtual clock, and
// the practice field with an input method composing.
#include "UI/Settings/ShortcutPracticeCard.h"

#include "Data/AppLocalization.h"
#include "Support/QStringPrinter.h"
#include "UI/Inline/InlinePickerView.h"
#include "UI/Settings/SettingsTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QInputMethodEvent>
#include <QLabel>
#include <QTest>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

using Command = PracticeTextField::Command;
using Colour = PracticeCardModel::LineColour;

class ShortcutPracticeCardTest : public SettingsFixture {
protected:
    PracticeCardModel::Environment environment(bool isPreview = false)
    {
        return {preferences.get(), catalog.get(), status.get(), &clock, isPreview};
    }

    // Types `text` with the caret at its end.
    static void type(PracticeCardModel& model, const QString& text) { model.edit(text, int(text.size())); }

    void allowFullWidth(bool allowed)
    {
        AppPreferences::State state = preferences->state();
        state.fullWidthTrigger = allowed;
        preferences->setState(state);
    }
};

TEST_F(ShortcutPracticeCardTest, TheHalfWidthTriggerOpensTheListAtOnceAndAFullWidthOneNeedsAMatchingQuery)
{
    PracticeCardModel model(environment());
    type(model, u":"_s);
    ASSERT_TRUE(model.showsList());
    EXPECT_TRUE(model.token()->query.isEmpty());
    EXPECT_LE(model.matches().items.size(), PracticeCardModel::matchLimit);

    allowFullWidth(true);
    type(model, u"\uFF1A"_s);
    EXPECT_FALSE(model.showsList());
    type(model, u"\uFF1Azzqqxx"_s); // a query that finds nothing
    EXPECT_FALSE(model.showsList());
    type(model, u"\uFF1Asmile"_s);
    ASSERT_TRUE(model.showsList());
    EXPECT_FALSE(model.matches().items.isEmpty());
    EXPECT_LE(model.matches().items.size(), 6);
}

TEST_F(ShortcutPracticeCardTest, TheFullWidthHintShowsWhileFullWidthIsOffUntilASpaceOrALongTail)
{
    PracticeCardModel model(environment());
    type(model, u"\uFF1Asmi"_s);
    EXPECT_TRUE(model.showsFullWidthHint());
    EXPECT_FALSE(model.showsList());
    EXPECT_EQ(model.fullWidthHint(), u"目前未啟用全形「\uFF1A」。請輸入半形 :，或在上方勾選「全形符號也能觸發」"_s);
    type(model, u"\uFF1Asmi "_s);
    EXPECT_FALSE(model.showsFullWidthHint());
    type(model, u"\uFF1A"_s + QString(33, u'a'));
    EXPECT_FALSE(model.showsFullWidthHint());
}

TEST_F(ShortcutPracticeCardTest, KeysMoveAndUseTheListAndPassWhenThereIsNone)
{
    PracticeCardModel model(environment());
    // Without a token every key keeps its normal meaning.
    type(model, u"hello"_s);
    for (Command command : {Command::Up, Command::Down, Command::Enter, Command::Escape})
        EXPECT_FALSE(model.handle(command));

    type(model, u"hi :smi"_s);
    ASSERT_GE(model.matches().items.size(), 2);
    EXPECT_TRUE(model.handle(Command::Up));
    EXPECT_EQ(model.selectedIndex(), 0);
    EXPECT_TRUE(model.handle(Command::Down));
    EXPECT_EQ(model.selectedIndex(), 1);
    for (int i = 0; i < 10; ++i)
        model.handle(Command::Down);
    EXPECT_EQ(model.selectedIndex(), int(model.matches().items.size()) - 1);

    // Typing more changes the query and starts the list from its top.
    type(model, u"hi :smil"_s);
    EXPECT_EQ(model.selectedIndex(), 0);

    // Escape closes the list without a focus request; more of the same keyword keeps it closed.
    const int focus = model.focusRequest();
    EXPECT_TRUE(model.handle(Command::Escape));
    EXPECT_FALSE(model.showsList());
    EXPECT_EQ(model.focusRequest(), focus);
    type(model, u"hi :smile"_s);
    EXPECT_FALSE(model.showsList());
    EXPECT_FALSE(model.handle(Command::Escape)); // nothing to close: the field gets Escape

    // A new trigger elsewhere clears the dismissal.
    type(model, u"hi :smile :smi"_s);
    EXPECT_TRUE(model.showsList());

    // The close button dismisses too, and asks for focus back.
    model.closeList();
    EXPECT_FALSE(model.showsList());
    EXPECT_EQ(model.focusRequest(), focus + 1);

    // Return on an empty result list is not used.
    type(model, u":zzqqxxvv"_s);
    ASSERT_TRUE(model.showsList());
    ASSERT_TRUE(model.matches().items.isEmpty());
    EXPECT_FALSE(model.handle(Command::Enter));
}

TEST_F(ShortcutPracticeCardTest, InsertingReplacesTheTokenPutsTheCaretAfterTheValueAndRecordsNothing)
{
    PracticeCardModel model(environment());
    const QString before = u"\U0001F600 :smi"_s; // an emoji of two UTF-16 units before the token
    type(model, before);
    ASSERT_GE(model.matches().items.size(), 2);
    model.handle(Command::Down);
    const EmojiItem second = model.matches().items[1];
    const int focus = model.focusRequest();
    const auto usageBefore = library->state();

    EXPECT_TRUE(model.handle(Command::Enter));
    EXPECT_EQ(model.text(), u"\U0001F600 "_s + second.value);
    EXPECT_EQ(model.caret(), 3 + second.value.size());
    EXPECT_EQ(model.focusRequest(), focus + 1);
    EXPECT_EQ(model.selectedIndex(), 0);
    EXPECT_FALSE(model.showsList());
    EXPECT_EQ(library->state(), usageBefore); // practising leaves no trace

    model.clear();
    EXPECT_TRUE(model.text().isEmpty());
    EXPECT_FALSE(model.typedTriggerAt());
}

TEST_F(ShortcutPracticeCardTest, TheDetectionLineWaitsThenSucceedsOrFailsOnTheMonitorsReport)
{
    PracticeCardModel model(environment());
    clock.advance(100);
    EXPECT_EQ(model.detectionLine(clock.uptime()).symbol, u"keyboard"_s);

    // An old report, 1.5 s before the typing, does not count.
    status->setTriggerDetectedAt(clock.uptime());
    clock.advance(1.5);
    type(model, u":"_s);
    const double typed = clock.uptime();
    EXPECT_EQ(model.typedTriggerAt(), typed);
    EXPECT_EQ(model.detectionLine(typed + 1.4),
              (PracticeCardModel::DetectionLine{u"確認背景快捷鍵中…"_s, u"hourglass"_s, Colour::Secondary}));
    const auto failed = model.detectionLine(typed + 1.5);
    EXPECT_EQ(failed.colour, Colour::Orange);
    EXPECT_EQ(
        failed.text,
        L10n::tr(u"這次沒收到 %@ 的按鍵訊號。請按上方「重新啟用」，或從選單列結束 Pictokey 後重新開啟。"_s, u":"_s));

    // A report 1.4 s after the typing succeeds, even when read later.
    status->setTriggerDetectedAt(typed + 1.4);
    const auto success = model.detectionLine(typed + 10);
    EXPECT_EQ(success.colour, Colour::Green);
    EXPECT_EQ(success.text, u"背景快捷鍵有收到你的 :，在其他 App 打 : 也會跳出候選。"_s);

    // Deleting a trigger leaves the typing time alone.
    clock.advance(5);
    type(model, u""_s);
    EXPECT_EQ(model.typedTriggerAt(), typed);

    status->setKeyboardReady(false);
    EXPECT_EQ(model.detectionLine(clock.uptime()).colour, Colour::Orange);
    EXPECT_EQ(model.detectionLine(clock.uptime()).symbol, u"exclamationmark.triangle"_s);
    PracticeCardModel preview(environment(true));
    type(preview, u":"_s);
    EXPECT_EQ(preview.detectionLine(clock.uptime()).text, u"預覽版不啟用背景快捷鍵，這裡只能練習操作。"_s);
}

class PracticeFieldTest : public ShortcutPracticeCardTest {
protected:
    void SetUp() override
    {
        card = std::make_unique<ShortcutPracticeCard>(environment(), queue);
        card->resize(480, 400);
        card->show();
        QApplication::processEvents();
        field = card->field();
        field->setFocus();
    }

    void compose(const QString& preedit, const QString& commit = {})
    {
        QInputMethodEvent event(preedit, {});
        if (!commit.isEmpty())
            event.setCommitString(commit);
        QApplication::sendEvent(field, &event);
    }

    std::unique_ptr<ShortcutPracticeCard> card;
    PracticeTextField* field = nullptr;
};

TEST_F(PracticeFieldTest, WhileComposingTheKeysGoToTheInputMethodAndTheTextSurvivesAModelUpdate)
{
    QTest::keyClicks(field, u":smi"_s);
    ASSERT_TRUE(card->model().showsList());
    EXPECT_EQ(card->model().text(), u":smi"_s);
    EXPECT_EQ(card->model().caret(), 4);

    compose(u"ㄒ"_s);
    EXPECT_TRUE(field->isComposing());
    EXPECT_EQ(card->model().text(), u":smiㄒ"_s); // the composing text is reported with the field's text
    const int selected = card->model().selectedIndex();
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(card->model().selectedIndex(), selected);
    card->refresh(); // the card redraws while composing: the field keeps its own text
    EXPECT_EQ(field->text(), u":smi"_s);
    EXPECT_EQ(field->preeditText(), u"ㄒ"_s);

    compose({}, u"笑"_s);
    EXPECT_FALSE(field->isComposing());
    EXPECT_EQ(card->model().text(), u":smi笑"_s);
}

TEST_F(PracticeFieldTest, CommandsAreConsumedOnlyWhenTheCardUsesThem)
{
    QTest::keyClicks(field, u":smi"_s);
    ASSERT_GE(card->model().matches().items.size(), 2);
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(card->model().selectedIndex(), 1);
    const EmojiItem second = card->model().matches().items[1];
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), second.value);
    queue.runUntilIdle(); // the focus request runs on the next turn
    EXPECT_EQ(field->cursorPosition(), second.value.size());

    // Without a list the arrows move the caret, and the move reaches the card.
    field->setText(u"abc"_s);
    field->setCursorPosition(3);
    QTest::keyClick(field, Qt::Key_Left);
    EXPECT_EQ(card->model().caret(), 2);
    EXPECT_TRUE(card->list()->isHidden() || !card->model().showsList());
}

TEST_F(PracticeFieldTest, TheDetectionLineIsRedrawnEveryHalfSecondWhileShown)
{
    status->setKeyboardReady(true);
    QTest::keyClicks(field, u":"_s);
    EXPECT_EQ(card->detectionLabel()->text(), u"確認背景快捷鍵中…"_s);
    queue.advance(1.0);
    EXPECT_EQ(card->detectionLabel()->text(), u"確認背景快捷鍵中…"_s);
    queue.advance(0.5);
    EXPECT_NE(card->detectionLabel()->text().indexOf(u"這次沒收到"_s), -1);
}

TEST_F(PracticeFieldTest, TheListHeaderCountsTheRowsItLists)
{
    // The trigger alone lists the first of the featured items, a keyword the first of its matches.
    for (const QString& typed : {u":"_s, u":smi"_s, u":cat"_s}) {
        SCOPED_TRACE(typed.toStdString());
        field->clear();
        QTest::keyClicks(field, typed);
        QApplication::processEvents();
        ASSERT_TRUE(card->model().showsList());
        InlinePickerView* list = card->list();
        const int rows = static_cast<int>(list->rowWidgets().size());
        EXPECT_GT(rows, 0);
        EXPECT_LE(rows, PracticeCardModel::matchLimit);
        EXPECT_EQ(list->model()->countText(), QString::number(rows));
    }
    const QString folder = QDir::current().absoluteFilePath(u"screenshots"_s);
    QDir().mkpath(folder);
    for (const QString& language : {u"zh-Hant"_s, u"en"_s}) {
        L10n::configure(language, Bundle::main());
        AppLocalization::shared().setLocale(AppLocalization::localeForIdentifier(language));
        card->resize(480, card->heightForWidth(480) > 0 ? card->heightForWidth(480) : card->sizeHint().height());
        QApplication::processEvents();
        EXPECT_TRUE(card->grab().save(folder + u"/practice-list-"_s + language + u".png"_s));
    }
    L10n::configure(u"zh-Hant"_s, Bundle::main());
    AppLocalization::shared().setLocale(AppLocalization::localeForIdentifier(u"zh-Hant"_s));
}

} // namespace
} // namespace pictokey::testing
