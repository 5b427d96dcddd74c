#include "Platform/Sim/SimTestFixture.h"

namespace pictokey::testing {
namespace {

class SimPasteboardTest : public ::testing::Test {
protected:
    Pasteboard& board() { return world.platform->pasteboard(); }
    SimPasteboard& sim() { return world.sim.pasteboard(); }

    static PasteboardItem gifItem()
    {
        return PasteboardItem{{PasteboardType::GIF, QByteArray("GIF89a...")},
                              {PasteboardType::FileURL, QByteArray("file:///tmp/a.gif")},
                              {PasteboardType::TIFF, QByteArray("II*\0", 4)}};
    }

    SimWorld world;
};

TEST_F(SimPasteboardTest, PromisedDataThatFailsGivesNothingAndWritesNothing)
{
    const QList<PasteboardItem> items{PasteboardItem{{PasteboardType::String, QByteArray("text")}}, gifItem()};
    sim().writeForeign(items, {PasteboardType::TIFF});
    const int64_t count = board().changeCount();
    const int writes = sim().writeCount();

    EXPECT_FALSE(board().readAllItems().has_value());
    EXPECT_FALSE(board().data(1, PasteboardType::TIFF).has_value());
    EXPECT_EQ(board().data(1, PasteboardType::GIF), QByteArray("GIF89a...")); // the other types still read
    EXPECT_EQ(board().changeCount(), count);
    EXPECT_EQ(sim().writeCount(), writes);
    EXPECT_EQ(sim().contents(), items);
}

TEST_F(SimPasteboardTest, ItemsComeBackInOrderWithEveryType)
{
    const QList<PasteboardItem> items{gifItem(), PasteboardItem{{PasteboardType::String, QByteArray("second")}},
                                      PasteboardItem{}};
    const auto count = board().writeItems(items);
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(*count, board().changeCount());
    const auto read = board().readAllItems();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, items);
    EXPECT_EQ(read->first().types(), (QStringList{PasteboardType::GIF, PasteboardType::FileURL, PasteboardType::TIFF}));
    EXPECT_EQ(board().string(), QStringLiteral("second")); // the first item that has text
}

TEST_F(SimPasteboardTest, ChangeCountRisesWithEveryWriteByAnyoneAndNeverWithReads)
{
    int64_t last = board().changeCount();
    auto rises = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_GT(board().changeCount(), last);
        last = board().changeCount();
    };
    board().setString(QStringLiteral("a"));
    rises("set string");
    board().clearContents();
    rises("clear");
    sim().writeForeignString(QStringLiteral("b"));
    rises("another application");
    board().readAllItems();
    board().string();
    EXPECT_EQ(board().changeCount(), last);
    EXPECT_EQ(sim().readCount(), 2);
}

TEST_F(SimPasteboardTest, AForeignWriteCanLandBetweenTwoReads)
{
    board().writeItems({PasteboardItem{{PasteboardType::String, QByteArray("mine")},
                                       {PasteboardType::HTML, QByteArray("<i>mine</i>")}}});
    const int64_t count = board().changeCount();
    sim().scheduleForeignWrite(1, {PasteboardItem{{PasteboardType::String, QByteArray("theirs")}}});

    EXPECT_EQ(board().data(0, PasteboardType::String), QByteArray("mine")); // read before the write
    EXPECT_GT(board().changeCount(), count);
    EXPECT_EQ(board().data(0, PasteboardType::HTML), std::nullopt);
    EXPECT_EQ(board().string(), QStringLiteral("theirs"));
}

TEST_F(SimPasteboardTest, AFailedWriteLeavesThePasteboardCleared)
{
    board().setString(QStringLiteral("user"));
    sim().setWritesFail(true);
    const int64_t before = board().changeCount();
    EXPECT_FALSE(board().setString(QStringLiteral("value")).has_value());
    EXPECT_GT(board().changeCount(), before);
    EXPECT_EQ(board().itemTypes(), QList<QStringList>{});
}

TEST_F(SimPasteboardTest, DeniedAccessOrNoItemListReadsNothing)
{
    board().setString(QStringLiteral("x"));
    sim().setAccessBehavior(Pasteboard::AccessBehavior::AlwaysDeny);
    EXPECT_EQ(board().accessBehavior(), Pasteboard::AccessBehavior::AlwaysDeny);
    EXPECT_FALSE(board().readAllItems().has_value());
    EXPECT_FALSE(board().data(0, PasteboardType::String).has_value());
    sim().setAccessBehavior(Pasteboard::AccessBehavior::Default);
    sim().setItemListUnavailable(true);
    EXPECT_FALSE(board().readAllItems().has_value());
    EXPECT_FALSE(board().string().has_value());
}

TEST_F(SimPasteboardTest, EmptyPasteboardReadsAsNoItems)
{
    board().clearContents();
    const auto items = board().readAllItems();
    ASSERT_TRUE(items.has_value());
    EXPECT_TRUE(items->isEmpty());
    const auto written = board().writeItems({});
    EXPECT_EQ(written, board().changeCount());
    EXPECT_EQ(board().name(), QStringLiteral("Apple CFPasteboard general"));
}

TEST_F(SimPasteboardTest, APasteReadsTheProgramsWriteForThatProcessUntilTheNextWrite)
{
    const auto editor = world.sim.openTextEditor(QString());
    const int32_t pid = editor.app->pid();
    const auto written = board().setString(QStringLiteral("value"));
    ASSERT_TRUE(written.has_value());
    EXPECT_FALSE(board().wasReadBy(pid, *written));
    editor.field->paste();
    EXPECT_EQ(editor.field->text(), QStringLiteral("value"));
    EXPECT_TRUE(board().wasReadBy(pid, *written));
    EXPECT_FALSE(board().wasReadBy(pid + 1, *written)) << "another process did not read it";
    EXPECT_FALSE(board().wasReadBy(pid, *written - 1));

    // Another application's copy is not the program's write, whoever pastes it.
    sim().writeAsApplication(QStringLiteral("theirs"));
    editor.field->paste();
    EXPECT_FALSE(board().wasReadBy(pid, board().changeCount()));
    EXPECT_FALSE(board().wasReadBy(pid, *written));
}

TEST_F(SimPasteboardTest, ASlowPasteReadsWhenItLands)
{
    const auto editor = world.sim.openTextEditor(QString());
    editor.field->options.pasteDelay = 0.2;
    const auto written = board().setString(QStringLiteral("value"));
    ASSERT_TRUE(written.has_value());
    editor.field->paste();
    world.queue.advance(0.19);
    EXPECT_FALSE(board().wasReadBy(editor.app->pid(), *written));
    EXPECT_EQ(editor.field->text(), QString());
    world.queue.advance(0.02);
    EXPECT_TRUE(board().wasReadBy(editor.app->pid(), *written));
    EXPECT_EQ(editor.field->text(), QStringLiteral("value"));
}

} // namespace
} // namespace pictokey::testing
