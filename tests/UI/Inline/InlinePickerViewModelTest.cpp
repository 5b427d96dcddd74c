// The candidate list's view-model: header, hint, rows and their measures,
// accessibility texts, and what clicks do.
#include "UI/Inline/InlinePickerViewModel.h"

#include "App/Shell/ShortcutStatus.h"
#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

EmojiItem item(const QString& id, const QString& value, const QString& title, const QString& englishName,
               EmojiItem::Kind kind = EmojiItem::Kind::Emoji)
{
    EmojiItem i;
    i.id = id;
    i.value = value;
    i.title = title;
    i.englishName = englishName;
    i.kind = kind;
    return i;
}

class GrantedPermissions final : public PermissionStatusReading {
public:
    PermissionAccessSnapshot snapshot() const override
    {
        return {PermissionAuthorization::Granted, PermissionAuthorization::Granted};
    }
};

class InlinePickerViewModelTest : public ::testing::Test {
protected:
    InlinePickerViewModelTest() : queue(clock)
    {
        ShortcutStatus::Environment environment;
        environment.reader = std::make_shared<GrantedPermissions>();
        environment.preflight = [](const std::function<void()>& work) { work(); };
        environment.mainQueue = &queue;
        status = std::make_unique<ShortcutStatus>(environment);
        model = std::make_unique<InlinePickerViewModel>(status.get(), &localization);
        useLanguage(u"zh-Hant"_s);
    }
    ~InlinePickerViewModelTest() override { useLanguage(u"zh-Hant"_s); }

    static void useLanguage(const QString& identifier) { L10n::configure(identifier, Bundle::main()); }

    InlinePanel::Content content(const QString& query, const QList<EmojiItem>& items, int selected = 0)
    {
        InlinePanel::Content c;
        c.query = query;
        c.matches.items = items;
        c.matches.totalCount = int(items.size()) + 3;
        c.selectedIndex = selected;
        return c;
    }

    const EmojiItem smile = item(u"e1"_s, u"😄"_s, u"笑臉"_s, u"grinning face"_s);
    const EmojiItem shrug = item(u"k1"_s, u"¯\\_(ツ)_/¯"_s, u"聳肩"_s, u"shrug"_s, EmojiItem::Kind::Kaomoji);
    const EmojiItem combo = item(u"combo-1"_s, u"🎉🎂🥳"_s, u"生日"_s, QString());
    const EmojiItem same = item(u"s1"_s, u"→"_s, u"arrow"_s, u"arrow"_s, EmojiItem::Kind::Symbol);
    const EmojiItem untranslated = item(u"custom-1"_s, u"(•‿•)"_s, u"微笑"_s, QString(), EmojiItem::Kind::Kaomoji);

    ManualClock clock;
    VirtualMainQueue queue;
    AppLocalization localization;
    std::unique_ptr<ShortcutStatus> status;
    std::unique_ptr<InlinePickerViewModel> model;
};

TEST_F(InlinePickerViewModelTest, TheHeaderShowsTheQueryAfterAColonWhateverTheTrigger)
{
    model->setContent(content(QString(), {smile}));
    EXPECT_EQ(model->title(), u"常用表情"_s);
    useLanguage(u"en"_s);
    EXPECT_EQ(model->title(), u"Frequently Used"_s);

    // The session passes the query without its trigger, whichever symbol was typed (";" here).
    model->setContent(content(u"smi"_s, {smile}));
    EXPECT_EQ(model->title(), u":smi"_s);
    EXPECT_EQ(model->countText(), u"4"_s);

    // A query that may be a password is not shown, and the list is not taken for the frequent items.
    InlinePanel::Content concealed = content(QString(), {smile});
    concealed.queryConcealed = true;
    model->setContent(concealed);
    EXPECT_EQ(model->title(), u":"_s);
}

TEST_F(InlinePickerViewModelTest, TheCountIsWrittenInTheInterfaceLanguagesNumberFormat)
{
    // The desktop's own locale is not the interface language's.
    const QLocale desktop;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    InlinePanel::Content many = content(u"a"_s, {smile});
    many.matches.totalCount = 12345;
    for (const auto& [language, expected] : {std::pair{u"en"_s, u"12,345"_s}, std::pair{u"zh-Hant"_s, u"12,345"_s}}) {
        useLanguage(language);
        model->setContent(many);
        EXPECT_EQ(model->countText(), expected) << language.toStdString();
    }
    many.matches.totalCount = 7;
    model->setContent(many);
    EXPECT_EQ(model->countText(), u"7"_s);
    QLocale::setDefault(desktop);
}

TEST_F(InlinePickerViewModelTest, ListenOnlyModeAsksForAClickAndDropsTheReturnSymbol)
{
    model->setContent(content(u"smi"_s, {smile, shrug}));
    EXPECT_EQ(model->hint(), u"↑↓ Enter"_s);
    EXPECT_TRUE(model->rows().at(0).showsReturnSymbol);
    EXPECT_FALSE(model->rows().at(1).showsReturnSymbol);

    QSignalSpy changed(model.get(), &InlinePickerViewModel::changed);
    status->setListenOnlySafetyMode(true);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model->hint(), u"請點選"_s);
    EXPECT_FALSE(model->rows().at(0).showsReturnSymbol);
    EXPECT_TRUE(model->rows().at(0).selected);

    // Without the global keyboard the hint does not depend on the tap.
    auto local = content(u"smi"_s, {smile});
    local.usesGlobalKeyboard = false;
    model->setContent(local);
    EXPECT_EQ(model->hint(), u"↑↓ Enter"_s);
}

TEST_F(InlinePickerViewModelTest, ALeaseWithoutNavigationAsksForAClick)
{
    auto composing = content(u"smi"_s, {smile, shrug});
    composing.keyboardNavigates = false;
    model->setContent(composing);
    EXPECT_EQ(model->hint(), u"請點選"_s);
    EXPECT_FALSE(model->rows().at(0).showsReturnSymbol);
    EXPECT_TRUE(model->rows().at(0).selected);

    // The panel of the library's practice field takes its keys itself.
    composing.usesGlobalKeyboard = false;
    model->setContent(composing);
    EXPECT_EQ(model->hint(), u"↑↓ Enter"_s);
}

TEST_F(InlinePickerViewModelTest, AnIndexOutOfRangeHighlightsNothing)
{
    for (const int index : {-1, 2, 7}) {
        model->setContent(content(u"smi"_s, {smile, shrug}, index));
        for (const auto& row : model->rows()) {
            EXPECT_FALSE(row.selected) << index;
            EXPECT_FALSE(row.showsReturnSymbol) << index;
            EXPECT_EQ(row.accessibilityValue, u"未選取"_s);
        }
    }
}

TEST_F(InlinePickerViewModelTest, RowsTakeTheirMeasuresAndNamesFromTheItem)
{
    struct Case {
        const char* name;
        QString language;
        EmojiItem item;
        int fontSize;
        double width;
        QString shownName;
        std::optional<QString> secondName;
    };
    const QList<Case> cases{
        {"emoji, Chinese", u"zh-Hant"_s, smile, 18, 26, u"笑臉"_s, u"grinning face"_s},
        {"emoji, English", u"en"_s, smile, 18, 26, u"grinning face"_s, std::nullopt},
        {"kaomoji", u"zh-Hant"_s, shrug, 12, 26, u"聳肩"_s, u"shrug"_s},
        {"combo", u"zh-Hant"_s, combo, 14, 100, u"生日"_s, std::nullopt},
        {"English name equal to the title", u"zh-Hant"_s, same, 12, 26, u"arrow"_s, std::nullopt},
        {"English without an English name", u"en"_s, untranslated, 12, 26, u"微笑"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useLanguage(c.language);
        const auto row = InlinePickerViewModel::row(c.item, true, true);
        EXPECT_EQ(row.valueFontSize, c.fontSize);
        EXPECT_EQ(row.valueWidth, c.width);
        EXPECT_EQ(row.name, c.shownName);
        EXPECT_EQ(row.secondName, c.secondName);
        EXPECT_EQ(row.accessibilityLabel, c.item.value + u", "_s + c.shownName);
    }
}

TEST_F(InlinePickerViewModelTest, EveryTextHasItsEnglishRow)
{
    model->setContent(content(u"zz"_s, {}));
    status->setListenOnlySafetyMode(true);
    const QStringList chinese{model->emptyText(), model->closeLabel(), model->hint(),
                              InlinePickerViewModel::row(smile, true, true).accessibilityValue,
                              InlinePickerViewModel::row(smile, false, true).accessibilityValue};
    EXPECT_EQ(
        chinese,
        (QStringList{u"沒有符合的表情，繼續輸入或按 Esc"_s, u"關閉建議"_s, u"請點選"_s, u"已選取"_s, u"未選取"_s}));
    useLanguage(u"en"_s);
    const QStringList english{model->emptyText(), model->closeLabel(), model->hint(),
                              InlinePickerViewModel::row(smile, true, true).accessibilityValue,
                              InlinePickerViewModel::row(smile, false, true).accessibilityValue};
    for (qsizetype i = 0; i < english.size(); ++i)
        EXPECT_NE(english[i], chinese[i]) << chinese[i].toStdString();
}

TEST_F(InlinePickerViewModelTest, TheHeightFollowsTheRowsAndTheHeader)
{
    model->setContent(content(u"smi"_s, {smile, shrug, combo, same, untranslated}));
    EXPECT_EQ(model->fittingHeight(), 5 + 18 + 3 + 5 * 28 + 4 * 1 + 5);
    model->setContent(content(u"zz"_s, {}));
    EXPECT_EQ(model->fittingHeight(), 5 + 18 + 3 + 28 + 5);
    auto bare = content(u"smi"_s, {smile});
    bare.showsHeader = false;
    model->setContent(bare);
    EXPECT_EQ(model->fittingHeight(), 5 + 28 + 5);
}

TEST_F(InlinePickerViewModelTest, ClicksChooseTheRowsItemOrClose)
{
    QList<QString> chosen;
    int closes = 0;
    auto c = content(u"smi"_s, {smile, shrug});
    c.onChoose = [&](const EmojiItem& i) { chosen.append(i.id); };
    c.onClose = [&] { ++closes; };
    model->setContent(c);
    model->choose(1);
    model->choose(5); // no such row
    model->close();
    EXPECT_EQ(chosen, (QList<QString>{u"k1"_s}));
    EXPECT_EQ(closes, 1);
}

TEST_F(InlinePickerViewModelTest, OnlyAChangeOfWhatTheListShowsRedrawsItButTheNewActionsAlwaysCount)
{
    QList<QString> chosen;
    auto first = content(u"smi"_s, {smile, shrug});
    first.onChoose = [&](const EmojiItem& i) { chosen.append(u"first:"_s + i.id); };
    model->setContent(first);
    QSignalSpy changed(model.get(), &InlinePickerViewModel::changed);

    // The next pass of another session with the same list: nothing to redraw, the clicks go to it.
    auto again = first;
    again.onChoose = [&](const EmojiItem& i) { chosen.append(u"again:"_s + i.id); };
    model->setContent(again);
    EXPECT_EQ(changed.count(), 0);
    model->choose(0);
    EXPECT_EQ(chosen, (QList<QString>{u"again:e1"_s}));

    struct Case {
        const char* name;
        std::function<void(InlinePanel::Content&)> change;
    };
    const Case cases[] = {
        {"query", [](InlinePanel::Content& c) { c.query = u"smil"_s; }},
        {"highlight", [](InlinePanel::Content& c) { c.selectedIndex = 1; }},
        {"items",
         [&](InlinePanel::Content& c) {
             c.matches.items = {shrug, smile};
         }},
        {"count", [](InlinePanel::Content& c) { c.matches.totalCount += 1; }},
        {"keyboard", [](InlinePanel::Content& c) { c.usesGlobalKeyboard = !c.usesGlobalKeyboard; }},
        {"navigation", [](InlinePanel::Content& c) { c.keyboardNavigates = !c.keyboardNavigates; }},
        {"header", [](InlinePanel::Content& c) { c.showsHeader = !c.showsHeader; }},
        {"concealed", [](InlinePanel::Content& c) { c.queryConcealed = !c.queryConcealed; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        changed.clear();
        auto changedContent = again;
        c.change(changedContent);
        model->setContent(changedContent);
        EXPECT_EQ(changed.count(), 1);
        model->setContent(again);
    }
}

TEST_F(InlinePickerViewModelTest, ALanguageChangeRedrawsTheList)
{
    QSignalSpy changed(model.get(), &InlinePickerViewModel::changed);
    localization.setLocale(QLocale(QLocale::English));
    EXPECT_EQ(changed.count(), 1);
}

} // namespace
} // namespace pictokey::testing
