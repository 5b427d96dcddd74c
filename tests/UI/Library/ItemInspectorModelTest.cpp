#include "UI/Library/ItemInspectorModel.h"

#include "LibraryTestSupport.h"

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;

namespace {

class ItemInspectorModelTest : public LibraryFixture {
protected:
    void open(PickerViewModel::Inputs inputs = {}, QStringList arguments = {})
    {
        inspector.reset();
        picker = std::make_unique<PickerViewModel>(environment(std::move(arguments)), std::move(inputs));
        picker->appear();
        inspector = std::make_unique<ItemInspectorModel>(*picker);
    }

    void select(LibrarySection section, const QString& id)
    {
        picker->setSection(section);
        picker->setSelectedID(id);
    }

    EmojiItem builtIn(const QString& id) const
    {
        for (const EmojiItem& item : catalog->builtInItems()) {
            if (item.id == id)
                return item;
        }
        ADD_FAILURE() << id.toStdString();
        return {};
    }

    EmojiItem firstOfKind(EmojiItem::Kind kind) const
    {
        for (const EmojiItem& item : catalog->builtInItems()) {
            if (item.kind == kind)
                return item;
        }
        return {};
    }

    std::unique_ptr<PickerViewModel> picker;
    std::unique_ptr<ItemInspectorModel> inspector;
};

TEST_F(ItemInspectorModelTest, WhatThePaneShowsForEachKindOfSelection)
{
    open();
    const CustomExpression face = addExpression(u"小熊"_s, u"ʕ•ᴥ•ʔ"_s);
    const EmojiCombo combo = library->addCombo(u"hotpot"_s, u"🍲🔥"_s);
    desktop.openPanel().enqueueChoice({writeFile(u"party.gif"_s, tinyGIF())});
    library->importGIFs();
    const LocalGIF gif = library->state().gifs.first();
    const EmojiItem kaomoji = firstOfKind(EmojiItem::Kind::Kaomoji);
    const EmojiItem ascii = firstOfKind(EmojiItem::Kind::ASCII);

    struct Case {
        const char* name;
        LibrarySection section;
        std::optional<QString> id;
        bool showsItem;
        bool showsGIF;
        int pixelSize;
        bool monospaced;
        QString heading;
        QList<QString> shownKeywords; // empty: not checked
        bool editsDefaults;
        bool ownExpression;
    };
    const Case cases[] = {
        {"placeholder", LibrarySection::Emoji, std::nullopt, false, false, 0, false, {}, {}, false, false},
        {"emoji", LibrarySection::Emoji, u"1f600"_s, true, false, 76, false, u"預設關鍵字"_s,
         builtIn(u"1f600"_s).defaultSearchKeywords(), true, false},
        {"built-in kaomoji", LibrarySection::Kaomoji, kaomoji.id, true, false, 30, false, u"預設關鍵字"_s,
         kaomoji.defaultSearchKeywords().mid(0, 2), true, false},
        {"ASCII face", LibrarySection::Kaomoji, ascii.id, true, false, 30, true, u"預設關鍵字"_s, {}, true, false},
        {"own kaomoji",
         LibrarySection::Kaomoji,
         face.id,
         true,
         false,
         30,
         false,
         u"名稱與基本搜尋"_s,
         {u"小熊"_s},
         false,
         true},
        {"saved combo",
         LibrarySection::Emoji,
         combo.id,
         true,
         false,
         76,
         false,
         u"預設關鍵字"_s,
         {u"hotpot"_s},
         true,
         false},
        {"GIF", LibrarySection::GIF, gif.id, false, true, 0, false, {}, {u"party"_s}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        picker->setSection(c.section);
        picker->setSelectedID(c.id);
        const auto item = inspector->item();
        EXPECT_EQ(item.has_value(), c.showsItem);
        EXPECT_EQ(inspector->gif().has_value(), c.showsGIF);
        const auto editor = inspector->keywordEditor();
        EXPECT_EQ(editor.has_value(), c.showsItem || c.showsGIF);
        if (!editor)
            continue;
        if (!c.shownKeywords.isEmpty()) {
            const auto shown = ItemInspectorModel::shownDefaults(*editor);
            EXPECT_EQ(shown.mid(0, c.shownKeywords.size()), c.shownKeywords);
        }
        EXPECT_EQ(editor->editsDefaults, c.editsDefaults);
        if (item) {
            EXPECT_EQ(ItemInspectorModel::valuePixelSize(*item), c.pixelSize);
            EXPECT_EQ(ItemInspectorModel::valueIsMonospaced(*item), c.monospaced);
            EXPECT_EQ(inspector->keywordHeading(item->id), c.heading);
            EXPECT_EQ(inspector->ownExpression(*item).has_value(), c.ownExpression);
        } else {
            EXPECT_FALSE(editor->activeDefaults);
            EXPECT_EQ(inspector->usageLabel(gif.id), u"尚未使用"_s);
        }
    }
    // A built-in kaomoji's title and English name lead its defaults.
    EXPECT_EQ(kaomoji.defaultSearchKeywords().mid(0, 2), (QList<QString>{kaomoji.title, kaomoji.englishName}));
}

TEST_F(ItemInspectorModelTest, NamesFollowTheInterfaceLanguage)
{
    const EmojiItem grinning = builtIn(u"1f600"_s);
    const EmojiItem own{u"custom-x"_s, u"ʕ•ᴥ•ʔ"_s, u"小熊"_s, {}, EmojiItem::Kind::Kaomoji, u"顏文字"_s, {}, false};
    EXPECT_EQ(PickerViewModel::itemName(grinning), u"笑臉"_s);
    EXPECT_EQ(ItemInspectorModel::secondaryName(grinning), u"grinning face"_s);
    EXPECT_EQ(ItemInspectorModel::secondaryName(own), std::nullopt);
    useLanguage(u"en"_s);
    EXPECT_EQ(PickerViewModel::itemName(grinning), u"grinning face"_s);
    EXPECT_EQ(ItemInspectorModel::secondaryName(grinning), std::nullopt);
    EXPECT_EQ(PickerViewModel::itemName(own), u"小熊"_s);
    EXPECT_EQ(ItemInspectorModel::secondaryName(own), std::nullopt);
}

TEST_F(ItemInspectorModelTest, UseIsOfferedOnlyWithATargetAndSaysWhy)
{
    struct Case {
        bool canInsert;
        QStringList arguments;
        QString toolTip;
    } cases[] = {
        {true, {}, u"將表情送到目前的文字欄。"_s},
        {false, {u"--library-only"_s}, u"介面預覽不會送出文字。"_s},
        {false, {}, L10n::tr(u"先在其他 App 點選文字欄，再從選單列開啟 Pictokey。"_s)},
    };
    for (const Case& c : cases) {
        QList<EmojiItem> chosen;
        PickerViewModel::Inputs inputs;
        inputs.canInsert = c.canInsert;
        inputs.onChoose = [&](const EmojiItem& item) { chosen.append(item); };
        open(inputs, c.arguments);
        EXPECT_EQ(inspector->canInsert(), c.canInsert);
        EXPECT_EQ(inspector->useToolTip(), c.toolTip);
        inspector->use(builtIn(u"1f600"_s));
        EXPECT_EQ(chosen.size(), c.canInsert ? 1 : 0);
    }
}

TEST_F(ItemInspectorModelTest, ARemovalOnTheBaseIsSharedByItsVariantsAndRestoredFromThere)
{
    open();
    const EmojiItem base = builtIn(u"1f44d"_s);
    const EmojiItem variant = builtIn(u"1f44d-1f3fb"_s);
    inspector->removeDefaultKeyword(inspector->keywordEditor(base), u"讚"_s);
    EXPECT_FALSE(inspector->keywordEditor(base).activeDefaults->contains(u"讚"_s));
    EXPECT_EQ(inspector->removedDefaults(inspector->keywordEditor(base)), QList<QString>{u"讚"_s});

    auto onVariant = inspector->keywordEditor(variant);
    ASSERT_TRUE(onVariant.inheritedBase);
    EXPECT_EQ(onVariant.inheritedBase->id, base.id);
    EXPECT_FALSE(onVariant.activeDefaults->contains(u"讚"_s));
    EXPECT_FALSE(onVariant.activeDefaults->contains(u"讚: 白皮膚"_s)); // contains the removed keyword
    EXPECT_EQ(inspector->sharedRemovals(onVariant), QList<QString>{u"讚"_s});
    EXPECT_TRUE(inspector->removedDefaults(onVariant).isEmpty());

    inspector->restoreSharedRemoval(onVariant, u"讚"_s);
    EXPECT_TRUE(library->removedKeywords(base.id).isEmpty());
    onVariant = inspector->keywordEditor(variant);
    EXPECT_TRUE(onVariant.activeDefaults->contains(u"讚: 白皮膚"_s));
    EXPECT_TRUE(inspector->sharedRemovals(onVariant).isEmpty());
}

TEST_F(ItemInspectorModelTest, AVariantsOwnRemovalTouchesOnlyIt)
{
    open();
    const EmojiItem base = builtIn(u"1f44d"_s);
    const EmojiItem variant = builtIn(u"1f44d-1f3fb"_s);
    inspector->removeDefaultKeyword(inspector->keywordEditor(variant), u"好棒"_s);
    const auto onVariant = inspector->keywordEditor(variant);
    EXPECT_EQ(inspector->removedDefaults(onVariant), QList<QString>{u"好棒"_s});
    EXPECT_FALSE(onVariant.activeDefaults->contains(u"好棒"_s));
    EXPECT_TRUE(inspector->sharedRemovals(onVariant).isEmpty());
    EXPECT_TRUE(inspector->keywordEditor(base).activeDefaults->contains(u"好棒"_s));
    EXPECT_TRUE(library->removedKeywords(base.id).isEmpty());

    // Typed as an alias, a removed default comes back instead.
    picker->setAlias(u"好棒"_s);
    inspector->addAlias(onVariant);
    EXPECT_EQ(picker->feedback(), u"關鍵字已儲存。"_s);
    EXPECT_EQ(picker->alias(), QString());
    EXPECT_TRUE(library->removedKeywords(variant.id).isEmpty());
    EXPECT_TRUE(library->aliases(variant.id).isEmpty());
}

TEST_F(ItemInspectorModelTest, ARefusedAliasShowsTheStoresMessageAndKeepsTheText)
{
    open();
    select(LibrarySection::Emoji, u"1f600"_s);
    const auto editor = *inspector->keywordEditor();
    struct Case {
        QString typed;
        QString message;
    } cases[] = {
        {u""_s, u"請輸入 1–64 個字的關鍵字，不含空白或冒號。"_s},
        {u"::"_s, u"請輸入 1–64 個字的關鍵字，不含空白或冒號。"_s},
        {u"big smile"_s, u"請輸入 1–64 個字的關鍵字，不含空白或冒號。"_s},
        {u"x"_s.repeated(65), u"請輸入 1–64 個字的關鍵字，不含空白或冒號。"_s},
        {u"-_-"_s, u"關鍵字需要包含可搜尋的文字。"_s},
        {u"Grin"_s, u"這個關鍵字已經存在。"_s},
    };
    for (const Case& c : cases) {
        picker->setAlias(c.typed);
        inspector->addAlias(editor);
        EXPECT_EQ(picker->feedback(), c.message) << c.typed.toStdString();
        EXPECT_EQ(picker->alias(), c.typed);
    }
    picker->setAlias(u" \n "_s);
    EXPECT_FALSE(inspector->canAddAlias());

    picker->setAlias(u" 開心 "_s);
    EXPECT_TRUE(inspector->canAddAlias());
    inspector->addAlias(editor);
    EXPECT_EQ(library->aliases(u"1f600"_s), QList<QString>{u"開心"_s});
    picker->setAlias(u"開心"_s);
    inspector->addAlias(editor);
    EXPECT_EQ(picker->feedback(), u"這個關鍵字已經存在。"_s);
}

TEST_F(ItemInspectorModelTest, AliasRowsFollowTheTriggerAndTheNoteTheSection)
{
    open();
    EXPECT_EQ(inspector->trigger(), u":"_s);
    EXPECT_EQ(inspector->aliasNote(), u"一次加入一個。儲存後可在其他 App 輸入 :關鍵字 叫出這個表情。"_s);
    EXPECT_FALSE(preferences.setTriggerSymbol(u";"_s));
    EXPECT_EQ(inspector->trigger(), u";"_s);
    picker->setSection(LibrarySection::GIF);
    EXPECT_EQ(inspector->aliasNote(), u"輸入關鍵字後按 Enter，一次加入一個；GIF 在此資料庫內搜尋。"_s);
    open({}, {u"--library-only"_s});
    EXPECT_EQ(inspector->aliasNote(), u"一次加入一個。預覽資料獨立保存，可在上方搜尋；背景快捷鍵仍使用上一版。"_s);
}

TEST_F(ItemInspectorModelTest, CopyingAGIFReportsWhetherItWorked)
{
    open();
    desktop.openPanel().enqueueChoice({writeFile(u"party.gif"_s, tinyGIF())});
    library->importGIFs();
    const LocalGIF gif = library->state().gifs.first();
    inspector->copyGIF(gif);
    EXPECT_EQ(picker->feedback(), L10n::tr(u"已複製 GIF，回到目標 App 按 ⌘V 貼上。"_s));
    EXPECT_EQ(inspector->usageLabel(gif.id), u"使用 0 次 · 複製 1 次"_s);
    desktop.pasteboard().setWritesFail(true);
    inspector->copyGIF(gif);
    EXPECT_EQ(picker->feedback(), u"無法讀取這個 GIF。"_s);
    EXPECT_EQ(library->usage(gif.id).copies, 1);
}

} // namespace
