#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "Data/LibraryStore.h"

#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/Files.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/MainQueue.h"
#include "Foundation/Uuid.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimPasteboard.h"
#include "Platform/Sim/SimServices.h"
#include "Support/TempDir.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

// A 1x1 GIF of exactly `size` bytes (at least 35): a comment block fills the room.
QByteArray makeGIF(qint64 size = 35, const QByteArray& signature = "GIF89a")
{
    const QByteArray head = signature + QByteArray::fromHex("01000100800000000000ffffff");
    const QByteArray image = QByteArray::fromHex("2c000000000100010000") + QByteArray::fromHex("02024401003b");
    QByteArray gif = head;
    qint64 room = size - head.size() - image.size();
    if (room > 0) {
        EXPECT_GE(room, 4);
        gif += QByteArray::fromHex("21fe");
        qint64 left = room - 3; // introducer, label and terminator
        while (left > 0) {
            qint64 chunk = std::min<qint64>(255, left - 1);
            if (left - (chunk + 1) == 1)
                --chunk; // never leave a lone byte: it could not form a block
            gif += char(chunk);
            gif += QByteArray(chunk, 'x');
            left -= chunk + 1;
        }
        gif += '\0';
    }
    gif += image;
    EXPECT_EQ(gif.size(), size);
    return gif;
}

QByteArray makePNG()
{
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class LibraryStoreGIFsTest : public ::testing::Test {
protected:
    LibraryStoreGIFsTest() : desktop(clock, queue) { }

    std::unique_ptr<LibraryStore> makeStore(const QString& mediaFolder = {})
    {
        const auto platform = desktop.platform();
        LibraryStore::Environment environment;
        environment.clock = &clock;
        environment.mediaFolder = mediaFolder.isEmpty() ? media() : mediaFolder;
        environment.openPanel = platform->facilities().openPanel;
        environment.pasteboard = platform->facilities().pasteboard;
        return std::make_unique<LibraryStore>(defaults, environment);
    }

    QString media() const { return temp.file(u"support/Media"_s); }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        QDir().mkpath(temp.file(u"chosen"_s));
        QString path = temp.file(u"chosen/"_s + name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QStringList mediaFiles() const { return QDir(media()).entryList(QDir::Files | QDir::Hidden); }

    // The error an import throws; none when it returns.
    std::optional<LibraryError> importError(LibraryStore& store)
    {
        try {
            store.importGIFs();
        } catch (const LibraryError& error) {
            return error;
        }
        return std::nullopt;
    }

    static QString invalidMessage(const QString& name)
    {
        return L10n::tr(u"%@ 不是有效的 GIF，或超過 30 MB。"_s, name);
    }

    MemoryKeyValueStore defaults;
    ManualClock clock;
    VirtualMainQueue queue{clock};
    SimDesktop desktop;
    pictokey::testing::TempDir temp;
};

TEST_F(LibraryStoreGIFsTest, MediaFolderFollowsTheFlavourRules)
{
    const QString release = Bundle::releaseBundleIdentifier();
    const std::pair<std::optional<QString>, QString> cases[] = {
        {release, release},
        {release + u".qa-free.library-review"_s, release + u".qa-free.library-review"_s},
        {release + u".team-test"_s, release + u".team-test"_s},
        {release + u".internal"_s, release},
        {release + u".team-test.more"_s, release},
        {u"com.example.other"_s, release},
        {std::nullopt, release},
    };
    for (const auto& [identifier, expected] : cases)
        EXPECT_EQ(LibraryStore::mediaFolderIdentifier(identifier), expected)
            << identifier.value_or(u"-"_s).toStdString();

    pictokey::testing::TempDir bundleRoot;
    QFile info(bundleRoot.file(u"Info.json"_s));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(QStringLiteral(R"({"CFBundleIdentifier": "%1.team-test"})").arg(release).toUtf8());
    info.close();
    EXPECT_EQ(LibraryStore::mediaDirectory(Bundle(bundleRoot.path())),
              Files::applicationSupportFolder(release + u".team-test"_s) + u"/Media"_s);
}

TEST_F(LibraryStoreGIFsTest, CancellingThePanelImportsNothing)
{
    auto store = makeStore();
    desktop.openPanel().enqueueCancel();
    EXPECT_EQ(store->importGIFs(), 0);
    EXPECT_FALSE(QFileInfo::exists(media()));
    EXPECT_EQ(defaults.writeCount(), 0);

    ASSERT_EQ(desktop.openPanel().requests().size(), 1);
    const OpenPanelRequest& request = desktop.openPanel().requests().first();
    EXPECT_EQ(request.title, L10n::tr(u"加入自己的 GIF"_s));
    EXPECT_EQ(request.prompt, L10n::tr(u"加入"_s));
    EXPECT_EQ(request.allowedKinds, QList<OpenPanelRequest::Kind>{OpenPanelRequest::Kind::GIF});
    EXPECT_TRUE(request.allowsMultipleSelection);
    EXPECT_FALSE(request.canChooseDirectories);
}

TEST_F(LibraryStoreGIFsTest, SizeLimitIsThirtyMebibytesAndTheRefusalNamesTheFile)
{
    auto store = makeStore();
    const QByteArray largest = makeGIF(LibraryStore::gifByteLimit);
    desktop.openPanel().enqueueChoice({writeFile(u"largest.gif"_s, largest)});
    EXPECT_EQ(store->importGIFs(), 1);
    ASSERT_EQ(store->state().gifs.size(), 1);
    const LocalGIF gif = store->state().gifs.first();
    EXPECT_EQ(gif.title, u"largest"_s);
    EXPECT_EQ(gif.fileName, gif.id + u".gif"_s);
    EXPECT_EQ(u"gif-"_s + Uuid::canonical(gif.id.mid(4)).value_or(QString()), gif.id) << "an upper-case UUID";
    EXPECT_TRUE(LibraryStore::isValidGIFFileName(gif.fileName));
    QFile copy(media() + u'/' + gif.fileName);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), largest);

    desktop.openPanel().enqueueChoice({writeFile(u"too big.gif"_s, makeGIF(LibraryStore::gifByteLimit + 1))});
    const auto error = importError(*store);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, u"EmojiLibrary"_s);
    EXPECT_EQ(error->code, 1);
    EXPECT_EQ(error->localizedDescription, invalidMessage(u"too big.gif"_s));
    EXPECT_EQ(store->state().gifs.size(), 1);
    EXPECT_EQ(mediaFiles().size(), 1);
}

TEST_F(LibraryStoreGIFsTest, DataThatIsNotAGIFImageIsRefused)
{
    const std::pair<QString, QByteArray> cases[] = {
        {u"picture.gif"_s, makePNG()}, // a PNG under a GIF name
        {u"broken.gif"_s, QByteArray("GIF89a") + QByteArray(40, '\xff')},
        {u"old.gif"_s, makeGIF(35, "GIF88a")},
        {u"empty.gif"_s, QByteArray()},
    };
    for (const auto& [name, bytes] : cases) {
        auto store = makeStore();
        desktop.openPanel().enqueueChoice({writeFile(name, bytes)});
        const auto error = importError(*store);
        ASSERT_TRUE(error) << name.toStdString();
        EXPECT_EQ(error->localizedDescription, invalidMessage(name));
        EXPECT_TRUE(store->state().gifs.isEmpty());
    }
    EXPECT_TRUE(mediaFiles().isEmpty());
    // The GIF87a form is fine.
    auto store = makeStore();
    desktop.openPanel().enqueueChoice({writeFile(u"classic.gif"_s, makeGIF(35, "GIF87a"))});
    EXPECT_EQ(store->importGIFs(), 1);
}

TEST_F(LibraryStoreGIFsTest, ImportStopsAtTheFirstInvalidFileAndKeepsTheOnesBefore)
{
    auto store = makeStore();
    QSignalSpy events(store.get(), &LibraryStore::keywordsDidChange);
    desktop.openPanel().enqueueChoice({writeFile(u"first.gif"_s, makeGIF()), writeFile(u"second.gif"_s, makePNG()),
                                       writeFile(u"third.gif"_s, makeGIF(64))});
    const auto error = importError(*store);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription, invalidMessage(u"second.gif"_s));
    ASSERT_EQ(store->state().gifs.size(), 1);
    EXPECT_EQ(store->state().gifs.first().title, u"first"_s);
    EXPECT_EQ(mediaFiles(), QStringList{store->state().gifs.first().fileName});
    EXPECT_EQ(LibraryStore(defaults).state().gifs, store->state().gifs); // saved
    EXPECT_EQ(events.count(), 0);
}

TEST_F(LibraryStoreGIFsTest, FileThatCannotBeReadStopsTheImportWithAFileError)
{
    auto store = makeStore();
    desktop.openPanel().enqueueChoice({writeFile(u"ok.gif"_s, makeGIF()), temp.file(u"chosen/missing.gif"_s)});
    const auto error = importError(*store);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, LibraryError::fileDomain);
    EXPECT_EQ(store->state().gifs.size(), 1);
}

TEST_F(LibraryStoreGIFsTest, MediaFolderThatCannotBeCreatedImportsNothing)
{
    writeFile(u"blocker"_s, "a file where a folder should be");
    auto store = makeStore(temp.file(u"chosen/blocker/Media"_s));
    desktop.openPanel().enqueueChoice({writeFile(u"ok.gif"_s, makeGIF())});
    const auto error = importError(*store);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, LibraryError::fileDomain);
    EXPECT_TRUE(store->state().gifs.isEmpty());
    EXPECT_FALSE(defaults.contains(LibraryStore::stateKey));
}

TEST_F(LibraryStoreGIFsTest, SameFileTwiceGivesTwoGIFsAndTitlesKeepInnerDots)
{
    auto store = makeStore();
    const QString path = writeFile(u"cat.v2.gif"_s, makeGIF());
    ASSERT_TRUE(QFile::link(path, temp.file(u"chosen/linked.gif"_s)));
    desktop.openPanel().enqueueChoice({path, path, temp.file(u"chosen/linked.gif"_s)});
    EXPECT_EQ(store->importGIFs(), 3);
    const QList<LocalGIF> gifs = store->state().gifs;
    ASSERT_EQ(gifs.size(), 3);
    EXPECT_EQ(gifs[0].title, u"cat.v2"_s);
    EXPECT_EQ(gifs[1].title, u"cat.v2"_s);
    EXPECT_EQ(gifs[2].title, u"linked"_s);
    EXPECT_NE(gifs[0].id, gifs[1].id);
    EXPECT_NE(gifs[0].fileName, gifs[1].fileName);
    EXPECT_EQ(mediaFiles().size(), 3);
}

TEST_F(LibraryStoreGIFsTest, ImportedFilesAndTheirFolderAreTheUsersAlone)
{
    const mode_t previous = ::umask(0022); // the usual mask would leave the files readable by all
    auto store = makeStore();
    desktop.openPanel().enqueueChoice({writeFile(u"a.gif"_s, makeGIF())});
    EXPECT_EQ(store->importGIFs(), 1);
    ::umask(previous);

    auto modeOf = [](const QString& path) {
        struct stat info { };
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
    };
    EXPECT_EQ(modeOf(media()), 0700);
    ASSERT_EQ(mediaFiles().size(), 1);
    EXPECT_EQ(modeOf(media() + u'/' + mediaFiles().constFirst()), 0600);
}

// --- Copying ---------------------------------------------------------------------------

TEST_F(LibraryStoreGIFsTest, CopyPutsDataFileURLAndTIFFWhenAvailableAndCountsCopies)
{
    auto store = makeStore();
    const QByteArray bytes = makeGIF(80);
    desktop.openPanel().enqueueChoice({writeFile(u"wave.gif"_s, bytes)});
    ASSERT_EQ(store->importGIFs(), 1);
    const LocalGIF gif = store->state().gifs.first();
    store->rememberRecent(u"other"_s);

    EXPECT_TRUE(store->copyGIF(gif));
    const QList<PasteboardItem> items = desktop.pasteboard().contents();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].data(PasteboardType::GIF), bytes);
    const QString location = media() + u'/' + gif.fileName;
    EXPECT_EQ(items[0].data(PasteboardType::FileURL),
              QUrl::fromLocalFile(location).toString(QUrl::FullyEncoded).toUtf8());
    EXPECT_TRUE(QString::fromUtf8(*items[0].data(PasteboardType::FileURL)).startsWith(u"file:///"_s));
    // This Qt may have no TIFF writer; then the item goes without that type.
    if (QImageWriter::supportedImageFormats().contains("tiff")) {
        ASSERT_TRUE(items[0].hasType(PasteboardType::TIFF));
        EXPECT_EQ(QImage::fromData(*items[0].data(PasteboardType::TIFF)).size(), QSize(1, 1));
    } else {
        EXPECT_FALSE(items[0].hasType(PasteboardType::TIFF));
    }

    clock.advance(5);
    EXPECT_TRUE(store->copyGIF(gif));
    const ItemUsage usage = store->usage(gif.id);
    EXPECT_EQ(usage.copies, 2);
    EXPECT_EQ(usage.insertions, 0);
    EXPECT_EQ(usage.lastUsed, clock.wallSeconds() - referenceDateUnixSeconds);
    EXPECT_EQ(store->recentIDs(), QStringList{u"other"_s});
}

TEST_F(LibraryStoreGIFsTest, CopyFailsWithoutRecordingWhenTheFileOrPasteboardFails)
{
    auto store = makeStore();
    desktop.openPanel().enqueueChoice({writeFile(u"a.gif"_s, makeGIF()), writeFile(u"b.gif"_s, makeGIF())});
    ASSERT_EQ(store->importGIFs(), 2);
    const LocalGIF removed = store->state().gifs[0];
    const LocalGIF kept = store->state().gifs[1];
    ASSERT_TRUE(QFile::remove(media() + u'/' + removed.fileName));
    const int pasteboardWrites = desktop.pasteboard().writeCount();

    EXPECT_FALSE(store->copyGIF(removed));
    EXPECT_EQ(store->usage(removed.id), ItemUsage{});
    EXPECT_EQ(desktop.pasteboard().writeCount(), pasteboardWrites);

    desktop.pasteboard().setWritesFail(true);
    EXPECT_FALSE(store->copyGIF(kept));
    EXPECT_EQ(store->usage(kept.id), ItemUsage{});
}

// A stored document must not be able to point the store at files outside its media folder.
TEST_F(LibraryStoreGIFsTest, OnlyFileNamesOfTheStoresOwnFormAreUsed)
{
    QDir().mkpath(media());
    const QString uuid = Uuid::make();
    QFile outside(temp.file(u"support/gif-"_s + uuid + u".gif"_s));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write(makeGIF());
    outside.close();
    QFile inside(media() + u"/gif-"_s + uuid.toLower() + u".gif"_s);
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.write(makeGIF());
    inside.close();

    auto store = makeStore();
    for (const QString& name : {u"../gif-"_s + uuid + u".gif"_s, outside.fileName(), u"gif-x.gif"_s,
                                u"gif-"_s + uuid + u".gif/"_s, u"gif-"_s + uuid + u".png"_s, u""_s}) {
        EXPECT_FALSE(LibraryStore::isValidGIFFileName(name)) << name.toStdString();
        const LocalGIF gif{u"gif-"_s + uuid, u"t"_s, name};
        EXPECT_EQ(store->fileLocation(gif), std::nullopt);
        EXPECT_FALSE(store->copyGIF(gif)) << name.toStdString();
    }
    EXPECT_EQ(store->usage(u"gif-"_s + uuid), ItemUsage{});
    EXPECT_TRUE(store->copyGIF(LocalGIF{u"gif-1"_s, u"t"_s, u"gif-"_s + uuid.toLower() + u".gif"_s}));
}

} // namespace
