// The inspector, statistics and combo widgets offscreen: keys, focus order and screenshots.
#include "Data/AppLocalization.h"
#include "Platform/Sim/SimLanguageModel.h"
#include "UI/Common/DeletionAlert.h"
#include "UI/Common/Style.h"
#include "UI/Library/EmojiComboView.h"
#include "UI/Library/EmojiComboViewModel.h"
#include "UI/Library/ItemInspector.h"
#include "UI/Library/ItemInspectorModel.h"
#include "UI/Library/LibraryTestSupport.h"
#include "UI/Library/PickerView.h"
#include "UI/Library/UsageStatisticsModel.h"
#include "UI/Library/UsageStatisticsView.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>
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

    // Wide enough that its message keeps to a line or two, with "刪除" marked destructive.
    static void expectAReadableDeletionAlert(QMessageBox& alert)
    {
        settle();
        EXPECT_GE(alert.width(), DeletionAlert::messageWidth);
        for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
            const auto* label = alert.findChild<QLabel*>(QString::fromLatin1(name));
            ASSERT_TRUE(label) << name;
            // The lines its text breaks into at the width it was given.
            QTextLayout layout(label->text(), label->font());
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            int lines = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine(), ++lines)
                line.setLineWidth(label->width());
            layout.endLayout();
            EXPECT_LE(lines, 2) << name << ": " << label->text().toStdString();
        }
        QAbstractButton* remove = nullptr;
        for (QAbstractButton* button : alert.buttons()) {
            if (alert.buttonRole(button) == QMessageBox::DestructiveRole)
                remove = button;
        }
        ASSERT_TRUE(remove);
        EXPECT_EQ(remove->text(), L10n::tr(u"刪除"_s));
        EXPECT_TRUE(remove->property("destructive").toBool());
        EXPECT_EQ(remove->palette().color(QPalette::ButtonText), Style::destructiveColor());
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
    expectAReadableDeletionAlert(*alert);
    alert->reject(); // dismissed: the combo stays
    settle();
    EXPECT_FALSE(model.deleteCandidate());
    EXPECT_EQ(library->savedCombos().size(), 1);
}

TEST_F(LibraryPanesTest, DeletingAnOwnFaceAsksInAReadableBox)
{
    const CustomExpression face = addExpression(u"開心小熊"_s, u"ʕ•ᴥ•ʔ♪"_s);
    for (const QString& language : {u"zh-Hant"_s, u"en"_s}) {
        useLanguageEverywhere(language);
        PickerView view(environment(), PickerViewModel::Inputs{}, localization);
        view.resize(940, 610);
        view.show();
        settle();
        view.model().setSection(LibrarySection::Kaomoji);
        view.model().requestDelete(face);
        settle();
        QMessageBox* alert = view.deleteAlert();
        ASSERT_TRUE(alert);
        expectAReadableDeletionAlert(*alert);
        EXPECT_TRUE(alert->grab().save(screenshot(u"library-delete-"_s + language)));
        alert->reject();
        settle();
        EXPECT_EQ(library->state().expressions.size(), 1);
    }
}

TEST_F(LibraryPanesTest, TheInspectorsValueShrinksToFitAndAnAsciiFaceKeepsItsLines)
{
    // A face wider than the pane: it shrinks, and none of its lines is broken or lost.
    const QString robot = u"[o_o]====================\n/||\\\n _/\\_"_s;
    const CustomExpression wide = addExpression(u"寬機器人"_s, robot, EmojiItem::Kind::ASCII);
    picker->setSection(LibrarySection::Kaomoji);
    picker->setSelectedID(wide.id);
    auto view = showInspector();
    auto* value = view->findChild<Style::FitTextBlock*>(u"inspectorValue"_s);
    ASSERT_TRUE(value);
    Style::FitTextBlock::Fitted fitted = value->fitted();
    EXPECT_EQ(fitted.lines, robot.split(u'\n'));
    EXPECT_LT(fitted.font.pixelSize(), 30);
    EXPECT_GE(fitted.font.pixelSize(), 12);
    EXPECT_LE(QFontMetricsF(fitted.font).horizontalAdvance(fitted.lines.first()), value->width() + 0.5);
    EXPECT_TRUE(view->grab().save(screenshot(u"inspector-wide-ascii"_s)));

    // A long kaomoji wraps first and shrinks only to keep to sixteen lines, no lower than 0.4.
    QStringList bears;
    for (int i = 0; i < 25; ++i)
        bears << u"ʕ•ᴥ•ʔ"_s;
    QStringList lines;
    for (int i = 0; i < 6; ++i)
        lines << bears.join(u' ');
    const CustomExpression many = addExpression(u"很多小熊"_s, lines.join(u'\n'));
    picker->setSelectedID(many.id);
    settle();
    value = view->findChild<Style::FitTextBlock*>(u"inspectorValue"_s);
    ASSERT_TRUE(value);
    fitted = value->fitted();
    EXPECT_EQ(fitted.lines.size(), 16);
    EXPECT_EQ(fitted.font.pixelSize(), 12);
    EXPECT_TRUE(fitted.lines.last().endsWith(u"…"_s));

    // A short one stays at its size on one line.
    const CustomExpression bear = addExpression(u"小熊"_s, u"ʕ•ᴥ•ʔ"_s);
    picker->setSelectedID(bear.id);
    settle();
    fitted = view->findChild<Style::FitTextBlock*>(u"inspectorValue"_s)->fitted();
    EXPECT_EQ(fitted.lines, QStringList{u"ʕ•ᴥ•ʔ"_s});
    EXPECT_EQ(fitted.font.pixelSize(), 30);
}

TEST_F(LibraryPanesTest, WithoutALanguageModelThePhraseRowIsOffAndTheNoteSaysWhy)
{
    struct Case {
        const char* name;
        bool supported;
        bool available;
        QString note;
    };
    const Case cases[] = {
        {"a model", true, true, u"只在這台 Mac 使用 Apple Intelligence；輸入內容不會儲存。"_s},
        {"no model on this desktop", false, false,
         u"此功能需要 macOS 26 或更新版本及支援 Apple Intelligence 的 Mac。"_s},
        {"a model not ready", true, false, u"Apple Intelligence 尚未就緒。請確認裝置支援、已開啟且模型下載完成。"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.languageModel().setSupported(c.supported);
        desktop.languageModel().setAvailability({c.available, c.available ? QString() : u"none"_s});
        EmojiComboViewModel model({library.get(), &desktop.languageModel(), &desktop.pasteboard()}, u":"_s,
                                  [](const EmojiItem&) {});
        EmojiComboView view(model, localization);
        view.resize(700, 900);
        view.show();
        model.setPrompt(u"今晚吃火鍋"_s);
        settle();
        const bool offered = c.supported && c.available;
        EXPECT_EQ(model.canGenerate(), offered);
        EXPECT_EQ(view.promptField()->isEnabled(), offered);
        EXPECT_EQ(view.generateButton()->isEnabled(), offered);
        EXPECT_EQ(view.privacyNote()->text(), L10n::tr(c.note));
        // The examples stay: copying and saving them needs no model.
        int saveButtons = 0;
        for (const QPushButton* button : view.findChildren<QPushButton*>()) {
            if (button->text() == L10n::tr(u"收藏"_s)) {
                ++saveButtons;
                EXPECT_TRUE(button->isEnabled());
            }
        }
        EXPECT_EQ(saveButtons, 4);
        if (!offered) {
            for (const QString& language : {u"zh-Hant"_s, u"en"_s}) {
                useLanguageEverywhere(language);
                settle();
                EXPECT_TRUE(view.grab().save(
                    screenshot(u"combos-unavailable-%1-%2"_s.arg(language, c.supported ? u"notready"_s : u"none"_s))));
            }
            useLanguageEverywhere(u"zh-Hant"_s);
            model.generate(); // refused before the model is asked
            queue.runAll();
            EXPECT_EQ(desktop.languageModel().callCount(), 0);
        }
    }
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
