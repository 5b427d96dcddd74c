#include "UI/Library/UsageStatisticsModel.h"

#include "Data/AppLocalization.h"
#include "LibraryTestSupport.h"

#include <QSignalSpy>

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;

namespace {

class UsageStatisticsModelTest : public LibraryFixture {
protected:
    // Uses of an id: insertions then copies, each a second after the previous one.
    void use(const QString& id, int insertions, int copies = 0)
    {
        for (int i = 0; i < insertions + copies; ++i) {
            clock.advance(1);
            library->record(id, i < insertions);
        }
    }

    LocalGIF importGIF(const QString& name)
    {
        desktop.openPanel().enqueueChoice({writeFile(name + u".gif"_s, tinyGIF())});
        EXPECT_EQ(library->importGIFs(), 1);
        return library->state().gifs.last();
    }

    QStringList rankedIDs() const
    {
        QStringList ids;
        for (const EmojiItem& item : model.ranked())
            ids.append(item.id);
        return ids;
    }

    AppLocalization localization;
    UsageStatisticsModel model{*library, *catalog, localization};
};

struct EdgeCase {
    const char* name;
    std::function<void(UsageStatisticsModelTest&)> arrange;
    QStringList ranked;
    QList<int64_t> totals; // insertions, copies, used items
    bool empty;
    qsizetype gifRecords;
};

class UsageStatisticsEdgeCaseTest : public UsageStatisticsModelTest, public ::testing::WithParamInterface<EdgeCase> {
public:
    using LibraryFixture::addExpression;
    using LibraryFixture::library;
    using UsageStatisticsModelTest::importGIF;
    using UsageStatisticsModelTest::use;
};

TEST_P(UsageStatisticsEdgeCaseTest, RanksTotalsAndTheEmptyRule)
{
    GetParam().arrange(*this);
    EXPECT_EQ(rankedIDs(), GetParam().ranked);
    const auto metrics = model.metrics();
    ASSERT_EQ(metrics.size(), 3);
    EXPECT_EQ((QList<int64_t>{metrics[0].value, metrics[1].value, metrics[2].value}), GetParam().totals);
    EXPECT_EQ(model.isEmpty(), GetParam().empty);
    EXPECT_EQ(model.gifRecords().size(), GetParam().gifRecords);
}

INSTANTIATE_TEST_SUITE_P(Statistics, UsageStatisticsEdgeCaseTest,
                         ::testing::Values(EdgeCase{"fresh", [](UsageStatisticsModelTest&) {}, {}, {0, 0, 0}, true, 0},
                                           EdgeCase{"onlyGIFCopies",
                                                    [](UsageStatisticsModelTest& t) {
                                                        auto& self = static_cast<UsageStatisticsEdgeCaseTest&>(t);
                                                        self.use(self.importGIF(u"cat"_s).id, 0, 2);
                                                    },
                                                    {},
                                                    {0, 2, 1},
                                                    false,
                                                    1},
                                           EdgeCase{"deletedItemsUsage",
                                                    [](UsageStatisticsModelTest& t) {
                                                        auto& self = static_cast<UsageStatisticsEdgeCaseTest&>(t);
                                                        const CustomExpression face =
                                                            self.addExpression(u"小熊"_s, u"ʕ•ᴥ•ʔ"_s);
                                                        self.use(face.id, 1);
                                                        self.library->deleteExpression(face.id);
                                                    },
                                                    {},
                                                    {1, 0, 1},
                                                    true,
                                                    0},
                                           EdgeCase{
                                               "ties",
                                               [](UsageStatisticsModelTest& t) {
                                                   auto& self = static_cast<UsageStatisticsEdgeCaseTest&>(t);
                                                   self.use(u"1f603"_s, 2);
                                                   self.use(u"1f602"_s, 2);
                                                   self.use(u"1f601"_s, 1, 1);
                                                   self.use(u"1f600"_s, 0, 2); // the latest of the equal totals
                                                   self.use(u"1f605"_s, 1);
                                                   self.library->record(u"1f604"_s, true); // the same moment: by id
                                               },
                                               {u"1f600"_s, u"1f601"_s, u"1f602"_s, u"1f603"_s, u"1f604"_s, u"1f605"_s},
                                               {7, 3, 6},
                                               false,
                                               0}),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

TEST_F(UsageStatisticsModelTest, TwentyRowsOfTwentyFiveNumberedFromOne)
{
    const QList<EmojiItem>& items = catalog->builtInItems();
    for (int i = 0; i < 25; ++i)
        use(items[i].id, 25 - i);
    const auto rows = model.rows();
    ASSERT_EQ(rows.size(), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(rows[i].rank, i + 1);
        EXPECT_EQ(rows[i].item.id, items[i].id);
    }
    EXPECT_EQ(model.ranked().size(), 25);
}

TEST_F(UsageStatisticsModelTest, ARowCountsAgainstTheTopTotal)
{
    use(u"1f600"_s, 8);
    use(u"1f601"_s, 3, 1);
    EXPECT_EQ(model.barMaximum(), 8);
    const auto rows = model.rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].total, 4);
    EXPECT_EQ(rows[1].countText, u"4"_s);
    EXPECT_EQ(rows[1].usageLabel, u"使用 3 次 · 複製 1 次"_s);
    EXPECT_EQ(rows[1].accessibleLabel, u"使用次數：4"_s);
    EXPECT_EQ(double(rows[1].total) / double(model.barMaximum()), 0.5);
    EXPECT_EQ(rows[0].name, u"笑臉"_s);
}

TEST_F(UsageStatisticsModelTest, EnglishNamesAndGroupedCounts)
{
    useLanguage(u"en"_s);
    localization.setLocale(QLocale(u"en"_s));
    for (int i = 0; i < 1234; ++i)
        library->record(u"1f600"_s, true);
    const auto rows = model.rows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].name, u"grinning face"_s);
    EXPECT_EQ(rows[0].countText, u"1,234"_s);
    EXPECT_EQ(rows[0].accessibleLabel, u"Uses: 1234"_s);
    EXPECT_EQ(model.metrics()[0].valueText, u"1,234"_s);
    EXPECT_EQ(UsageStatisticsModel::usageLabel({}), u"Not used yet"_s);
}

TEST_F(UsageStatisticsModelTest, AChosenSkinToneShowsOnTheStandardItemItsCountsStayOwn)
{
    use(u"1f44d"_s, 2);
    auto state = preferences.state();
    state.skinTone = SkinTone::Medium;
    preferences.setState(state);
    const auto rows = model.rows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].item.id, u"1f44d"_s);
    EXPECT_EQ(rows[0].item.value, u"👍\U0001F3FD"_s);
    EXPECT_EQ(rows[0].total, 2);
}

TEST_F(UsageStatisticsModelTest, GIFRecordsByCopiesKeepingStoredOrderOnTies)
{
    const LocalGIF a = importGIF(u"a"_s);
    const LocalGIF b = importGIF(u"b"_s);
    const LocalGIF c = importGIF(u"c"_s);
    const LocalGIF unused = importGIF(u"d"_s);
    use(a.id, 0, 1);
    use(b.id, 0, 3);
    use(c.id, 0, 1);
    QStringList titles;
    for (const auto& record : model.gifRecords())
        titles.append(record.gif.title);
    EXPECT_EQ(titles, (QStringList{u"b"_s, u"a"_s, u"c"_s}));
}

TEST_F(UsageStatisticsModelTest, AnnouncesLibraryAndLanguageChanges)
{
    QSignalSpy changed(&model, &UsageStatisticsModel::changed);
    library->record(u"1f600"_s, true);
    localization.setLocale(QLocale(u"en"_s));
    EXPECT_GE(changed.count(), 2);
}

} // namespace
