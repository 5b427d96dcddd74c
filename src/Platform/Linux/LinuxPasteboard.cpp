#include "Platform/Linux/LinuxPasteboard.h"

#include "Foundation/Log.h"
#include "Platform/Linux/XConnection.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QSocketNotifier>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

const Log& log()
{
    static const Log instance(u"pasteboard"_s);
    return instance;
}

const QString kUriList = u"text/uri-list"_s;
const QString kPlainText = u"text/plain"_s;

// One item as laid out over the selection's formats.
struct ItemLayout {
    QList<std::pair<QString, QString>> types;   // (pasteboard type, MIME format)
    QByteArray uri;                             // the item's file URL, when it has one
};

bool isProtocolTarget(const QString& format)
{
    return format == u"TARGETS"_s || format == u"MULTIPLE"_s || format == u"TIMESTAMP"_s
        || format == u"SAVE_TARGETS"_s || format == u"application/x-qt-image"_s;
}

QList<QByteArray> urisOf(const QByteArray& list)
{
    QList<QByteArray> uris;
    for (QByteArray line : list.split('\n')) {
        line = line.trimmed();
        if (!line.isEmpty() && !line.startsWith('#'))
            uris.append(line);
    }
    return uris;
}

// The items the formats make: one, or one per file URL of a URI list (the
// first item also holding every other format).
QList<ItemLayout> layoutOf(const QMimeData* mime)
{
    QList<ItemLayout> items;
    if (!mime)
        return items;
    const QStringList formats = mime->formats();
    if (formats.isEmpty())
        return items;
    ItemLayout first;
    QList<QByteArray> uris;
    for (const QString& format : formats) {
        const auto type = LinuxPasteboard::typeForMime(format);
        if (!type)
            continue;
        bool known = false;
        for (const auto& entry : first.types)
            known = known || entry.first == *type;
        if (known)
            continue;
        if (*type == PasteboardType::FileURL) {
            uris = urisOf(mime->data(format));
            if (uris.isEmpty())
                continue;
            first.uri = uris.first();
        }
        first.types.append({*type, format});
    }
    if (first.types.isEmpty())
        return items;
    items.append(first);
    for (qsizetype i = 1; i < uris.size(); ++i) {
        ItemLayout more;
        more.types.append({PasteboardType::FileURL, kUriList});
        more.uri = uris[i];
        items.append(more);
    }
    return items;
}

} // namespace

struct LinuxPasteboard::Impl {
    QPointer<QClipboard> clipboard;
    std::unique_ptr<XConnection> x;
    int fixesEventBase = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    QMetaObject::Connection changedConnection;
    mutable int64_t count = 1;

    // Reads every selection-owner notification the server has sent so far.
    void drain() const
    {
        if (!x || x->isBroken())
            return;
        Display* dpy = x->display();
        while (XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == fixesEventBase + XFixesSelectionNotify)
                ++count;
        }
    }

    int64_t currentCount() const
    {
        if (x && !x->isBroken()) {
            // A round trip: every owner change made before now has been told to us.
            XSync(x->display(), False);
            drain();
        }
        return count;
    }

    // A write of ours moves the count even where no notification came.
    int64_t afterOwnChange(int64_t before)
    {
        const int64_t now = currentCount();
        if (now == before)
            ++count;
        return count;
    }
};

LinuxPasteboard::LinuxPasteboard(QClipboard* clipboard, const QByteArray& displayName) : d(std::make_unique<Impl>())
{
    d->clipboard = clipboard ? clipboard : QGuiApplication::clipboard();
    const bool onX11 = QGuiApplication::platformName() == u"xcb"_s;
    if (onX11)
        d->x = XConnection::open(displayName);
    int errorBase = 0;
    if (d->x && XFixesQueryExtension(d->x->display(), &d->fixesEventBase, &errorBase)) {
        XFixesSelectSelectionInput(d->x->display(), d->x->rootWindow(), d->x->atom("CLIPBOARD"),
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                       | XFixesSelectionClientCloseNotifyMask);
        XSync(d->x->display(), False);
        d->notifier = std::make_unique<QSocketNotifier>(d->x->fd(), QSocketNotifier::Read);
        Impl* impl = d.get();
        QObject::connect(d->notifier.get(), &QSocketNotifier::activated, d->notifier.get(),
                         [impl] { impl->drain(); });
    } else {
        d->x.reset();
        if (d->clipboard) {
            Impl* impl = d.get();
            d->changedConnection = QObject::connect(d->clipboard, &QClipboard::changed, [impl](QClipboard::Mode mode) {
                if (mode == QClipboard::Clipboard)
                    ++impl->count;
            });
        }
        log().write(u"owner-watch-unavailable"_s, {{u"platform"_s, QGuiApplication::platformName()}});
    }
}

LinuxPasteboard::~LinuxPasteboard()
{
    QObject::disconnect(d->changedConnection);
    d->notifier.reset();
}

QString LinuxPasteboard::name() const
{
    return u"Apple CFPasteboard general"_s;
}

bool LinuxPasteboard::watchesSelectionOwner() const
{
    return d->x != nullptr;
}

int64_t LinuxPasteboard::changeCount() const
{
    return d->currentCount();
}

std::optional<QString> LinuxPasteboard::typeForMime(const QString& mime)
{
    if (isProtocolTarget(mime))
        return std::nullopt;
    const QString lower = mime.toLower();
    if (lower == kPlainText || lower.startsWith(u"text/plain;"_s) || mime == u"UTF8_STRING"_s
        || mime == u"STRING"_s || mime == u"TEXT"_s)
        return PasteboardType::String;
    if (lower == u"text/html"_s)
        return PasteboardType::HTML;
    if (lower == u"image/png"_s)
        return PasteboardType::PNG;
    if (lower == u"image/gif"_s)
        return PasteboardType::GIF;
    if (lower == u"image/tiff"_s)
        return PasteboardType::TIFF;
    if (lower == u"text/rtf"_s || lower == u"application/rtf"_s)
        return PasteboardType::RTF;
    if (lower == kUriList)
        return PasteboardType::FileURL;
    return mime;
}

QString LinuxPasteboard::mimeForType(const QString& type)
{
    if (type == PasteboardType::String)
        return kPlainText;
    if (type == PasteboardType::HTML)
        return u"text/html"_s;
    if (type == PasteboardType::PNG)
        return u"image/png"_s;
    if (type == PasteboardType::GIF)
        return u"image/gif"_s;
    if (type == PasteboardType::TIFF)
        return u"image/tiff"_s;
    if (type == PasteboardType::RTF)
        return u"text/rtf"_s;
    if (type == PasteboardType::FileURL)
        return kUriList;
    return type;
}

std::optional<QList<QStringList>> LinuxPasteboard::itemTypes()
{
    if (!d->clipboard)
        return std::nullopt;
    QList<QStringList> result;
    for (const auto& item : layoutOf(d->clipboard->mimeData(QClipboard::Clipboard))) {
        QStringList types;
        for (const auto& entry : item.types)
            types.append(entry.first);
        result.append(types);
    }
    return result;
}

std::optional<QByteArray> LinuxPasteboard::data(int itemIndex, const QString& type)
{
    if (!d->clipboard)
        return std::nullopt;
    const QMimeData* mime = d->clipboard->mimeData(QClipboard::Clipboard);
    const QList<ItemLayout> items = layoutOf(mime);
    if (itemIndex < 0 || itemIndex >= items.size())
        return std::nullopt;
    const ItemLayout& item = items[itemIndex];
    for (const auto& [itemType, format] : item.types) {
        if (itemType != type)
            continue;
        if (type == PasteboardType::FileURL)
            return item.uri;
        if (type == PasteboardType::String)
            return mime->text().toUtf8();
        QByteArray bytes = mime->data(format);
        // Qt answers a conversion the owner failed with nothing.
        if (bytes.isEmpty())
            return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}

int64_t LinuxPasteboard::clearContents()
{
    const int64_t before = d->currentCount();
    if (d->clipboard)
        d->clipboard->clear(QClipboard::Clipboard);
    return d->afterOwnChange(before);
}

std::optional<int64_t> LinuxPasteboard::writeItems(const QList<PasteboardItem>& items)
{
    if (!d->clipboard)
        return std::nullopt;
    if (items.isEmpty())
        return clearContents();
    // Formats in item order; the file URLs of every item form one URI list
    // where the first of them stood.
    QList<std::pair<QString, QByteArray>> formats;
    QList<QByteArray> uris;
    qsizetype uriSlot = -1;
    for (const auto& item : items) {
        for (const auto& [type, bytes] : item.entries()) {
            if (type == PasteboardType::FileURL) {
                uris.append(bytes);
                if (uriSlot < 0) {
                    uriSlot = formats.size();
                    formats.append({kUriList, {}});
                }
                continue;
            }
            const QString mime = mimeForType(type);
            bool present = false;
            for (const auto& entry : formats)
                present = present || entry.first == mime;
            if (!present)
                formats.append({mime, bytes});
        }
    }
    if (uriSlot >= 0)
        formats[uriSlot].second = uris.join("\r\n") + "\r\n";

    auto* mime = new QMimeData;
    for (const auto& [format, bytes] : formats) {
        if (format == kPlainText)
            mime->setText(QString::fromUtf8(bytes));
        else
            mime->setData(format, bytes);
    }
    const int64_t before = d->currentCount();
    d->clipboard->setMimeData(mime, QClipboard::Clipboard);
    if (d->x && !d->clipboard->ownsClipboard()) {
        log().write(u"write-failed"_s, {{u"formats"_s, QString::number(formats.size())}});
        d->afterOwnChange(before);
        return std::nullopt;
    }
    return d->afterOwnChange(before);
}

} // namespace pictokey
