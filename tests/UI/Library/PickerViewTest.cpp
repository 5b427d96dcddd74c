#include "UI/Library/PickerView.h"

#include "Data/AppLocalization.h"
#include "UI/Common/Style.h"
#include "UI/Library/ExpressionEditorView.h"
#include "UI/Library/GIFPreview.h"
#include "UI/Library/LibraryGrids.h"
#include "UI/Library/LibrarySidebar.h"
#include "UI/Library/SymbolCategoryTabs.h"
#include "UI/Library/LibraryTestSupport.h"
#include "UI/Settings/SettingsView.h"
#include "UI/Settings/ShortcutPracticeCard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;

namespace {

class PickerViewTest : public LibraryFixture {
protected:
    std::unique_ptr<PickerView> makeView(bool canInsert = false)
    {
        PickerViewModel::Inputs inputs;
        inputs.canInsert = canInsert;
        inputs.onChoose = [this](const EmojiItem& item) { chosen.append(item); };
        inputs.onClose = [this] { ++closes; };
        auto view = std::make_unique<PickerView>(environment(), inputs, localization);
        view->show();
        QApplication::setActiveWindow(view.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        settle(*view);
        return view;
    }

    // Lets queued refreshes and the capsule animation finish.
    static void settle(PickerView& view)
    {
        QApplication::processEvents();
        view.refreshNow();
    }

    static std::optional<QString> selectedOf(const PickerViewModel& model) { return model.selectedID(); }

    AppLocalization localization;
    QList<EmojiItem> chosen;
    int closes = 0;
};

} // namespace

TEST_F(PickerViewTest, CtrlFFocusesTheFieldReturnUsesTheMatchAndEscapeClosesTheSearch)
{
    auto view = makeView(true);
    view->model().setSection(LibrarySection::Emoji);
    settle(*view);

    QTest::keyClick(view.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(view->model().searchExpanded());
    EXPECT_TRUE(view->searchField()->isVisible());
    queue.advance(0.2);
    EXPECT_TRUE(view->searchField()->hasFocus());

    QTest::keyClicks(view->searchField(), u"smile"_s);
    EXPECT_EQ(view->model().query(), u"smile"_s);
    settle(*view);
    ASSERT_GT(view->itemGridModel().rowCount(), 0);
    const QString selected = *view->model().selectedID();
    QTest::keyClick(view->searchField(), Qt::Key_Return);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().id, selected);

    QTest::keyClick(view->searchField(), Qt::Key_Escape);
    EXPECT_FALSE(view->model().searchExpanded());
    EXPECT_TRUE(view->model().query().isEmpty());
    EXPECT_TRUE(view->searchField()->text().isEmpty());
    EXPECT_EQ(closes, 0);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
}

TEST_F(PickerViewTest, ClickingACardSelectsItAndTheGridKeepsItsMinimumColumn)
{
    auto view = makeView();
    view->model().setSection(LibrarySection::Emoji);
    settle(*view);
    AdaptiveGridView* grid = view->itemGrid();
    ASSERT_TRUE(grid->isVisible());
    EXPECT_GE(grid->gridSize().width() - grid->columnSpacing(), 74);
    const QModelIndex third = view->itemGridModel().index(2, 0);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(third).center());
    EXPECT_EQ(view->model().selectedID(), view->itemGridModel().records().at(2).id);

    for (int width : {300, 500, 777}) {
        const auto [count, card] = AdaptiveGridView::columns(width, 108, 8);
        EXPECT_GE(card, 108);
        EXPECT_LE(count * (card + 8), width);
        EXPECT_GT((count + 1) * (108 + 8), width);
    }
}

TEST_F(PickerViewTest, TheSidebarChoosesSectionsAndCategories)
{
    auto view = makeView();
    LibrarySidebar* sidebar = view->sidebar();
    EXPECT_EQ(sidebar->rowsModel().rowCount(), 8);
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {},
                      sidebar->visualRect(sidebar->rowsModel().index(1, 0)).center());
    EXPECT_EQ(view->model().section(), LibrarySection::Emoji);
    settle(*view);
    EXPECT_EQ(sidebar->rowsModel().rowCount(), 18);
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {},
                      sidebar->visualRect(sidebar->rowsModel().index(3, 0)).center());
    EXPECT_EQ(view->model().category(), u"表情與情緒"_s);
}

TEST_F(PickerViewTest, SymbolTabsAreNamedCountedAndReportEveryPress)
{
    SymbolCategoryTabs tabs(localization);
    QList<SymbolLibraryCategory> pressed;
    tabs.onSelect = [&](SymbolLibraryCategory category) { pressed.append(category); };
    tabs.setTabs({SymbolLibraryCategory::All, SymbolLibraryCategory::Arrows, SymbolLibraryCategory::Currency},
                 {{SymbolLibraryCategory::All, 12}, {SymbolLibraryCategory::Arrows, 12}},
                 SymbolLibraryCategory::Arrows);
    QAbstractButton* arrows = tabs.tab(SymbolLibraryCategory::Arrows);
    ASSERT_TRUE(arrows);
    EXPECT_EQ(arrows->objectName(), u"library.symbolFilter.arrows"_s);
    EXPECT_TRUE(arrows->isChecked());
    EXPECT_EQ(arrows->accessibleName(), L10n::tr(u"箭頭"_s));
    EXPECT_EQ(tabs.tab(SymbolLibraryCategory::Currency)->accessibleDescription(), L10n::tr(u"%@ 個"_s, u"0"_s));

    arrows->click(); // the selected tab too
    tabs.tab(SymbolLibraryCategory::Currency)->click();
    EXPECT_EQ(pressed, (QList<SymbolLibraryCategory>{SymbolLibraryCategory::Arrows, SymbolLibraryCategory::Currency}));
    EXPECT_TRUE(arrows->isChecked()); // the caller moves the selection
    EXPECT_FALSE(tabs.tab(SymbolLibraryCategory::Currency)->isChecked());
}

TEST_F(PickerViewTest, TheEditorSavesWithReturnOrCtrlReturnAndKeepsARefusal)
{
    auto view = makeView();
    view->model().setSection(LibrarySection::Kaomoji);
    view->model().newExpression();
    ExpressionEditorView* editor = view->editor();
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    QTest::keyClicks(editor->nameField(), u"  "_s);
    editor->valueField()->setPlainText(u" \n "_s);
    EXPECT_FALSE(editor->saveButton()->isEnabled());

    // A face the catalog has is refused: the sheet, the text and a red message stay.
    editor->nameField()->setText(u"smile"_s);
    editor->valueField()->setPlainText(view->model().items().first().value);
    QTest::keyClick(editor->nameField(), Qt::Key_Return);
    ASSERT_TRUE(editor->error());
    EXPECT_EQ(*editor->error(), L10n::tr(u"這個表情已經在資料庫中，請搜尋或編輯原有表情。"_s));
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->nameField()->text(), u"smile"_s);
    EXPECT_TRUE(library->state().expressions.isEmpty());

    // Return in the text is a new line; Ctrl+Return saves.
    editor->valueField()->setPlainText(u"[o_o]"_s);
    editor->setKind(EmojiItem::Kind::ASCII);
    EXPECT_TRUE(editor->valueField()->font().fixedPitch() || editor->valueField()->font().families().size() > 1);
    editor->valueField()->moveCursor(QTextCursor::End);
    QTest::keyClick(editor->valueField(), Qt::Key_Return);
    QTest::keyClicks(editor->valueField(), u"/||\\"_s);
    QTest::keyClick(editor->valueField(), Qt::Key_Return, Qt::ControlModifier);
    QApplication::processEvents();
    ASSERT_EQ(library->state().expressions.size(), 1);
    EXPECT_EQ(library->state().expressions.first().value, u"[o_o]\n/||\\"_s);
    EXPECT_EQ(library->state().expressions.first().kind, EmojiItem::Kind::ASCII);
    EXPECT_FALSE(view->model().editorDraft());
    EXPECT_EQ(view->model().selectedID(), library->state().expressions.first().id);

    // Escape cancels without saving.
    view->model().newExpression();
    ExpressionEditorView* second = view->editor();
    ASSERT_TRUE(second);
    second->nameField()->setText(u"other"_s);
    second->valueField()->setPlainText(u"(>_<)zz"_s);
    QTest::keyClick(second->nameField(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(view->model().editorDraft());
    EXPECT_EQ(library->state().expressions.size(), 1);
}

TEST_F(PickerViewTest, AnEditedFaceOpensWithItsValuesAndKind)
{
    const CustomExpression face = addExpression(u"robot"_s, u"[o_o]"_s, EmojiItem::Kind::ASCII);
    ExpressionEditorView editor(localization, {QUuid::createUuid(), face, face.kind},
                                [](const QString&, const QString&, EmojiItem::Kind) {});
    EXPECT_EQ(editor.title(), u"robot"_s);
    EXPECT_EQ(editor.value(), u"[o_o]"_s);
    EXPECT_EQ(editor.kind(), EmojiItem::Kind::ASCII);
    EXPECT_TRUE(editor.kindButton(EmojiItem::Kind::ASCII)->isChecked());
    editor.kindButton(EmojiItem::Kind::Kaomoji)->click();
    EXPECT_EQ(editor.kind(), EmojiItem::Kind::Kaomoji);
}

TEST_F(PickerViewTest, GIFPreviewKeepsItsMovieForTheSameFileAndShowsNothingForABadOne)
{
    const QString good = writeFile(u"a.gif"_s, tinyGIF());
    const QString bad = writeFile(u"b.gif"_s, "nope");
    GIFPreview preview;
    preview.setFile(good);
    QMovie* movie = preview.movie();
    ASSERT_TRUE(movie);
    preview.setFile(good);
    EXPECT_EQ(preview.movie(), movie);
    preview.setFile(bad);
    EXPECT_FALSE(preview.movie());
    preview.setFile(std::nullopt);
    EXPECT_FALSE(preview.movie());
    preview.resize(100, 84);
    EXPECT_FALSE(preview.grab().isNull());
}

TEST_F(PickerViewTest, GIFCardsHoldMoviesOnlyWhileVisible)
{
    QStringList files;
    for (int i = 0; i < 40; ++i)
        files << writeFile(u"clip %1.gif"_s.arg(i), tinyGIF());
    desktop.openPanel().enqueueChoice(files);
    auto view = makeView();
    view->model().setSection(LibrarySection::GIF);
    view->model().importGIFs();
    settle(*view);
    GIFGridView* grid = view->gifGrid();
    ASSERT_TRUE(grid->isVisible());
    grid->updateMovies();
    const int onScreen = grid->movieCount();
    EXPECT_GT(onScreen, 0);
    EXPECT_LT(onScreen, 40);
    // A stored name the library did not make is never opened.
    EXPECT_TRUE(view->model().gifLocation(LocalGIF{u"x"_s, u"x"_s, u"../../etc/passwd"_s}) == std::nullopt);
}

// A FIFO in the media folder under a GIF's name: opening it for reading would wait for a writer that
// never comes. The card and the inspector's preview show the GIF as unreadable at once instead.
TEST_F(PickerViewTest, AFIFOInTheMediaFolderShowsAsAnUnreadableGIFWithoutWaiting)
{
    desktop.openPanel().enqueueChoice({writeFile(u"clip.gif"_s, tinyGIF())});
    auto view = makeView();
    view->model().setSection(LibrarySection::GIF);
    view->model().importGIFs();
    settle(*view);
    const LocalGIF gif = library->state().gifs.constFirst();
    const QString path = *library->fileLocation(gif);
    QMovie* good = GIFPreview::openMovie(path, view.get());
    ASSERT_TRUE(good);
    EXPECT_GT(good->frameCount(), 0);

    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_EQ(GIFPreview::openMovie(path, view.get()), nullptr);
    // Shown afresh: the section left and entered again, so the card and the preview open the file anew.
    view->model().setSection(LibrarySection::Recent);
    settle(*view);
    view->model().setSection(LibrarySection::GIF);
    settle(*view);
    view->gifGrid()->updateMovies();
    EXPECT_TRUE(view->gifGrid()->frame(gif).isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the inspector's earlier pane
    auto* preview = view->findChild<GIFPreview*>();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->file(), path);
    EXPECT_FALSE(preview->movie());
}

namespace {

// The settings section hosts the settings page, made with the window's stores, status and preview flag.
TEST_F(PickerViewTest, TheSettingsSectionShowsTheSettingsPageOfThisWindow)
{
    for (const bool libraryOnly : {false, true}) {
        PickerViewModel::Inputs inputs;
        inputs.startsInSettings = true;
        auto view = std::make_unique<PickerView>(
            environment(libraryOnly ? QStringList{u"--library-only"_s} : QStringList{}), inputs, localization);
        view->show();
        settle(*view);
        auto* page = view->findChild<SettingsView*>();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->isVisible());
        EXPECT_EQ(&page->model().preferences(), &catalog->preferences());
        EXPECT_EQ(&page->model().status(), status.get());
        EXPECT_EQ(page->model().isPreview(), libraryOnly);

        // Leaving the section leaves the page behind.
        view->model().setSection(LibrarySection::Emoji);
        settle(*view);
        EXPECT_FALSE(page->isVisible());
    }
}

} // namespace

TEST_F(PickerViewTest, EscapeInAFieldOfTheWindowActsInThatFieldAndTheWindowStays)
{
    struct Case {
        const char* field;
        // Puts the focus in the field with something typed; answers the field.
        std::function<QWidget*(PickerView&)> prepare;
        // What Escape must have done there.
        std::function<void(PickerView&)> check;
    };
    auto settingsOf = [](PickerView& view) {
        view.model().setSection(LibrarySection::Settings);
        settle(view);
        auto* settings = view.findChild<SettingsView*>();
        EXPECT_TRUE(settings);
        return settings;
    };
    const Case cases[] = {
        {"custom trigger",
         [&](PickerView& view) -> QWidget* {
             SettingsView* settings = settingsOf(view);
             settings->model().openCustomTrigger();
             settle(view);
             QLineEdit* field = settings->customTriggerField();
             field->setFocus();
             QTest::keyClicks(field, u";"_s);
             return field;
         },
         [&](PickerView& view) {
             SettingsView* settings = view.findChild<SettingsView*>();
             EXPECT_FALSE(settings->model().editingCustomTrigger());
             EXPECT_TRUE(settings->model().customTrigger().isEmpty());
             EXPECT_EQ(preferences.state().triggerSymbol, u":"_s);
         }},
        {"practice field with its list",
         [&](PickerView& view) -> QWidget* {
             SettingsView* settings = settingsOf(view);
             PracticeTextField* field = settings->practiceCard()->field();
             field->setFocus();
             QTest::keyClicks(field, u":smi"_s);
             EXPECT_TRUE(settings->practiceCard()->model().showsList());
             return field;
         },
         [&](PickerView& view) {
             SettingsView* settings = view.findChild<SettingsView*>();
             EXPECT_FALSE(settings->practiceCard()->model().showsList());
             EXPECT_EQ(settings->practiceCard()->field()->text(), u":smi"_s);
         }},
        {"search",
         [&](PickerView& view) -> QWidget* {
             view.model().setSection(LibrarySection::Emoji);
             settle(view);
             QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
             queue.advance(0.2);
             QTest::keyClicks(view.searchField(), u"cat"_s);
             return view.searchField();
         },
         [&](PickerView& view) {
             EXPECT_FALSE(view.model().searchExpanded());
             EXPECT_TRUE(view.model().query().isEmpty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        closes = 0;
        auto view = makeView();
        QWidget* field = c.prepare(*view);
        ASSERT_TRUE(field);
        ASSERT_TRUE(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Escape);
        settle(*view);
        c.check(*view);
        EXPECT_EQ(closes, 0); // the window stays
    }
}
