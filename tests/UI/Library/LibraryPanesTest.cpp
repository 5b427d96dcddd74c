// The inspector, statistics and combo widgets offscreen: keys, focus order and screenshots.
#include "Data/AppLocalization.h"
#include "Platform/Sim/SimLanguageModel.h"
#include "UI/Library/EmojiComboView.h"
#include "UI/Library/EmojiComboViewModel.h"
#include "UI/Library/ItemInspector.h"
#include "UI/Library/ItemInspectorModel.h"
#include "UI/Library/LibraryTestSupport.h"
#include "UI/Library/UsageStatisticsModel.h"
#include "UI/Library/UsageStatisticsView.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;

namespace {

class LibraryPanesTest : public LibraryFixture {
protected:
    LibraryPanesTest()
    {
        PickerViewModel::Inputs inputs;
        inputs.canInsert = true;
        picker = std::make_unique<PickerViewModel>(environment(), inputs);
        picker->appear();
        inspectorModel = std::make_unique<ItemInspectorModel>(*picker);
    }

    void useLanguageEverywhere(const QString& language)
    {
        useLanguage(language);
        localization.setLocale(AppLocalization::localeForIdentifier(language));
    }

    static QString screenshot(const QString& name)
    {
        const QString folder = QDir::current().absoluteFilePath(u"screenshots"_s);
        QDir().mkpath(folder);
        return folder + u'/' + name + u".png"_s;
    }

    static void settle()
    {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<ItemInspector> showInspector()
    {
        auto view = std::make_unique<ItemInspector>(*inspectorModel, *picker, localization);
        view->resize(245, 700);
        view->show();
        settle();
        return view;
    }

    QStringList aliasRowTexts(const ItemInspector& view) const
    {
        QStringList texts;
        for (const QWidget* row : view.findChildren<QWidget*>(u"aliasRow"_s))
            texts << row->findChild<QLabel*>()->text();
        return texts;
    }

    AppLocalization localization;
    std::unique_ptr<PickerViewModel> picker;
    std::unique_ptr<ItemInspectorModel> inspectorModel;
};

TEST_F(LibraryPanesTest, ReturnInTheAliasFieldAddsAndTheRowShowsTheTrigger)
{
    picker->setSection(LibrarySection::Emoji);
    picker->setSelectedID(u"1f600"_s);
    auto view = showInspector();
    ASSERT_TRUE(view->aliasField());
    EXPECT_FALSE(view->addAliasButton()->isEnabled());
    view->aliasField()->setFocus();
    QTest::keyClicks(view->aliasField(), u"happy"_s);
    EXPECT_TRUE(view->addAliasButton()->isEnabled());
    QTest::keyClick(view->aliasField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(library->aliases(u"1f600"_s), QList<QString>{u"happy"_s});
    EXPECT_EQ(picker->feedback(), u"關鍵字已儲存。"_s);
    EXPECT_EQ(view->aliasField()->text(), QString());
    EXPECT_EQ(aliasRowTexts(*view), QStringList{u":happy"_s});

    // Return in the empty field still submits, and the store explains.
    QTest::keyClick(view->aliasField(), Qt::Key_Return);
    EXPECT_EQ(picker->feedback(), u"請輸入 1–64 個字的關鍵字，不含空白或冒號。"_s);

    EXPECT_FALSE(preferences.setTriggerSymbol(u";"_s));
    settle();
    EXPECT_EQ(aliasRowTexts(*view), QStringList{u";happy"_s});
}

TEST_F(LibraryPanesTest, TabReachesUseCopyAndTheAliasField)
{
    picker->setSection(LibrarySection::Emoji);
    picker->setSelectedID(u"1f600"_s);
    auto view = showInspector();
    QApplication::setActiveWindow(view.get());
    view->useButton()->setFocus();
    QList<QWidget*> reached{QApplication::focusWidget()};
    for (int i = 0; i < 40 && QApplication::focusWidget() != view->aliasField(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget();
    }
    EXPECT_TRUE(reached.contains(view->useButton()));
    EXPECT_TRUE(reached.contains(view->copyButton()));
    EXPECT_TRUE(reached.contains(view->aliasField()));
}

TEST_F(LibraryPanesTest, DeletingFromTheComboViewAsksInAWindowModalBox)
{
    library->addCombo(u"hotpot"_s, u"🍲🔥"_s);
    EmojiComboViewModel model({library.get(), &desktop.languageModel(), &desktop.pasteboard()}, u":"_s,
                              [](const EmojiItem&) {});
    EmojiComboView view(model, localization);
    view.resize(700, 800);
    view.show();
    settle();
    model.requestDelete(library->savedCombos().first());
    settle();
    QMessageBox* alert = view.deleteAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(alert->informativeText().contains(u"🍲🔥"_s));
    alert->reject(); // dismissed: the combo stays
    settle();
    EXPECT_FALSE(model.deleteCandidate());
    EXPECT_EQ(library->savedCombos().size(), 1);
}

TEST_F(LibraryPanesTest, ScreenshotsInBothLanguages)
{
    const CustomExpression face = addExpression(u"開心小熊"_s, u"ʕ•ᴥ•ʔ♪"_s);
    desktop.openPanel().enqueueChoice({writeFile(u"派對.gif"_s, tinyGIF())});
    library->importGIFs();
    const LocalGIF gif = library->state().gifs.first();
    for (int i = 0; i < 8; ++i)
        library->record(u"1f600"_s, true);
    for (int i = 0; i < 1234; ++i)
        library->record(u"2764-fe0f"_s, i % 2 == 0);
    library->record(u"1f44d"_s, false);
    library->record(face.id, true);
    library->record(gif.id, false);
    library->addAlias(u"開心"_s, u"1f600"_s, {});
    library->removeDefaultKeyword(u"笑臉"_s, u"1f600"_s, catalog->builtInItems().first().defaultSearchKeywords());
    library->addCombo(u"火鍋"_s, u"🍲🔥"_s);
    library->addCombo(u"beach"_s, u"🏖️🌊😎"_s);

    for (const QString& language : {u"zh-Hant"_s, u"en"_s}) {
        useLanguageEverywhere(language);
        const struct {
            LibrarySection::Value section;
            QString id;
            const char* name;
        } selections[] = {
            {LibrarySection::Emoji, u"1f600"_s, "emoji"},
            {LibrarySection::Kaomoji, face.id, "own-face"},
            {LibrarySection::GIF, gif.id, "gif"},
        };
        for (const auto& s : selections) {
            picker->setSection(s.section);
            picker->setSelectedID(s.id);
            auto view = showInspector();
            for (auto* toggle : view->findChildren<QToolButton*>(u"removedDefaults"_s))
                toggle->setChecked(true);
            settle();
            EXPECT_TRUE(view->grab().save(screenshot(u"inspector-%1-%2"_s.arg(language, QString::fromLatin1(s.name)))));
        }

        UsageStatisticsModel statistics(*library, *catalog, localization);
        UsageStatisticsView statisticsView(statistics);
        statisticsView.resize(700, 900);
        statisticsView.show();
        settle();
        EXPECT_TRUE(statisticsView.grab().save(screenshot(u"statistics-"_s + language)));

        desktop.languageModel().enqueueAnswer(u"🌙🍲🥩\n🔥🍲😋\n🍲🥢🌶️"_s);
        EmojiComboViewModel combos({library.get(), &desktop.languageModel(), &desktop.pasteboard()}, u":"_s,
                                   [](const EmojiItem&) {});
        EmojiComboView comboView(combos, localization);
        comboView.resize(700, 1000);
        comboView.show();
        combos.setPrompt(u"今晚吃火鍋"_s);
        combos.generate();
        queue.runAll();
        combos.select(combos.choices().value(1));
        combos.setKeyword(u"hotpot"_s);
        settle();
        EXPECT_EQ(comboView.keywordField()->text(), u"hotpot"_s);
        EXPECT_TRUE(comboView.saveButton()->isEnabled());
        EXPECT_TRUE(comboView.grab().save(screenshot(u"combos-"_s + language)));
    }
}

} // namespace
