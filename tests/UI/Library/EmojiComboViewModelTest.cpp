#include "UI/Library/EmojiComboViewModel.h"

#include "Data/EmojiComboGenerator.h"
#include "LibraryTestSupport.h"
#include "Platform/Sim/SimLanguageModel.h"

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;

namespace {

class EmojiComboViewModelTest : public LibraryFixture {
protected:
    EmojiComboViewModelTest() { model = makeModel(); }

    std::unique_ptr<EmojiComboViewModel> makeModel()
    {
        return std::make_unique<EmojiComboViewModel>(
            EmojiComboViewModel::Environment{library.get(), &desktop.languageModel(), &desktop.pasteboard()}, u":"_s,
            [this](const EmojiItem& item) { shown.append(item); });
    }

    // A finished generation of the phrase with these choices.
    void generateChoices(const QStringList& combos)
    {
        desktop.languageModel().enqueueAnswer(combos.join(u'\n'));
        model->setPrompt(u"今晚吃火鍋"_s);
        model->generate();
        queue.runAll();
    }

    SimLanguageModel& languageModel() { return desktop.languageModel(); }

    QList<EmojiItem> shown;
    std::unique_ptr<EmojiComboViewModel> model;
};

TEST_F(EmojiComboViewModelTest, ExamplesAreTheirScalarsAndValidCombos)
{
    const QList<QList<char32_t>> scalars{
        {0x1F5A5, 0xFE0F, 0x1F6F5, 0x1F3E0, 0x2764, 0xFE0F},
        {0x1F62D, 0x1F606, 0x1F642, 0x200D, 0x2194, 0xFE0F, 0x1F250},
        {0x1F319, 0x1F372, 0x1F969, 0x1F96C, 0x1F60B},
        {0x1F319, 0x1F3EE, 0x1F362, 0x1F9CB, 0x1F60B},
    };
    const auto& examples = EmojiComboViewModel::examples();
    ASSERT_EQ(examples.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(examples[i].value, QString::fromUcs4(scalars[i].data(), scalars[i].size()));
        EXPECT_TRUE(EmojiComboGenerator::isValidCombo(examples[i].value)) << i;
    }
    EXPECT_EQ(examples[2].title, u"今晚吃火鍋"_s);
    EXPECT_EQ(examples[2].keyword, u"hotpot"_s);
}

TEST_F(EmojiComboViewModelTest, TwoQuickPressesMakeOneCall)
{
    model->setPrompt(u"火鍋"_s);
    languageModel().enqueueAnswer(u"🍲🔥"_s);
    model->generate();
    model->generate();
    EXPECT_TRUE(model->busy());
    EXPECT_FALSE(model->canGenerate());
    EXPECT_EQ(model->generateTitle(), u"生成中…"_s);
    queue.runAll();
    EXPECT_EQ(languageModel().callCount(), 1);
    EXPECT_FALSE(model->busy());
}

TEST_F(EmojiComboViewModelTest, WhatDisablesGenerating)
{
    struct Case {
        QString prompt;
        bool enabled;
    } cases[] = {
        {u""_s, false},
        {u"   \n "_s, false},
        {u"火"_s.repeated(120), true},
        {u" "_s + u"火"_s.repeated(120), false}, // 121 as typed, though 120 once trimmed
        {u"火"_s.repeated(121), false},
        {u"🍲"_s.repeated(120), true},
    };
    for (const Case& c : cases) {
        model->setPrompt(c.prompt);
        EXPECT_EQ(model->canGenerate(), c.enabled) << c.prompt.size();
    }
}

TEST_F(EmojiComboViewModelTest, RunningHidesChoicesAndSuccessSelectsTheFirst)
{
    generateChoices({u"🍲🔥"_s, u"🌙🍲"_s});
    EXPECT_EQ(model->choices(), (QStringList{u"🍲🔥"_s, u"🌙🍲"_s}));
    EXPECT_EQ(model->selected(), u"🍲🔥"_s);
    model->setKeyword(u"hotpot"_s);
    EXPECT_TRUE(model->canSave());

    languageModel().enqueueAnswer(u"😋🍲"_s);
    model->generate();
    EXPECT_TRUE(model->choices().isEmpty());
    EXPECT_FALSE(model->selected());
    EXPECT_FALSE(model->canSave());
    queue.runAll();
    EXPECT_EQ(model->choices(), QStringList{u"😋🍲"_s});
}

TEST_F(EmojiComboViewModelTest, AFailureShowsItsMessageAndLeavesNoChoices)
{
    languageModel().setAvailability({false, u"none"_s});
    model->setPrompt(u"火鍋"_s);
    model->generate();
    queue.runAll();
    EXPECT_FALSE(model->busy());
    EXPECT_TRUE(model->choices().isEmpty());
    EXPECT_EQ(model->message(), L10n::tr(u"Apple Intelligence 尚未就緒。請確認裝置支援、已開啟且模型下載完成。"_s));
}

TEST_F(EmojiComboViewModelTest, AnAnswerAfterTheViewClosedChangesNothing)
{
    languageModel().enqueueAnswer(u"🍲🔥"_s, 2.0);
    model->setPrompt(u"火鍋"_s);
    model->generate();
    model.reset();
    queue.runAll(); // must not touch the destroyed model
    EXPECT_TRUE(library->savedCombos().isEmpty());
}

TEST_F(EmojiComboViewModelTest, SavingKeepsTheChoicesAndRefusesRepeats)
{
    generateChoices({u"🍲🔥"_s, u"🌙🍲"_s});
    model->setKeyword(u":火鍋"_s);
    model->save();
    ASSERT_EQ(library->savedCombos().size(), 1);
    EXPECT_EQ(library->savedCombos()[0].title, u"火鍋"_s);
    EXPECT_EQ(model->keyword(), QString());
    EXPECT_EQ(model->message(), u"已收藏；可以繼續收藏其他組合，或選擇「查看」新增更多別名。"_s);
    EXPECT_EQ(model->choices().size(), 2);
    EXPECT_EQ(model->selected(), u"🍲🔥"_s);

    struct Case {
        QString keyword;
        QString message;
    } refusals[] = {
        {u"麻辣"_s, u"這個關鍵字或表情組合已經收藏。"_s}, // the same value under another keyword
        {u"麻 辣"_s, u"請輸入 1–64 個字的關鍵字，不含空白或冒號。"_s},
    };
    for (const Case& c : refusals) {
        model->setKeyword(c.keyword);
        model->save();
        EXPECT_EQ(model->message(), c.message);
        EXPECT_EQ(model->keyword(), c.keyword); // kept as typed
    }
    EXPECT_EQ(library->savedCombos().size(), 1);
}

TEST_F(EmojiComboViewModelTest, SavingAnExampleUsesTheKeywordOfTheLanguage)
{
    const auto hotpot = EmojiComboViewModel::examples()[2];
    EXPECT_EQ(model->exampleCaption(hotpot), u":今晚吃火鍋"_s);
    model->saveExample(hotpot);
    ASSERT_EQ(library->savedCombos().size(), 1);
    EXPECT_EQ(library->savedCombos()[0].title, u"今晚吃火鍋"_s);
    model->saveExample(hotpot);
    EXPECT_EQ(model->message(), u"這個關鍵字或表情組合已經收藏。"_s);

    library->deleteCombo(library->savedCombos()[0].id);
    useLanguage(u"en"_s);
    EXPECT_EQ(model->exampleCaption(hotpot), u":hotpot"_s);
    model->saveExample(hotpot);
    ASSERT_EQ(library->savedCombos().size(), 1);
    EXPECT_EQ(library->savedCombos()[0].title, u"hotpot"_s);
}

TEST_F(EmojiComboViewModelTest, CopyingAnExampleChecksTheWrite)
{
    const auto example = EmojiComboViewModel::examples()[1];
    model->copyExample(example);
    EXPECT_EQ(desktop.pasteboard().contentString(), example.value);
    EXPECT_EQ(model->message(), u"已複製 Emoji 暗號。"_s);

    desktop.pasteboard().setWritesFail(true);
    model->copyExample(example);
    EXPECT_EQ(model->message(), u"複製失敗。"_s);
}

TEST_F(EmojiComboViewModelTest, DeletingAsksFirstAndCancellingKeepsTheCombo)
{
    const EmojiCombo combo = library->addCombo(u"hotpot"_s, u"🍲🔥"_s);
    library->addAlias(u"麻辣"_s, combo.id, {combo.title});
    model->requestDelete(combo);
    EXPECT_EQ(model->deleteMessage(), u"將刪除 🍲🔥 與其搜尋別名。"_s);
    model->cancelDelete();
    EXPECT_FALSE(model->deleteCandidate());
    EXPECT_EQ(library->savedCombos().size(), 1);

    model->requestDelete(combo);
    model->confirmDelete();
    EXPECT_FALSE(model->deleteCandidate());
    EXPECT_TRUE(library->savedCombos().isEmpty());
    EXPECT_TRUE(library->aliases(combo.id).isEmpty());
}

TEST_F(EmojiComboViewModelTest, ShowingASavedComboSelectsItInTheEmojiSection)
{
    const EmojiCombo combo = library->addCombo(u"hotpot"_s, u"🍲🔥"_s);
    PickerViewModel picker(environment(), {});
    picker.appear();
    picker.setQuery(u"cat"_s);
    EmojiComboViewModel combos({library.get(), &desktop.languageModel(), &desktop.pasteboard()}, u":"_s,
                               [&](const EmojiItem& item) { picker.showSavedCombo(item); });
    combos.show(combo);
    EXPECT_EQ(picker.query(), QString());
    EXPECT_EQ(picker.section(), LibrarySection::Emoji);
    EXPECT_EQ(picker.category(), u"全部 Emoji"_s);
    EXPECT_EQ(picker.selectedID(), combo.id);
    EXPECT_EQ(picker.feedback(), u"已收藏 Emoji 暗號；可在右側新增更多搜尋別名。"_s);
    bool listed = false;
    for (const EmojiItem& item : picker.items())
        listed = listed || item.id == combo.id;
    EXPECT_TRUE(listed);
}

} // namespace
