#include "UI/Library/PickerViewModel.h"

#include "Data/LibraryNavigation.h"
#include "UI/Library/LibraryTestSupport.h"
#include "Platform/Pasteboard.h"
#include "UI/Library/LibraryItemCard.h"

#include <gtest/gtest.h>

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;

namespace {

class PickerViewModelTest : public LibraryFixture {
protected:
    std::unique_ptr<PickerViewModel> makeModel(QStringList arguments = {}, PickerViewModel::Inputs inputs = {})
    {
        inputs.onChoose = [this](const EmojiItem& item) { chosen.append(item); };
        inputs.onClose = [this] { ++closes; };
        auto model = std::make_unique<PickerViewModel>(environment(std::move(arguments)), inputs);
        model->appear();
        return model;
    }

    static std::optional<QString> saveError(PickerViewModel& model, const QString& title, const QString& value,
                                            EmojiItem::Kind kind)
    {
        try {
            model.saveExpression(title, value, kind);
        } catch (const ExpressionValidationError& error) {
            return error.message;
        }
        return std::nullopt;
    }

    QList<EmojiItem> chosen;
    int closes = 0;
};

bool containsID(const QList<EmojiItem>& items, const QString& id)
{
    return std::any_of(items.begin(), items.end(), [&](const EmojiItem& item) { return item.id == id; });
}

} // namespace

TEST_F(PickerViewModelTest, EveryOpeningStartsFreshAndOpenSettingsSelectsNothing)
{
    auto first = makeModel();
    EXPECT_EQ(first->section(), LibrarySection::Recent);
    ASSERT_TRUE(first->selectedID());
    EXPECT_EQ(*first->selectedID(), first->items().first().id);
    first->setSection(LibrarySection::Symbols);
    first->openSearch();
    first->setQuery(u"arrow"_s);
    first->setSymbolCategory(SymbolLibraryCategory::Arrows);
    first->setFeedback(u"x"_s);

    auto second = makeModel();
    EXPECT_EQ(second->section(), LibrarySection::Recent);
    EXPECT_TRUE(second->query().isEmpty());
    EXPECT_EQ(second->category(), LibraryNavigation::allEmojiCategory);
    EXPECT_EQ(second->symbolCategory(), SymbolLibraryCategory::All);
    EXPECT_FALSE(second->feedback());
    EXPECT_FALSE(second->searchExpanded());
    EXPECT_FALSE(second->lastDeletedExpression());

    for (const auto& [arguments, startsInSettings] :
         {std::pair{QStringList{u"pictokey"_s, u"--open-settings"_s}, false}, std::pair{QStringList{}, true}}) {
        PickerViewModel::Inputs inputs;
        inputs.startsInSettings = startsInSettings;
        auto settings = makeModel(arguments, inputs);
        EXPECT_EQ(settings->section(), LibrarySection::Settings);
        EXPECT_FALSE(settings->selectedID());
        EXPECT_FALSE(settings->section().showsLibrary()); // no search capsule
    }
}

TEST_F(PickerViewModelTest, OnlyTheFirstWindowOfALaunchWithOpenSettingsOpensOnSettings)
{
    // The windows of one run share the launch's switch, as the running program's environment does.
    const PickerViewModel::Environment launch = environment({u"pictokey"_s, u"--open-settings"_s});
    PickerViewModel first(launch, {});
    first.appear();
    EXPECT_EQ(first.section(), LibrarySection::Settings);

    PickerViewModel second(launch, {});
    second.appear();
    EXPECT_EQ(second.section(), LibrarySection::Recent);
    ASSERT_TRUE(second.selectedID());

    PickerViewModel::Inputs settings;
    settings.startsInSettings = true;
    PickerViewModel asked(launch, settings);
    asked.appear();
    EXPECT_EQ(asked.section(), LibrarySection::Settings) << "a window asked to start in settings still does";
}

TEST_F(PickerViewModelTest, SavingANewAsciiFaceEndsOnKaomojiWithItSelected)
{
    auto model = makeModel();
    model->setSection(LibrarySection::Symbols);
    model->newExpression();
    ASSERT_TRUE(model->editorDraft());
    EXPECT_FALSE(model->editorDraft()->original);
    EXPECT_EQ(model->editorDraft()->kind, EmojiItem::Kind::Kaomoji);

    EXPECT_FALSE(saveError(*model, u"Robot wave"_s, u"[o_o]/~~"_s, EmojiItem::Kind::ASCII));
    EXPECT_EQ(model->section(), LibrarySection::Kaomoji);
    ASSERT_EQ(library->state().expressions.size(), 1);
    const CustomExpression saved = library->state().expressions.first();
    EXPECT_EQ(saved.value, u"[o_o]/~~"_s);
    EXPECT_EQ(saved.kind, EmojiItem::Kind::ASCII);
    EXPECT_EQ(model->selectedID(), saved.id);
    EXPECT_TRUE(containsID(model->items(), saved.id));
    EXPECT_EQ(model->feedback(), L10n::tr(u"自己的表情已儲存，可用名稱搜尋、複製或使用。"_s));
}

TEST_F(PickerViewModelTest, AtFiveHundredANewFaceIsRefusedButAnEditWorks)
{
    for (int i = 0; i < LibraryStore::expressionLimit; ++i)
        addExpression(u"face %1"_s.arg(i), u"<(o_o)> %1"_s.arg(i), EmojiItem::Kind::ASCII);
    auto model = makeModel();
    model->newExpression();
    const LibraryStore::State before = library->state();
    const auto section = model->section();
    const auto selected = model->selectedID();

    EXPECT_EQ(saveError(*model, u"one more"_s, u"<(^_^)> new"_s, EmojiItem::Kind::ASCII),
              L10n::tr(u"最多可儲存 500 個自己的表情。"_s));
    EXPECT_EQ(library->state(), before);
    EXPECT_EQ(model->section(), section);
    EXPECT_EQ(model->selectedID(), selected);
    EXPECT_FALSE(model->feedback());
    EXPECT_TRUE(model->editorDraft()); // the sheet stays

    const CustomExpression original = before.expressions.at(7);
    model->editExpression(original);
    EXPECT_FALSE(saveError(*model, u"renamed"_s, original.value, original.kind));
    EXPECT_EQ(library->state().expressions.size(), LibraryStore::expressionLimit);
    EXPECT_EQ(library->state().expressions.at(7).title, u"renamed"_s);
    EXPECT_EQ(library->state().expressions.at(7).id, original.id);
    EXPECT_EQ(model->selectedID(), original.id);
}

TEST_F(PickerViewModelTest, DeleteSelectsTheFirstRemainingAndRestoreBringsItBack)
{
    const CustomExpression first = addExpression(u"first"_s, u"ヾ(≧▽≦*)o★"_s);
    const CustomExpression second = addExpression(u"second"_s, u"(ﾉ◕ヮ◕)ﾉ*:･ﾟ✧☆"_s);
    auto model = makeModel();
    model->setSection(LibrarySection::Kaomoji);
    model->setSelectedID(first.id);

    model->requestDelete(first);
    EXPECT_TRUE(model->showsDeleteConfirmation());
    model->confirmDelete();
    EXPECT_FALSE(model->showsDeleteConfirmation());
    EXPECT_EQ(model->lastDeletedExpression(), first);
    EXPECT_EQ(model->selectedID(), model->items().first().id);
    EXPECT_EQ(model->feedback(), L10n::tr(u"已刪除「%@」。可按「復原刪除」還原最近一筆。"_s, u"first"_s));

    model->requestDelete(second);
    model->confirmDelete();
    EXPECT_EQ(model->lastDeletedExpression(), second); // only the last one can come back

    model->setSection(LibrarySection::Emoji);
    model->restoreDeletedExpression();
    EXPECT_FALSE(model->lastDeletedExpression());
    EXPECT_EQ(model->section(), LibrarySection::Kaomoji);
    EXPECT_EQ(model->selectedID(), second.id);
    EXPECT_EQ(model->feedback(), L10n::tr(u"已復原「%@」。"_s, u"second"_s));
    EXPECT_EQ(library->state().expressions, QList<CustomExpression>{second});
}

TEST_F(PickerViewModelTest, ReturnUsesOrCopiesTheSelection)
{
    // A GIF is copied even when the item could be inserted.
    desktop.openPanel().enqueueChoice({writeFile(u"party.gif"_s, tinyGIF())});
    PickerViewModel::Inputs canInsert;
    canInsert.canInsert = true;
    auto inserting = makeModel({}, canInsert);
    inserting->setSection(LibrarySection::GIF);
    inserting->importGIFs();
    inserting->useSelected();
    EXPECT_TRUE(chosen.isEmpty());
    ASSERT_EQ(desktop.pasteboard().contents().size(), 1);
    EXPECT_TRUE(desktop.pasteboard().contents().first().hasType(PasteboardType::GIF));
    EXPECT_EQ(inserting->feedback(), L10n::tr(u"已複製 GIF，回到目標 App 按 ⌘V 貼上。"_s));

    // With a target the item goes to onChoose.
    inserting->setSection(LibrarySection::Emoji);
    inserting->useSelected();
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().id, inserting->selectedID());

    // Without one it is copied, counted once and remembered first; named in English under "en".
    useLanguage(u"en"_s);
    chosen.clear();
    auto copying = makeModel();
    copying->setSection(LibrarySection::Emoji);
    copying->setQuery(u"smile"_s);
    // The selection made before the query is kept while it still matches.
    const QList<EmojiItem> matches = copying->items();
    const auto selected = std::find_if(matches.begin(), matches.end(),
                                       [&](const EmojiItem& match) { return match.id == copying->selectedID(); });
    ASSERT_NE(selected, matches.end());
    const EmojiItem& item = *selected;
    ASSERT_FALSE(item.englishName.isEmpty());
    copying->useSelected();
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_EQ(desktop.pasteboard().contentString(), item.value);
    EXPECT_EQ(library->usage(item.id).copies, 1);
    EXPECT_EQ(library->usage(item.id).insertions, 0);
    EXPECT_EQ(library->recentIDs().value(0), item.id);
    EXPECT_EQ(copying->feedback(), L10n::tr(u"已複製 %@。"_s, item.englishName));
    EXPECT_TRUE(copying->feedback()->contains(item.englishName));
}

TEST_F(PickerViewModelTest, ReturnWithoutAMatchOrWithAFailingPasteboardRecordsNothing)
{
    auto model = makeModel();
    model->setSection(LibrarySection::Emoji);
    model->setQuery(u"zzqqxxnomatch"_s);
    EXPECT_FALSE(model->selectedID());
    const int writes = desktop.pasteboard().writeCount();
    model->useSelected();
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_FALSE(model->feedback());
    EXPECT_EQ(desktop.pasteboard().writeCount(), writes);

    model->setQuery(u"cat"_s);
    const QString id = *model->selectedID();
    desktop.pasteboard().setWritesFail(true);
    model->useSelected();
    EXPECT_EQ(model->feedback(), L10n::tr(u"複製失敗。"_s));
    EXPECT_EQ(library->usage(id), ItemUsage{});
    EXPECT_TRUE(library->recentIDs().isEmpty());
}

TEST_F(PickerViewModelTest, SearchFieldOpensClosesAndEscapeClosesTheWindowOnlyWhenCollapsed)
{
    auto model = makeModel();
    model->setSection(LibrarySection::Emoji);
    model->openSearch();
    EXPECT_TRUE(model->searchExpanded());
    EXPECT_FALSE(model->searchIsFocused());
    queue.advance(0.19);
    EXPECT_FALSE(model->searchIsFocused());
    queue.advance(0.01);
    EXPECT_TRUE(model->searchIsFocused());
    model->setQuery(u"cat"_s);

    model->setSection(LibrarySection::Statistics);
    EXPECT_FALSE(model->searchExpanded());
    EXPECT_FALSE(model->searchIsFocused());
    EXPECT_TRUE(model->query().isEmpty());
    model->setSection(LibrarySection::Emoji);
    EXPECT_EQ(model->items().size(), LibraryNavigation::results(*catalog, LibrarySection::Emoji, {}).size());

    model->openSearch();
    model->setQuery(u"dog"_s);
    model->escape();
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(model->searchExpanded());
    EXPECT_TRUE(model->query().isEmpty());
    model->escape();
    EXPECT_EQ(closes, 1);

    // Closing before the field has grown leaves it unfocused.
    model->openSearch();
    model->closeSearch();
    queue.advance(1);
    EXPECT_FALSE(model->searchIsFocused());
}

TEST_F(PickerViewModelTest, ReducedMotionFocusesTheFieldAtOnce)
{
    PickerViewModel::Environment env = environment();
    env.reduceMotion = true;
    PickerViewModel model(env, {});
    model.openSearch();
    EXPECT_TRUE(model.searchIsFocused());
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST_F(PickerViewModelTest, GIFsFilterByTitleAndAliasAndImportReportsWhatHappened)
{
    const QString a = writeFile(u"Happy Dance.gif"_s, tinyGIF());
    const QString b = writeFile(u"cat-nap.gif"_s, tinyGIF());
    const QString c = writeFile(u"wave.gif"_s, tinyGIF());
    auto model = makeModel();
    model->setSection(LibrarySection::GIF);

    desktop.openPanel().enqueueCancel();
    model->importGIFs();
    EXPECT_TRUE(library->state().gifs.isEmpty());
    EXPECT_FALSE(model->feedback());
    EXPECT_FALSE(model->selectedID());

    desktop.openPanel().enqueueChoice({a, b, c});
    model->importGIFs();
    ASSERT_EQ(library->state().gifs.size(), 3);
    EXPECT_EQ(model->selectedID(), library->state().gifs.at(2).id);
    EXPECT_EQ(model->feedback(), L10n::tr(u"已加入 %@ 個 GIF。"_s, u"3"_s));

    ASSERT_FALSE(library->addAlias(u"zzz"_s, library->state().gifs.at(2).id, {}));
    const auto titlesFor = [&](const QString& query) {
        model->setQuery(query);
        QStringList titles;
        for (const LocalGIF& gif : model->gifs())
            titles << gif.title;
        return titles;
    };
    EXPECT_EQ(titlesFor(u"happy dance"_s), QStringList{u"Happy Dance"_s});
    EXPECT_EQ(titlesFor(u"CATNAP"_s), QStringList{u"cat-nap"_s});
    EXPECT_EQ(titlesFor(u"zz"_s), QStringList{u"wave"_s});
    EXPECT_TRUE(titlesFor(u"-"_s).isEmpty());
    EXPECT_EQ(model->headerCountText(), L10n::tr(u"搜尋結果 · %@ 個"_s, u"0"_s));
    EXPECT_EQ(titlesFor(QString()).size(), 3);

    // A bad second file is named; the first one stays.
    const QString good = writeFile(u"good.gif"_s, tinyGIF());
    const QString bad = writeFile(u"bad.gif"_s, "not a gif");
    desktop.openPanel().enqueueChoice({good, bad});
    model->importGIFs();
    EXPECT_EQ(library->state().gifs.size(), 4);
    EXPECT_EQ(library->state().gifs.last().title, u"good"_s);
    EXPECT_EQ(model->feedback(), L10n::tr(u"%@ 不是有效的 GIF，或超過 30 MB。"_s, u"bad.gif"_s));
}

TEST_F(PickerViewModelTest, SidebarListsEightSectionsAndTenCategoriesUnderEmoji)
{
    auto model = makeModel();
    const auto sectionsOf = [](const QList<PickerViewModel::SidebarRow>& rows) {
        QStringList titles;
        for (const auto& row : rows)
            titles << (row.category ? u"  "_s + *row.category : row.section.rawValue());
        return titles;
    };
    EXPECT_EQ(sectionsOf(model->sidebarRows()),
              (QStringList{u"常用與最近"_s, u"Emoji"_s, u"GIF"_s, u"顏文字"_s, u"符號"_s, u"Emoji 暗號"_s,
                           u"使用統計"_s, u"設定"_s}));

    model->setSection(LibrarySection::Emoji);
    const auto rows = model->sidebarRows();
    ASSERT_EQ(rows.size(), 18);
    EXPECT_EQ(rows.at(1).section, LibrarySection::Emoji);
    QStringList categories;
    for (int i = 2; i < 12; ++i)
        categories << *rows.at(i).category;
    EXPECT_EQ(categories,
              (QStringList{u"全部 Emoji"_s, u"表情與情緒"_s, u"人物與手勢"_s, u"動物與自然"_s, u"食物與飲料"_s,
                           u"旅行與地點"_s, u"活動"_s, u"物品"_s, u"符號"_s, u"旗幟"_s}));
    EXPECT_TRUE(rows.at(2).selected);
    EXPECT_EQ(rows.at(12).section, LibrarySection::GIF);

    model->selectSidebarRow(rows.at(10)); // 符號 among the emoji categories
    EXPECT_EQ(model->category(), u"符號"_s);
    EXPECT_EQ(model->navigationTitle(), L10n::tr(u"符號"_s));
    for (const EmojiItem& item : model->items()) {
        EXPECT_EQ(item.category, u"符號"_s);
        EXPECT_EQ(item.kind, EmojiItem::Kind::Emoji);
    }
}

TEST_F(PickerViewModelTest, SearchingSymbolsKeepsEveryTabWithSymbolsAndCountsTheMatches)
{
    auto model = makeModel();
    model->setSection(LibrarySection::Symbols);
    const QList<SymbolLibraryCategory> allTabs = model->visibleSymbolCategories();
    ASSERT_GT(allTabs.size(), 3);

    model->setQuery(u"arrow"_s);
    EXPECT_EQ(model->visibleSymbolCategories(), allTabs);
    const auto counts = model->symbolCounts();
    EXPECT_EQ(counts.value(SymbolLibraryCategory::All), model->items().size());
    EXPECT_GT(counts.value(SymbolLibraryCategory::Arrows), 0);
    bool someTabEmpty = false;
    for (const SymbolLibraryCategory tab : allTabs)
        someTabEmpty = someTabEmpty || counts.value(tab) == 0;
    EXPECT_TRUE(someTabEmpty);

    model->setSymbolCategory(SymbolLibraryCategory::Arrows);
    EXPECT_EQ(model->items().size(), counts.value(SymbolLibraryCategory::Arrows));
    for (const EmojiItem& item : model->items())
        EXPECT_EQ(SymbolLibraryCategory::category(item), SymbolLibraryCategory::Arrows);
    EXPECT_EQ(model->selectedID(), model->items().first().id);
}

TEST_F(PickerViewModelTest, CardSizesAndColumnWidthsFollowKindAndLanguage)
{
    struct Case {
        EmojiItem::Kind kind;
        bool english;
        int height;
    };
    for (const Case& c : {Case{EmojiItem::Kind::Emoji, false, 82}, Case{EmojiItem::Kind::ASCII, true, 128},
                          Case{EmojiItem::Kind::ASCII, false, 112}, Case{EmojiItem::Kind::Kaomoji, true, 98}})
        EXPECT_EQ(LibraryItemCard::height(c.kind, c.english), c.height);

    auto model = makeModel();
    model->setSection(LibrarySection::Emoji);
    EXPECT_EQ(model->minimumColumnWidth(), 74);
    model->setSection(LibrarySection::Kaomoji);
    EXPECT_EQ(model->minimumColumnWidth(), 120);
    useLanguage(u"en"_s);
    model->setSection(LibrarySection::Symbols);
    EXPECT_EQ(model->minimumColumnWidth(), 108);
}

TEST_F(PickerViewModelTest, NamesAndTooltipsFollowTheInterfaceLanguage)
{
    EmojiItem item;
    item.title = u"笑臉"_s;
    item.englishName = u"smiling face"_s;
    EXPECT_EQ(PickerViewModel::itemName(item), u"笑臉"_s);
    EXPECT_EQ(PickerViewModel::itemToolTip(item), u"笑臉・smiling face；點選查看關鍵字"_s);
    useLanguage(u"en"_s);
    EXPECT_EQ(PickerViewModel::itemName(item), u"smiling face"_s);
    EXPECT_EQ(PickerViewModel::itemToolTip(item), L10n::tr(u"%@；點選查看關鍵字"_s, u"smiling face"_s));
    item.englishName.clear();
    EXPECT_EQ(PickerViewModel::itemName(item), u"笑臉"_s);
}

TEST_F(PickerViewModelTest, TheCharacterViewerIsTheFirstFoundAndAFailedStartIsReported)
{
    auto model = makeModel();
    model->setSection(LibrarySection::Symbols);
    EXPECT_FALSE(model->characterViewer());

    installedViewers = {u"kcharselect"_s, u"gucharmap"_s};
    auto found = makeModel();
    found->setSection(LibrarySection::Symbols);
    EXPECT_EQ(found->characterViewer(), u"/usr/bin/gucharmap"_s);
    desktop.processes().installProgram(u"/usr/bin/gucharmap"_s, [](const QStringList&) {
        return SimProcesses::Run{{}, 0.01, true};
    });
    found->openCharacterViewer();
    EXPECT_FALSE(found->feedback());
    ASSERT_EQ(desktop.processes().launches().size(), 1);
    EXPECT_EQ(desktop.processes().launches().first().executable, u"/usr/bin/gucharmap"_s);

    desktop.processes().setLaunchFails(u"/usr/bin/gucharmap"_s, true);
    found->openCharacterViewer();
    EXPECT_EQ(found->feedback(), L10n::tr(u"無法開啟字元檢視器。"_s));
}

TEST_F(PickerViewModelTest, AnActionsOwnFeedbackSurvivesItsSectionChange)
{
    auto model = makeModel();
    model->setSection(LibrarySection::Emoji);
    model->setFeedback(u"old"_s);
    EmojiItem combo;
    combo.id = u"combo-1"_s;
    model->showSavedCombo(combo);
    EXPECT_EQ(model->section(), LibrarySection::Emoji);
    EXPECT_EQ(model->selectedID(), u"combo-1"_s);
    EXPECT_EQ(model->feedback(), L10n::tr(u"已收藏 Emoji 暗號；可在右側新增更多搜尋別名。"_s));

    model->setSelectedID(std::nullopt);
    EXPECT_FALSE(model->feedback()); // a plain change of selection clears it
}
