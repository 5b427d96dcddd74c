#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "Data/LibraryStore.h"

#include "Foundation/Bundle.h"
#include "Foundation/Files.h"
#include "Foundation/Uuid.h"
#include "Platform/OpenPanel.h"
#include "Platform/Pasteboard.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

enum FileErrorCode { FolderNotCreated = 1, FileNotRead = 2, FileNotWritten = 3, NoOpenPanel = 4 };

bool hasGIFSignature(const QByteArray& data)
{
    return data.startsWith("GIF87a") || data.startsWith("GIF89a");
}

// The chosen file's name without its extension: "a.b.gif" keeps "a.b", ".gif" stays whole.
QString titleForFile(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot <= 0 || dot == fileName.size() - 1)
        return fileName;
    return fileName.left(dot);
}

LibraryError invalidGIF(const QString& fileName)
{
    return LibraryError(LibraryError::libraryDomain, 1, L10n::tr(u"%@ 不是有效的 GIF，或超過 30 MB。"_s, fileName));
}

std::optional<QByteArray> tiffRepresentation(const QImage& image)
{
    if (!QImageWriter::supportedImageFormats().contains("tiff"))
        return std::nullopt; // this Qt has no TIFF writer; the item goes without one
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    if (!writer.write(image))
        return std::nullopt;
    return bytes;
}

} // namespace

QString LibraryStore::mediaFolderIdentifier(const std::optional<QString>& bundleIdentifier)
{
    // The release build and the other flavours share one folder; the two test flavours each keep their own.
    QString release = Bundle::releaseBundleIdentifier();
    if (bundleIdentifier
        && (*bundleIdentifier == release + u".qa-free.library-review"_s
            || *bundleIdentifier == release + u".team-test"_s))
        return *bundleIdentifier;
    return release;
}

QString LibraryStore::mediaDirectory(const Bundle& bundle)
{
    return Files::applicationSupportFolder(mediaFolderIdentifier(bundle.infoString(u"CFBundleIdentifier"_s)))
        + u"/Media"_s;
}

QString LibraryStore::mediaDirectory()
{
    return mediaDirectory(Bundle::main());
}

bool LibraryStore::isValidGIFFileName(const QString& fileName)
{
    if (!fileName.startsWith(u"gif-"_s) || !fileName.endsWith(u".gif"_s))
        return false;
    return Uuid::isValid(fileName.mid(4, fileName.size() - 8));
}

std::optional<QString> LibraryStore::fileLocation(const LocalGIF& gif) const
{
    // A stored document names the file; only names of our own making may reach the file system.
    if (!isValidGIFFileName(gif.fileName))
        return std::nullopt;
    return mediaFolder_ + u'/' + gif.fileName;
}

int LibraryStore::importGIFs()
{
    OpenPanel* panel = openPanel();
    if (!panel)
        throw LibraryError(LibraryError::fileDomain, NoOpenPanel, L10n::tr(u"無法開啟檔案選擇視窗。"_s));

    OpenPanelRequest request;
    request.title = L10n::tr(u"加入自己的 GIF"_s);
    request.prompt = L10n::tr(u"加入"_s);
    request.allowedKinds = {OpenPanelRequest::Kind::GIF};
    request.allowsMultipleSelection = true;
    request.canChooseDirectories = false;
    const auto chosen = panel->runModal(request);
    if (!chosen)
        return 0;

    if (!Files::ensureDirectory(mediaFolder_))
        throw LibraryError(LibraryError::fileDomain, FolderNotCreated, L10n::tr(u"無法建立 GIF 資料夾。"_s));

    int imported = 0;
    for (const QString& path : *chosen) {
        const QFileInfo chosenFile(path);
        const QString fileName = chosenFile.fileName();
        // The person chose this file: follow a link to it, but read the target without following further.
        const QString target = chosenFile.isSymLink() ? chosenFile.canonicalFilePath() : path;

        // The size is known before anything is read, so a huge file is refused without loading it.
        if (const auto size = Files::regularFileSize(target); size && *size > gifByteLimit)
            throw invalidGIF(fileName);
        const Files::BoundedRead read = Files::readBounded(target, gifByteLimit);
        if (read.error == Files::ReadError::TooLarge)
            throw invalidGIF(fileName);
        if (!read.data)
            throw LibraryError(LibraryError::fileDomain, FileNotRead, L10n::tr(u"無法讀取 %@。"_s, fileName));
        const QByteArray& data = *read.data;
        if (!hasGIFSignature(data) || QImage::fromData(data).isNull())
            throw invalidGIF(fileName);

        const QString id = u"gif-"_s + Uuid::make();
        const QString storedName = id + u".gif"_s;
        // Private to the user like every other file of the library.
        if (!Files::writePrivateFile(mediaFolder_ + u'/' + storedName, data))
            throw LibraryError(LibraryError::fileDomain, FileNotWritten, L10n::tr(u"無法儲存 %@。"_s, fileName));

        {
            const Change change(*this);
            state_.gifs.append(LocalGIF{id, titleForFile(fileName), storedName});
            libraryDidChange();
        }
        ++imported;
    }
    return imported;
}

bool LibraryStore::copyGIF(const LocalGIF& gif)
{
    const auto location = fileLocation(gif);
    if (!location)
        return false;
    const Files::BoundedRead read = Files::readBounded(*location, gifByteLimit);
    if (!read.data)
        return false;
    const QImage image = QImage::fromData(*read.data);
    if (image.isNull())
        return false;

    PasteboardItem item;
    item.setData(PasteboardType::GIF, *read.data);
    item.setData(PasteboardType::FileURL,
                 QUrl::fromLocalFile(QFileInfo(*location).absoluteFilePath()).toString(QUrl::FullyEncoded).toUtf8());
    if (const auto tiff = tiffRepresentation(image))
        item.setData(PasteboardType::TIFF, *tiff);

    Pasteboard* board = pasteboard();
    if (!board)
        return false;
    board->clearContents();
    if (!board->writeItems({item}))
        return false;
    record(gif.id, false);
    return true;
}

} // namespace pictokey
