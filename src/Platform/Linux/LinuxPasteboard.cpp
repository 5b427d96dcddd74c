#include "Platform/Linux/LinuxPasteboard.h"

#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Platform/Linux/LinuxWineProcess.h"
#include "Platform/Linux/X11/SelectionCapture.h"
#include "Platform/Linux/X11/SelectionOwner.h"
#include "Platform/Linux/X11/XConnection.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QtGui/qguiapplication_platform.h>
#include <QMimeData>
#include <QPointer>
#include <QSocketNotifier>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <algorithm>
#include <atomic>
#include <limits>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

const Log& log()
{
    static const Log instance(u"pasteboard"_s);
    return instance;
}

const QString uriList = u"text/uri-list"_s;
const QString plainText = u"text/plain"_s;

// How long another application may take to hand over one format.
constexpr double conversionTimeout = 1.5;

// One item as laid out over the selection's formats.
struct ItemLayout {
    QList<std::pair<QString, QString>> types; // (pasteboard type, MIME format or X target)
    QByteArray uri;                           // the item's file URL, when it has one
};

bool isProtocolTarget(const QString& format)
{
    return format == u"TARGETS"_s || format == u"MULTIPLE"_s || format == u"TIMESTAMP"_s || format == u"SAVE_TARGETS"_s
        || format == u"DELETE"_s || format == u"INSERT_SELECTION"_s || format == u"INSERT_PROPERTY"_s
        || format == u"application/x-qt-image"_s;
}

// Text targets, best first: one of them stands for the plain text.
const QStringList textTargets{u"UTF8_STRING"_s, u"text/plain;charset=utf-8"_s, plainText, u"STRING"_s};

bool isTextAlias(const QString& target)
{
    const QString lower = target.toLower();
    return lower == plainText || lower.startsWith(u"text/plain;"_s) || target == u"UTF8_STRING"_s
        || target == u"STRING"_s || target == u"TEXT"_s || target == u"COMPOUND_TEXT"_s;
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

// The items a list of formats makes: one, or one per file URL of a URI list
// (the first item also holding every other format).
QList<ItemLayout> layoutOf(const QStringList& formats, const std::function<QList<QByteArray>()>& readUris)
{
    QList<ItemLayout> items;
    ItemLayout first;
    QList<QByteArray> uris;
    auto has = [&](const QString& type) {
        for (const auto& entry : first.types) {
            if (entry.first == type)
                return true;
        }
        return false;
    };
    for (const QString& format : formats) {
        const auto type = LinuxPasteboard::typeForMime(format);
        if (!type || has(*type))
            continue;
        QString source = format;
        if (*type == PasteboardType::String) {
            // The best text target on offer, wherever it stands in the list.
            source.clear();
            for (const QString& candidate : textTargets) {
                if (formats.contains(candidate)) {
                    source = candidate;
                    break;
                }
            }
            if (source.isEmpty())
                continue;
        }
        if (*type == PasteboardType::FileURL) {
            uris = readUris();
            if (uris.isEmpty())
                continue;
            first.uri = uris.first();
        }
        first.types.append({*type, source});
    }
    if (first.types.isEmpty())
        return items;
    items.append(first);
    for (qsizetype i = 1; i < uris.size(); ++i) {
        ItemLayout more;
        more.types.append({PasteboardType::FileURL, uriList});
        more.uri = uris[i];
        items.append(more);
    }
    return items;
}

// The X targets a written format is offered under: plain text under every
// text target (STRING only when Latin-1 can hold it), others under their MIME name.
QList<SelectionOwner::Format> targetsFor(const QString& mime, const QByteArray& bytes)
{
    if (mime != plainText)
        return {{mime.toUtf8(), bytes}};
    QList<SelectionOwner::Format> formats{
        {"UTF8_STRING", bytes}, {"text/plain;charset=utf-8", bytes}, {"text/plain", bytes}};
    const QString text = QString::fromUtf8(bytes);
    bool latin1 = true;
    for (const QChar c : text)
        latin1 = latin1 && c.unicode() < 0x100;
    if (latin1)
        formats.append({"STRING", text.toLatin1()});
    return formats;
}

// The formats a picture is offered in besides its own, made from it when first asked for (an alias
// of its own format at once).
QList<SelectionOwner::Format> madeFormats(const QStringList& madeFromPicture,
                                          const QList<std::pair<QString, QByteArray>>& formats,
                                          QHash<QByteArray, SelectionOwner::Make>* makers)
{
    QList<SelectionOwner::Format> made;
    if (madeFromPicture.size() < 2)
        return made;
    const QString source = madeFromPicture.first();
    const auto sourceType = LinuxPasteboard::typeForMime(source);
    QByteArray picture;
    bool found = false;
    for (const auto& [format, bytes] : formats) {
        if (sourceType && format == LinuxPasteboard::mimeForType(*sourceType)) {
            picture = bytes;
            found = true;
        }
    }
    if (!found)
        return made;
    for (qsizetype i = 1; i < madeFromPicture.size(); ++i) {
        const QString target = madeFromPicture[i];
        bool present = false;
        for (const auto& entry : formats)
            present = present || entry.first == target;
        if (present)
            continue;
        if (PictureFormats::groupOf(target) == PictureFormats::groupOf(source)) {
            made.append({target.toUtf8(), picture});
        } else {
            made.append({target.toUtf8(), QByteArray()});
            makers->insert(target.toUtf8(),
                           [picture, source, target] { return PictureFormats::make(picture, source, target); });
        }
    }
    return made;
}

// What of another owner's targets a capture reads: the best text target, one target per pasteboard
// type, no protocol target; the pictures grouped.
SelectionCapture::Plan planFor(const QStringList& targets)
{
    QString text;
    for (const QString& candidate : textTargets) {
        if (targets.contains(candidate)) {
            text = candidate;
            break;
        }
    }
    QStringList wanted;
    QStringList types;
    for (const QString& target : targets) {
        const auto type = LinuxPasteboard::typeForMime(target);
        if (!type || (*type == PasteboardType::String && target != text) || types.contains(*type))
            continue;
        types.append(*type);
        wanted.append(target);
    }
    return SelectionCapture::plan(wanted);
}

// The items a capture read, laid out as the pasteboard lists them; nothing unless it was captured whole.
std::optional<QList<PasteboardItem>> itemsOf(const SelectionCapture::Result& result)
{
    if (result.status != SelectionCapture::Outcome::Captured)
        return std::nullopt;
    QStringList formats;
    QHash<QString, QByteArray> bytes;
    for (const auto& [target, data] : result.targets) {
        formats.append(target);
        bytes.insert(target, data);
    }
    const QList<ItemLayout> layout = layoutOf(formats, [&bytes] { return urisOf(bytes.value(uriList)); });
    QList<PasteboardItem> items;
    for (const ItemLayout& entry : layout) {
        PasteboardItem item;
        for (const auto& [type, source] : entry.types) {
            if (type == PasteboardType::FileURL)
                item.setData(type, entry.uri);
            else if (type == PasteboardType::String && source == u"STRING"_s)
                item.setData(type, QString::fromLatin1(bytes.value(source)).toUtf8());
            else
                item.setData(type, bytes.value(source));
        }
        items.append(item);
    }
    if (!result.picture.isEmpty() && !result.madeFromPicture.isEmpty() && !items.isEmpty()) {
        const QStringList lines = QStringList{result.picture} + result.madeFromPicture;
        items.first().setData(LinuxPasteboard::madeFromPictureType(), lines.join(u'\n').toUtf8());
    }
    return items;
}

void logCapture(const SelectionCapture::Result& result, bool background)
{
    const auto status = [&] {
        switch (result.status) {
        case SelectionCapture::Outcome::Captured: return u"captured"_s;
        case SelectionCapture::Outcome::Failed: return u"failed"_s;
        case SelectionCapture::Outcome::OverBudget: return u"over-limit"_s;
        }
        return QString();
    };
    if (result.status == SelectionCapture::Outcome::Captured && result.madeFromPicture.isEmpty())
        return;
    log().write(u"capture"_s,
                {{u"status"_s, status()},
                 {u"background"_s, background ? u"1"_s : u"0"_s},
                 {u"targets_read"_s, QString::number(result.targets.size())},
                 {u"made_from_picture"_s, QString::number(result.madeFromPicture.size())}});
}

} // namespace

struct LinuxPasteboard::Impl {
    QByteArray selection = "CLIPBOARD"; // the X selection this pasteboard is
    QClipboard::Mode mode = QClipboard::Clipboard;
    QPointer<QClipboard> clipboard;
    QByteArray displayName;
    std::unique_ptr<LinuxPasteboard> primary; // made on first use
    QList<PasteboardItem> lastWritten;        // what our selection owner serves, as it was written
    // The background capture: its thread, and the object its answer is posted to.
    std::thread worker;
    std::atomic<bool> capturing{false};
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    std::unique_ptr<XConnection> x;
    // Serves what the program writes, off the main thread.
    std::unique_ptr<SelectionOwner> selectionOwner;
    int fixesEventBase = -1;
    XConnection::Window requestor = 0; // receives the conversions of other owners' data
    std::unique_ptr<QSocketNotifier> notifier;
    QMetaObject::Connection changedConnection;
    mutable int64_t count = 1;
    int64_t servedWrite = -1; // the change count our selection owner's current write left

    // The layout of another owner's formats, valid while the count stays.
    int64_t layoutCount = -1;
    QList<ItemLayout> layout;
    int64_t unresponsiveAtCount = -1; // the owner at that count did not answer in time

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

    // Us: Qt's clipboard (another part of the program copied); Served: the
    // program's own selection owner.
    enum class Owner { Nobody, Us, Served, Another };

    // Who owns the clipboard on the server (Qt learns of a new owner only
    // when its loop runs, so it is not asked): our selection owner, Qt's own
    // connection, or another client.
    Owner owner()
    {
        if (!x || x->isBroken() || !qtResourceMask)
            return clipboard
                    && (mode == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection())
                ? Owner::Us
                : Owner::Another;
        const XConnection::Window window = XGetSelectionOwner(x->display(), x->atom(selection.constData()));
        if (!window)
            return Owner::Nobody;
        if (selectionOwner && window == selectionOwner->window())
            return Owner::Served;
        return (window & ~qtResourceMask) == qtResourceBase ? Owner::Us : Owner::Another;
    }

    // The bytes our selection owner offers for a target.
    std::optional<QByteArray> served(const QString& target) const
    {
        if (!selectionOwner)
            return std::nullopt;
        const QByteArray name = target.toUtf8();
        for (const auto& format : selectionOwner->formats()) {
            if (format.target == name)
                return format.data;
        }
        return std::nullopt;
    }

    // The resource range of Qt's X connection: the windows its clipboard owns with.
    unsigned long qtResourceBase = 0;
    unsigned long qtResourceMask = 0;

    // Another owner's data for one target, through our own connection: never
    // through Qt, whose view of other owners may be stale. Nothing when the
    // owner refuses or does not answer in time.
    std::optional<QByteArray> convert(const QString& target)
    {
        if (!x || x->isBroken() || unresponsiveAtCount == count)
            return std::nullopt;
        Display* dpy = x->display();
        const Atom property = x->atom("PICTOKEY_CLIPBOARD");
        XDeleteProperty(dpy, requestor, property);
        XConvertSelection(dpy, x->atom(selection.constData()), x->atom(target.toUtf8().constData()), property,
                          requestor, CurrentTime);
        XFlush(dpy);
        XEvent event{};
        if (!waitFor([&] { return XCheckTypedWindowEvent(dpy, requestor, SelectionNotify, &event); })) {
            unresponsiveAtCount = count;
            log().write(u"conversion-timed-out"_s);
            return std::nullopt;
        }
        if (event.xselection.property == None)
            return std::nullopt;
        Atom type = None;
        auto bytes = readProperty(property, &type);
        if (!bytes)
            return std::nullopt;
        if (type != x->atom("INCR"))
            return bytes;
        // Large data comes in pieces: each one a new value of the property.
        QByteArray whole;
        for (;;) {
            auto piece = std::optional<QByteArray>();
            const bool arrived = waitFor([&] {
                XEvent notify;
                while (XCheckTypedWindowEvent(dpy, requestor, PropertyNotify, &notify)) {
                    if (notify.xproperty.atom == property && notify.xproperty.state == PropertyNewValue) {
                        // The notice of the INCR announcement itself (already read and
                        // deleted) finds no property: not a piece.
                        piece = readProperty(property, &type);
                        if (piece && type == None)
                            continue;
                        return true;
                    }
                }
                return false;
            });
            if (!arrived || !piece) {
                unresponsiveAtCount = count;
                return std::nullopt;
            }
            if (piece->isEmpty())
                return whole;
            whole += *piece;
        }
    }

    // Reads and deletes the property (deleting asks an INCR owner for more).
    std::optional<QByteArray> readProperty(Atom property, Atom* type)
    {
        Display* dpy = x->display();
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, requestor, property, 0, 0x1fffffff, True, AnyPropertyType, type, &format, &count,
                               &remaining, &data)
            != Success)
            return std::nullopt;
        return takePropertyItems(dpy, data, format, count);
    }

    bool waitFor(const std::function<bool()>& arrived, double timeout = conversionTimeout)
    {
        const double deadline = Clock::system().uptime() + timeout;
        for (;;) {
            if (arrived())
                return true;
            const double left = deadline - Clock::system().uptime();
            if (left <= 0 || x->isBroken())
                return false;
            pollfd fd{x->fd(), POLLIN, 0};
            ::poll(&fd, 1, std::max(1, int(left * 1000)));
            XPending(x->display()); // reads what came
        }
    }

    // The items of the clipboard now; nothing when another owner's target list
    // cannot be had.
    std::optional<QList<ItemLayout>> currentLayout(int64_t* atCount)
    {
        const int64_t now = currentCount();
        if (atCount)
            *atCount = now;
        switch (owner()) {
        case Owner::Nobody: return QList<ItemLayout>();
        case Owner::Us: {
            const QMimeData* mime = clipboard ? clipboard->mimeData(mode) : nullptr;
            if (!mime)
                return QList<ItemLayout>();
            return layoutOf(mime->formats(), [mime] { return urisOf(mime->data(uriList)); });
        }
        case Owner::Served: {
            QStringList formats;
            for (const auto& format : selectionOwner->formats())
                formats.append(QString::fromUtf8(format.target));
            return layoutOf(formats, [this] { return urisOf(served(uriList).value_or(QByteArray())); });
        }
        case Owner::Another: break;
        }
        if (layoutCount == now)
            return layout;
        const auto targets = convert(u"TARGETS"_s);
        if (!targets)
            return std::nullopt;
        QStringList formats;
        for (const QByteArray& name : targets->split('\n')) {
            if (!name.isEmpty())
                formats.append(QString::fromUtf8(name));
        }
        layout = layoutOf(formats, [this] { return urisOf(convert(uriList).value_or(QByteArray())); });
        layoutCount = now;
        return layout;
    }
};

LinuxPasteboard::LinuxPasteboard(QClipboard* clipboard, const QByteArray& displayName, const QByteArray& selection)
    : d_(std::make_unique<Impl>())
{
    d_->selection = selection;
    d_->mode = selection == "PRIMARY" ? QClipboard::Selection : QClipboard::Clipboard;
    d_->displayName = displayName;
    d_->clipboard = clipboard ? clipboard : QGuiApplication::clipboard();
    const bool onX11 = QGuiApplication::platformName() == u"xcb"_s;
    if (onX11)
        d_->x = XConnection::open(displayName);
    int errorBase = 0;
    if (d_->x && XFixesQueryExtension(d_->x->display(), &d_->fixesEventBase, &errorBase)) {
        Display* dpy = d_->x->display();
        XFixesSelectSelectionInput(dpy, d_->x->rootWindow(), d_->x->atom(selection.constData()),
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                       | XFixesSelectionClientCloseNotifyMask);
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        d_->requestor = XCreateWindow(dpy, d_->x->rootWindow(), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                      CWEventMask, &attributes);
        XSync(dpy, False);
        if (auto* native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
            if (xcb_connection_t* qt = native->connection()) {
                d_->qtResourceBase = xcb_get_setup(qt)->resource_id_base;
                d_->qtResourceMask = xcb_get_setup(qt)->resource_id_mask;
            }
        }
        d_->notifier = std::make_unique<QSocketNotifier>(d_->x->fd(), QSocketNotifier::Read);
        Impl* impl = d_.get();
        QObject::connect(d_->notifier.get(), &QSocketNotifier::activated, d_->notifier.get(),
                         [impl] { impl->drain(); });
        QString why;
        d_->selectionOwner = SelectionOwner::start(displayName, d_->selection, &why);
        if (!d_->selectionOwner)
            log().write(u"selection-owner-unavailable"_s);
    } else {
        d_->x.reset();
        if (d_->clipboard) {
            Impl* impl = d_.get();
            d_->changedConnection =
                QObject::connect(d_->clipboard, &QClipboard::changed, [impl](QClipboard::Mode mode) {
                    if (mode == impl->mode)
                        ++impl->count;
                });
        }
        log().write(u"owner-watch-unavailable"_s, {{u"platform"_s, QGuiApplication::platformName()}});
    }
}

bool LinuxPasteboard::wasReadBy(int32_t pid, int64_t changeCount)
{
    if (!d_->selectionOwner || pid <= 0 || changeCount != d_->servedWrite || d_->currentCount() != changeCount)
        return false;
    if (d_->selectionOwner->wasReadBy(pid))
        return true;
    // A Windows program under Wine reads through its prefix's desktop process.
    const QSet<int32_t> readers = d_->selectionOwner->readers();
    return std::any_of(readers.begin(), readers.end(),
                       [pid](int32_t reader) { return LinuxWineProcess::sharePrefix(pid, reader); });
}

LinuxPasteboard::~LinuxPasteboard()
{
    // Its answer, posted to the context, goes with it.
    if (d_->worker.joinable())
        d_->worker.join();
    d_->context.reset();
    QObject::disconnect(d_->changedConnection);
    d_->notifier.reset();
}

QString LinuxPasteboard::name() const
{
    return d_->selection == "CLIPBOARD" ? u"Apple CFPasteboard general"_s : QString::fromLatin1(d_->selection);
}

QString LinuxPasteboard::madeFromPictureType()
{
    return u"application/x-pictokey-made-from-picture"_s;
}

std::optional<QList<PasteboardItem>> LinuxPasteboard::readAllItems(std::optional<qsizetype> byteLimit)
{
    const Impl::Owner owner = d_->owner();
    const int64_t count = d_->currentCount();
    if (owner == Impl::Owner::Served && d_->servedWrite == count) {
        qsizetype total = 0;
        for (const PasteboardItem& item : d_->lastWritten)
            total += item.byteCount();
        if (byteLimit && total > *byteLimit)
            return std::nullopt;
        return d_->lastWritten;
    }
    if (owner != Impl::Owner::Another || !d_->x || d_->x->isBroken() || !d_->requestor)
        return Pasteboard::readAllItems(byteLimit);
    // A window of its own: what an owner sends late for an earlier read (a transfer stopped at the
    // limit) never reaches this one.
    Display* dpy = d_->x->display();
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    const Window requestor = XCreateWindow(dpy, d_->x->rootWindow(), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                           CWEventMask, &attributes);
    const auto result =
        SelectionCapture::read(*d_->x, requestor, d_->selection, planFor,
                               byteLimit.value_or(std::numeric_limits<qsizetype>::max()), captureTimeLimit);
    if (!d_->x->isBroken())
        XDestroyWindow(dpy, requestor);
    logCapture(result, false);
    if (d_->currentCount() != count)
        return std::nullopt; // another copy landed meanwhile
    return itemsOf(result);
}

void LinuxPasteboard::readAllItemsInBackground(std::optional<qsizetype> byteLimit, ItemsHandler done)
{
    if (d_->owner() != Impl::Owner::Another || !d_->x || d_->x->isBroken()) {
        done(readAllItems(byteLimit));
        return;
    }
    if (d_->capturing.exchange(true)) {
        done(std::nullopt); // one at a time
        return;
    }
    if (d_->worker.joinable())
        d_->worker.join(); // the last one has answered already
    const int64_t count = d_->currentCount();
    Impl* impl = d_.get();
    QObject* context = d_->context.get();
    const qsizetype budget = byteLimit.value_or(std::numeric_limits<qsizetype>::max());
    d_->worker = std::thread([impl, context, count, budget, displayName = d_->displayName, selection = d_->selection,
                              done = std::move(done)]() mutable {
        SelectionCapture::Result result;
        if (auto x = XConnection::open(displayName)) {
            Display* dpy = x->display();
            XSetWindowAttributes attributes{};
            attributes.event_mask = PropertyChangeMask;
            const Window requestor = XCreateWindow(dpy, x->rootWindow(), -10, -10, 1, 1, 0, 0, InputOnly,
                                                   CopyFromParent, CWEventMask, &attributes);
            XSync(dpy, False);
            result = SelectionCapture::read(*x, requestor, selection, planFor, budget, captureTimeLimit);
            if (!x->isBroken()) {
                XDestroyWindow(dpy, requestor);
                XFlush(dpy);
            }
        }
        QMetaObject::invokeMethod(
            context,
            [impl, count, result = std::move(result), done = std::move(done)] {
                impl->capturing = false;
                logCapture(result, true);
                if (impl->currentCount() != count)
                    return done(std::nullopt); // another copy landed meanwhile
                done(itemsOf(result));
            },
            Qt::QueuedConnection);
    });
}

Pasteboard* LinuxPasteboard::selectionBoard()
{
    if (d_->selection != "CLIPBOARD")
        return nullptr;
    if (!d_->primary)
        d_->primary = std::make_unique<LinuxPasteboard>(d_->clipboard.data(), d_->displayName, "PRIMARY");
    return d_->primary.get();
}

bool LinuxPasteboard::watchesSelectionOwner() const
{
    return d_->x != nullptr;
}

int64_t LinuxPasteboard::changeCount() const
{
    return d_->currentCount();
}

std::optional<QString> LinuxPasteboard::typeForMime(const QString& mime)
{
    if (isProtocolTarget(mime))
        return std::nullopt;
    if (isTextAlias(mime))
        return PasteboardType::String;
    const QString lower = mime.toLower();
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
    if (lower == uriList)
        return PasteboardType::FileURL;
    return mime;
}

QString LinuxPasteboard::mimeForType(const QString& type)
{
    if (type == PasteboardType::String)
        return plainText;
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
        return uriList;
    return type;
}

std::optional<QList<QStringList>> LinuxPasteboard::itemTypes()
{
    const auto layout = d_->currentLayout(nullptr);
    if (!layout)
        return std::nullopt;
    QList<QStringList> result;
    for (const auto& item : *layout) {
        QStringList types;
        for (const auto& entry : item.types)
            types.append(entry.first);
        result.append(types);
    }
    return result;
}

std::optional<QByteArray> LinuxPasteboard::data(int itemIndex, const QString& type)
{
    int64_t atCount = 0;
    const auto layout = d_->currentLayout(&atCount);
    if (!layout || itemIndex < 0 || itemIndex >= layout->size())
        return std::nullopt;
    const ItemLayout& item = layout->at(itemIndex);
    QString source;
    for (const auto& [itemType, format] : item.types) {
        if (itemType == type)
            source = format;
    }
    if (source.isEmpty())
        return std::nullopt;
    if (type == PasteboardType::FileURL)
        return item.uri;

    std::optional<QByteArray> bytes;
    const Impl::Owner owner = d_->owner();
    if (owner == Impl::Owner::Served) {
        bytes = d_->served(source);
        if (bytes && type == PasteboardType::String && source == u"STRING"_s)
            return QString::fromLatin1(*bytes).toUtf8();
        return bytes;
    }
    if (owner == Impl::Owner::Us) {
        const QMimeData* mime = d_->clipboard ? d_->clipboard->mimeData(d_->mode) : nullptr;
        if (!mime)
            return std::nullopt;
        if (type == PasteboardType::String)
            return mime->text().toUtf8();
        if (!mime->hasFormat(source))
            return std::nullopt;
        return mime->data(source);
    }
    bytes = d_->convert(source);
    // Another copy landed meanwhile: its data is not this item's.
    if (d_->currentCount() != atCount)
        return std::nullopt;
    if (bytes && type == PasteboardType::String && source == u"STRING"_s)
        return QString::fromLatin1(*bytes).toUtf8();
    return bytes;
}

bool LinuxPasteboard::handToClipboardManager(double seconds)
{
    if (!d_->x || d_->x->isBroken() || d_->owner() != Impl::Owner::Served)
        return false;
    Display* dpy = d_->x->display();
    const Atom manager = d_->x->atom("CLIPBOARD_MANAGER");
    if (XGetSelectionOwner(dpy, manager) == None)
        return false;
    // The manager asks our selection owner (served from its own thread) for every target, then
    // answers this request: with the property when it has taken the content, None otherwise.
    const Atom property = d_->x->atom("PICTOKEY_SAVE_TARGETS");
    XDeleteProperty(dpy, d_->requestor, property);
    XConvertSelection(dpy, manager, d_->x->atom("SAVE_TARGETS"), property, d_->requestor, CurrentTime);
    XFlush(dpy);
    XEvent event{};
    const bool answered =
        d_->waitFor([&] { return XCheckTypedWindowEvent(dpy, d_->requestor, SelectionNotify, &event); }, seconds);
    const bool taken = answered && event.xselection.property != None;
    log().write(u"clipboard-manager"_s,
                {{u"taken"_s, taken ? u"1"_s : u"0"_s}, {u"answered"_s, answered ? u"1"_s : u"0"_s}});
    return taken;
}

int64_t LinuxPasteboard::clearContents()
{
    const int64_t before = d_->currentCount();
    if (d_->selectionOwner) {
        // Stamped with a fresh server time, this empties it whoever owns it.
        if (!d_->selectionOwner->clear())
            log().write(u"clear-failed"_s);
    } else if (d_->clipboard) {
        d_->clipboard->clear(d_->mode);
        // As with writes: a stale Qt time leaves another owner in place.
        const double deadline = Clock::system().uptime() + 0.5;
        while (d_->x && d_->owner() != Impl::Owner::Nobody && Clock::system().uptime() < deadline) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
            d_->clipboard->clear(d_->mode);
        }
    }
    return d_->afterOwnChange(before);
}

std::optional<int64_t> LinuxPasteboard::writeItems(const QList<PasteboardItem>& items)
{
    if (!d_->clipboard && !d_->selectionOwner)
        return std::nullopt;
    if (items.isEmpty())
        return clearContents();
    // Formats in item order; the file URLs of every item form one URI list
    // where the first of them stood.
    QList<std::pair<QString, QByteArray>> formats;
    QList<QByteArray> uris;
    qsizetype uriSlot = -1;
    QStringList madeFromPicture; // the picture's target, then the formats to make from it
    for (const auto& item : items) {
        for (const auto& [type, bytes] : item.entries()) {
            if (type == madeFromPictureType()) {
                madeFromPicture = QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts);
                continue;
            }
            if (type == PasteboardType::FileURL) {
                uris.append(bytes);
                if (uriSlot < 0) {
                    uriSlot = formats.size();
                    formats.append({uriList, {}});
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

    auto makeMime = [&formats] {
        auto* mime = new QMimeData;
        for (const auto& [format, bytes] : formats) {
            if (format == plainText)
                mime->setText(QString::fromUtf8(bytes));
            else
                mime->setData(format, bytes);
        }
        return mime;
    };
    const int64_t before = d_->currentCount();
    if (d_->selectionOwner) {
        QList<SelectionOwner::Format> offered;
        for (const auto& [format, bytes] : formats)
            offered.append(targetsFor(format, bytes));
        QHash<QByteArray, SelectionOwner::Make> makers;
        offered.append(madeFormats(madeFromPicture, formats, &makers));
        if (!d_->selectionOwner->own(offered, makers)) {
            log().write(u"write-failed"_s, {{u"formats"_s, QString::number(formats.size())}});
            d_->afterOwnChange(before);
            return std::nullopt;
        }
        d_->servedWrite = d_->afterOwnChange(before);
        d_->lastWritten = items;
        return d_->servedWrite;
    }
    d_->clipboard->setMimeData(makeMime(), d_->mode);
    // Qt stamps the ownership with the last server time it has seen; right
    // after another application's copy that time can be older than the copy,
    // and the server ignores the request. Qt learns the new time from its
    // pending events: let it read them, and try again.
    const double deadline = Clock::system().uptime() + 0.5;
    while (d_->x && d_->owner() != Impl::Owner::Us && Clock::system().uptime() < deadline) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        d_->clipboard->setMimeData(makeMime(), d_->mode);
    }
    if (d_->x && d_->owner() != Impl::Owner::Us) {
        log().write(u"write-failed"_s, {{u"formats"_s, QString::number(formats.size())}});
        d_->afterOwnChange(before);
        return std::nullopt;
    }
    return d_->afterOwnChange(before);
}

} // namespace pictokey
