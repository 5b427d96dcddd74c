// The pasteboard on the real X11 clipboard: another client's copy read in
// every format, the program's writes served to other clients, and the
// change count kept from selection-owner notifications.
#include <gtest/gtest.h>

#include "KeyboardTestSupport.h"
#include "Platform/Linux/LinuxPasteboard.h"
#include "Platform/Linux/X11/SelectionOwner.h"

#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <X11/Xatom.h>
#include <atomic>
#include <mutex>
#include <poll.h>
#include <thread>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

// Another application owning CLIPBOARD, serving its targets from a thread of
// its own over a connection of its own.
class ForeignOwner {
public:
    struct Target {
        QByteArray name;
        QByteArray bytes;
        bool refuse = false; // listed, but the conversion fails
        bool incr = false;   // sent in pieces, however small
    };

    explicit ForeignOwner(QList<Target> targets) : targets_(std::move(targets)), x_(XConnection::open())
    {
        Display* dpy = x_->display();
        window_ = XCreateSimpleWindow(dpy, x_->rootWindow(), 0, 0, 1, 1, 0, 0, 0);
        // A timestamp for the ownership: a property change tells the server time.
        XSelectInput(dpy, window_, PropertyChangeMask);
        XChangeProperty(dpy, window_, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>("owner"), 5);
        XEvent event;
        XWindowEvent(dpy, window_, PropertyChangeMask, &event);
        XSetSelectionOwner(dpy, x_->atom("CLIPBOARD"), window_, event.xproperty.time);
        owns_ = XGetSelectionOwner(dpy, x_->atom("CLIPBOARD")) == window_;
        XSync(dpy, False);
        thread_ = std::thread([this] { serve(); });
    }

    ~ForeignOwner() { close(); }

    bool owns() const { return owns_; }
    // The targets asked for, in order, and the pieces of large transfers sent so far.
    QStringList requested() const
    {
        std::lock_guard lock(mutex_);
        return requested_;
    }
    int piecesSent() const { return pieces_; }

    // The application quits: its connection (and the ownership) goes away.
    void close()
    {
        if (!x_)
            return;
        quit_ = true;
        thread_.join();
        x_.reset();
    }

private:
    void serve()
    {
        Display* dpy = x_->display();
        while (!quit_) {
            pollfd fd{x_->fd(), POLLIN, 0};
            if (XPending(dpy) == 0 && ::poll(&fd, 1, 20) <= 0)
                continue;
            while (XPending(dpy) > 0) {
                XEvent event;
                XNextEvent(dpy, &event);
                if (event.type == SelectionRequest)
                    answer(event.xselectionrequest);
                else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete)
                    nextPiece(event.xproperty);
            }
        }
    }

    void answer(const XSelectionRequestEvent& request)
    {
        Display* dpy = x_->display();
        const Atom property = request.property ? request.property : request.target;
        bool served = false;
        if (request.target == x_->atom("TARGETS")) {
            std::vector<long> atoms{long(x_->atom("TARGETS"))};
            for (const auto& t : targets_)
                atoms.push_back(long(x_->atom(t.name.constData())));
            XChangeProperty(dpy, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
            served = true;
        } else {
            for (const auto& t : targets_) {
                if (x_->atom(t.name.constData()) != request.target)
                    continue;
                {
                    std::lock_guard lock(mutex_);
                    requested_.append(QString::fromUtf8(t.name));
                }
                if (t.refuse)
                    continue;
                if (t.incr) {
                    XSelectInput(dpy, request.requestor, PropertyChangeMask);
                    const long size = long(t.bytes.size());
                    XChangeProperty(dpy, request.requestor, property, x_->atom("INCR"), 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    transfer_ = Transfer{request.requestor, property, request.target, t.bytes, 0};
                } else {
                    XChangeProperty(dpy, request.requestor, property, request.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(t.bytes.constData()), int(t.bytes.size()));
                }
                served = true;
            }
        }
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = served ? property : None;
        XSendEvent(dpy, request.requestor, False, 0, &reply);
        XFlush(dpy);
    }

    // The requestor deleted the property: the next piece (an empty one ends the transfer).
    void nextPiece(const XPropertyEvent& event)
    {
        if (!transfer_ || event.window != transfer_->requestor || event.atom != transfer_->property)
            return;
        const QByteArray piece = transfer_->bytes.mid(transfer_->offset, 64 * 1024);
        XChangeProperty(x_->display(), transfer_->requestor, transfer_->property, transfer_->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(piece.constData()), int(piece.size()));
        XFlush(x_->display());
        transfer_->offset += piece.size();
        ++pieces_;
        if (piece.isEmpty())
            transfer_.reset();
    }

    struct Transfer {
        Window requestor = 0;
        Atom property = 0;
        Atom type = 0;
        QByteArray bytes;
        qsizetype offset = 0;
    };
    std::optional<Transfer> transfer_;
    mutable std::mutex mutex_;
    QStringList requested_;
    std::atomic<int> pieces_{0};
    QList<Target> targets_;
    std::unique_ptr<XConnection> x_;
    Window window_ = 0;
    bool owns_ = false;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

// Another application pasting: converts CLIPBOARD to a target (the Qt loop
// keeps running meanwhile, so that this process can serve what it owns).
std::optional<QByteArray> convertClipboard(const char* target)
{
    auto x = XConnection::open();
    Display* dpy = x->display();
    const Window window = XCreateSimpleWindow(dpy, x->rootWindow(), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = x->atom("PICTOKEY_PASTE");
    XConvertSelection(dpy, x->atom("CLIPBOARD"), x->atom(target), property, window, CurrentTime);
    XFlush(dpy);
    XEvent event{};
    const bool answered = waitFor([&] { return XCheckTypedWindowEvent(dpy, window, SelectionNotify, &event); }, 5.0);
    if (!answered || event.xselection.property == None)
        return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(dpy, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &remaining,
                       &data);
    QByteArray bytes;
    if (data && format == 8)
        bytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(count));
    if (data && format == 32) {
        // A target list: the names, one per line.
        const long* atoms = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(dpy, Atom(atoms[i]));
            bytes += QByteArray(name) + '\n';
            XFree(name);
        }
    }
    if (data)
        XFree(data);
    return bytes;
}

const QByteArray pngBytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-not-really", 28);

class X11Clipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!onX11Desktop())
            GTEST_SKIP() << "needs the headless X11 desktop";
        board = std::make_unique<LinuxPasteboard>();
        ASSERT_TRUE(board->watchesSelectionOwner());
    }

    std::unique_ptr<LinuxPasteboard> board;
};

TEST_F(X11Clipboard, AnotherApplicationsCopyIsReadInEveryFormat)
{
    const int64_t before = board->changeCount();
    ForeignOwner owner({{"UTF8_STRING", QByteArray("héllo 😃")},
                        {"text/html", QByteArray("<b>héllo</b>")},
                        {"image/png", pngBytes},
                        {"application/x-pictokey-test", QByteArray("raw\0bytes", 9)}});
    ASSERT_TRUE(owner.owns());
    const int64_t after = board->changeCount();
    EXPECT_GT(after, before);

    const auto items = board->readAllItems();
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 1);
    const PasteboardItem& item = items->first();
    EXPECT_EQ(item.data(PasteboardType::String), QByteArray("héllo 😃"));
    EXPECT_EQ(item.data(PasteboardType::HTML), QByteArray("<b>héllo</b>"));
    EXPECT_EQ(item.data(PasteboardType::PNG), pngBytes);
    EXPECT_EQ(item.data(QStringLiteral("application/x-pictokey-test")), QByteArray("raw\0bytes", 9));
    for (const auto& type : item.types())
        EXPECT_FALSE(type == QStringLiteral("TARGETS") || type == QStringLiteral("TIMESTAMP")) << type.toStdString();
    EXPECT_EQ(board->string(), QStringLiteral("héllo 😃"));
    EXPECT_EQ(board->changeCount(), after); // reading writes nothing

    // The owner quits: its copy is gone, and that is a change too.
    owner.close();
    EXPECT_GT(board->changeCount(), after);
}

TEST_F(X11Clipboard, AFormatTheOwnerRefusesIsOneItDoesNotOffer)
{
    ForeignOwner owner({{"UTF8_STRING", QByteArray("text")}, {"image/png", pngBytes, true}});
    ASSERT_TRUE(owner.owns());
    const auto types = board->itemTypes();
    ASSERT_TRUE(types.has_value());
    ASSERT_EQ(types->size(), 1);
    EXPECT_TRUE(types->first().contains(PasteboardType::PNG));
    EXPECT_EQ(board->data(0, PasteboardType::PNG), std::nullopt);
    EXPECT_EQ(board->data(0, PasteboardType::String), QByteArray("text"));
    EXPECT_EQ(board->data(1, PasteboardType::String), std::nullopt);
    // A whole capture leaves the refused format out.
    EXPECT_EQ(board->readAllItems(), (QList<PasteboardItem>{PasteboardItem{{PasteboardType::String, "text"}}}));
}

// A picture as GTK copies one: every format it can write, three names for BMP and eight for ICO,
// whose conversion it refuses for a large picture.
QList<ForeignOwner::Target> gtkPicture(const QImage& image, bool refusePng = false)
{
    auto encoded = [&image](const char* format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    };
    QList<ForeignOwner::Target> targets{{"image/png", encoded("PNG"), refusePng}};
    const QByteArray bmp = encoded("BMP");
    for (const char* name : {"image/bmp", "image/x-bmp", "image/x-MS-bmp"})
        targets.append({name, bmp});
    for (const char* name : {"image/x-icon", "image/x-ico", "image/x-win-bitmap", "image/vnd.microsoft.icon",
                             "application/ico", "image/ico", "image/icon", "text/ico"})
        targets.append({name, {}, true});
    targets.append({"image/jpeg", encoded("JPEG")});
    targets.append({"image/tiff", encoded("TIFF")});
    targets.append({"TIMESTAMP", {}, true});
    return targets;
}

TEST_F(X11Clipboard, AToolkitsPictureIsReadOnceAndOfferedAgainInEveryFormat)
{
    QImage image(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 6, y * 8, (x ^ y) * 4));
    }
    struct Case {
        const char* name;
        bool refusePng;
        QStringList requested; // the picture targets asked for
        QString type;          // the pasteboard type of the one read
    };
    const Case cases[] = {
        {"the best format", false, {u"image/png"_s}, PasteboardType::PNG},
        {"the best one refused: the next", true, {u"image/png"_s, u"image/tiff"_s}, PasteboardType::TIFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto targets = gtkPicture(image, c.refusePng);
        ForeignOwner owner(targets);
        ASSERT_TRUE(owner.owns());
        const auto items = board->readAllItems();
        ASSERT_TRUE(items.has_value());
        ASSERT_EQ(items->size(), 1);
        EXPECT_EQ(owner.requested(), c.requested) << "one read for the whole picture";
        EXPECT_TRUE(items->first().data(c.type).has_value());
        EXPECT_FALSE(items->first().hasType(u"image/x-MS-bmp"_s));

        // Written back, every format is offered again: the aliases with the same bytes, the
        // others made from the picture when asked for.
        ASSERT_TRUE(board->writeItems(*items).has_value());
        const auto offered = convertClipboard("TARGETS");
        ASSERT_TRUE(offered.has_value());
        for (const auto& target : targets) {
            if (target.name != "TIMESTAMP") {
                EXPECT_TRUE(offered->split('\n').contains(target.name)) << target.name.toStdString();
            }
        }
        for (const char* name : {"image/png", "image/x-MS-bmp", "image/bmp", "image/jpeg", "image/tiff"}) {
            const auto bytes = convertClipboard(name);
            ASSERT_TRUE(bytes.has_value()) << name;
            EXPECT_EQ(QImage::fromData(*bytes).size(), image.size()) << name;
        }
        EXPECT_EQ(QImage::fromData(*convertClipboard("image/png")).convertToFormat(QImage::Format_RGB32),
                  image.convertToFormat(QImage::Format_RGB32))
            << "the same picture";
        // The program's own write, captured again, is what it wrote.
        EXPECT_EQ(board->readAllItems(), items);
    }
}

TEST_F(X11Clipboard, ALargeTransferPastTheLimitStopsAtOnce)
{
    QByteArray large(3 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 13 % 251);
    {
        ForeignOwner owner({{"UTF8_STRING", QByteArray("caption")}, {"image/png", large, false, true}});
        ASSERT_TRUE(owner.owns());
        const auto whole = board->readAllItems(4 * 1024 * 1024);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(whole->first().data(PasteboardType::PNG)->size(), large.size());
        EXPECT_EQ(whole->first().data(PasteboardType::PNG), large);
        EXPECT_GT(owner.piecesSent(), 40);
    }
    ForeignOwner owner({{"UTF8_STRING", QByteArray("caption")}, {"image/png", large, false, true}});
    ASSERT_TRUE(owner.owns());
    EXPECT_EQ(board->readAllItems(2 * 1024 * 1024), std::nullopt);
    EXPECT_LE(owner.piecesSent(), 1) << "its announced size was enough";
}

TEST_F(X11Clipboard, AReadInTheBackgroundLeavesTheMainThreadFree)
{
    ForeignOwner owner({{"UTF8_STRING", QByteArray("theirs")}, {"text/html", QByteArray("<i>theirs</i>")}});
    ASSERT_TRUE(owner.owns());
    std::optional<std::optional<QList<PasteboardItem>>> answer;
    board->readAllItemsInBackground(std::nullopt, [&](std::optional<QList<PasteboardItem>> items) { answer = items; });
    EXPECT_FALSE(answer.has_value()) << "it answers on the main thread later";
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }, 5.0));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(answer->value().first().data(PasteboardType::HTML), QByteArray("<i>theirs</i>"));

    // A copy that lands meanwhile gives nothing.
    answer.reset();
    board->readAllItemsInBackground(std::nullopt, [&](std::optional<QList<PasteboardItem>> items) { answer = items; });
    ForeignOwner other({{"UTF8_STRING", QByteArray("newer")}});
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }, 5.0));
    EXPECT_EQ(*answer, std::nullopt);
}

TEST_F(X11Clipboard, WrittenItemsAreServedToOtherApplicationsInTheirFormats)
{
    const int64_t before = board->changeCount();
    const auto written = board->writeItems(
        {PasteboardItem{{PasteboardType::String, QByteArray("plain ✓")},
                        {PasteboardType::HTML, QByteArray("<p>x</p>")},
                        {PasteboardType::PNG, pngBytes},
                        {QStringLiteral("application/x-pictokey-test"), QByteArray("own\0bytes", 9)}}});
    ASSERT_TRUE(written.has_value());
    EXPECT_GT(*written, before);
    EXPECT_EQ(board->changeCount(), *written);

    const auto targets = convertClipboard("TARGETS");
    ASSERT_TRUE(targets.has_value());
    for (const char* name : {"UTF8_STRING", "text/html", "image/png", "application/x-pictokey-test"})
        EXPECT_TRUE(targets->split('\n').contains(QByteArray(name))) << name << " in " << targets->toStdString();
    EXPECT_EQ(convertClipboard("UTF8_STRING"), QByteArray("plain ✓"));
    EXPECT_EQ(convertClipboard("text/html"), QByteArray("<p>x</p>"));
    EXPECT_EQ(convertClipboard("image/png"), pngBytes);
    EXPECT_EQ(convertClipboard("application/x-pictokey-test"), QByteArray("own\0bytes", 9));
    EXPECT_EQ(board->changeCount(), *written); // being pasted changes nothing
}

TEST_F(X11Clipboard, FileUrlsTravelAsOneUriListAndComeBackAsItems)
{
    const QList<PasteboardItem> files{PasteboardItem{{PasteboardType::FileURL, QByteArray("file:///tmp/a%20b.gif")}},
                                      PasteboardItem{{PasteboardType::FileURL, QByteArray("file:///tmp/c.png")}}};
    ASSERT_TRUE(board->writeItems(files).has_value());
    EXPECT_EQ(convertClipboard("text/uri-list"), QByteArray("file:///tmp/a%20b.gif\r\nfile:///tmp/c.png\r\n"));
    EXPECT_EQ(board->readAllItems(), files);
}

TEST_F(X11Clipboard, AnotherApplicationsCopyComesBackWholeAfterTheProgramBorrowedTheClipboard)
{
    ForeignOwner owner({{"UTF8_STRING", QByteArray("theirs")}, {"text/html", QByteArray("<u>theirs</u>")}});
    ASSERT_TRUE(owner.owns());
    const auto backup = board->readAllItems();
    ASSERT_TRUE(backup.has_value());
    const int64_t saved = board->changeCount();

    const auto borrowed = board->setString(QStringLiteral("😃"));
    ASSERT_TRUE(borrowed.has_value());
    EXPECT_GT(*borrowed, saved);
    EXPECT_EQ(board->string(), QStringLiteral("😃"));
    EXPECT_EQ(convertClipboard("UTF8_STRING"), QByteArray("😃"));

    const auto restored = board->writeItems(*backup);
    ASSERT_TRUE(restored.has_value());
    EXPECT_GT(*restored, *borrowed);
    EXPECT_EQ(board->changeCount(), *restored);
    EXPECT_EQ(board->readAllItems(), backup);
    EXPECT_EQ(convertClipboard("text/html"), QByteArray("<u>theirs</u>"));
}

TEST_F(X11Clipboard, ClearingEmptiesItAndEveryWriteMovesTheCount)
{
    ASSERT_TRUE(board->setString(QStringLiteral("one")).has_value());
    const int64_t first = board->changeCount();
    // Writing while already the owner still counts.
    const auto second = board->setString(QStringLiteral("two"));
    ASSERT_TRUE(second.has_value());
    EXPECT_GT(*second, first);
    const int64_t cleared = board->clearContents();
    EXPECT_GT(cleared, *second);
    EXPECT_EQ(board->changeCount(), cleared);
    EXPECT_EQ(board->string(), std::nullopt);
    const auto types = board->itemTypes();
    ASSERT_TRUE(types.has_value());
    EXPECT_TRUE(types->isEmpty());
    EXPECT_EQ(convertClipboard("UTF8_STRING"), std::nullopt);
    // An empty list of items is a clear.
    ASSERT_TRUE(board->setString(QStringLiteral("three")).has_value());
    const auto empty = board->writeItems({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(board->string(), std::nullopt);
}

TEST_F(X11Clipboard, WritesAreServedWhileTheMainThreadIsBusy)
{
    ASSERT_TRUE(board->setString(QStringLiteral("café")).has_value());
    // The main thread does nothing but wait for the paste: whoever serves it
    // must not need this thread (it may be waiting on the pasting application).
    std::optional<QByteArray> utf8, latin1;
    std::thread paste([&] {
        utf8 = convertClipboard("UTF8_STRING");
        latin1 = convertClipboard("STRING");
    });
    paste.join();
    EXPECT_EQ(utf8, QStringLiteral("café").toUtf8());
    EXPECT_EQ(latin1, QStringLiteral("café").toLatin1());
}

TEST_F(X11Clipboard, LargeDataTravelsInPiecesAndAnotherCopyEndsOurs)
{
    QByteArray image(3 * SelectionOwner::pieceLimit + 123, '\0');
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 % 251);
    ASSERT_TRUE(board->writeItems({PasteboardItem{{PasteboardType::PNG, image}}}).has_value());
    // Another reader of our own kind, whose copy of the clipboard comes over X.
    LinuxPasteboard other;
    EXPECT_EQ(other.data(0, PasteboardType::PNG), image);

    ForeignOwner owner({{"UTF8_STRING", QByteArray("theirs")}});
    ASSERT_TRUE(owner.owns());
    EXPECT_EQ(board->string(), QStringLiteral("theirs"));
    EXPECT_EQ(board->data(0, PasteboardType::PNG), std::nullopt);
}

TEST(PasteboardTypes, MimeTypesMapBothWays)
{
    struct Case {
        const char* mime;
        QString type;
    };
    const Case cases[] = {
        {"text/plain", PasteboardType::String},     {"text/plain;charset=utf-8", PasteboardType::String},
        {"UTF8_STRING", PasteboardType::String},    {"text/html", PasteboardType::HTML},
        {"image/png", PasteboardType::PNG},         {"image/gif", PasteboardType::GIF},
        {"image/tiff", PasteboardType::TIFF},       {"text/rtf", PasteboardType::RTF},
        {"text/uri-list", PasteboardType::FileURL}, {"application/x-custom", QStringLiteral("application/x-custom")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinuxPasteboard::typeForMime(QString::fromLatin1(c.mime)), c.type) << c.mime;
    for (const char* target : {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"})
        EXPECT_EQ(LinuxPasteboard::typeForMime(QString::fromLatin1(target)), std::nullopt) << target;
    // Back to MIME: every program type round-trips through its MIME name.
    for (const QString& type : {PasteboardType::String, PasteboardType::HTML, PasteboardType::PNG, PasteboardType::GIF,
                                PasteboardType::TIFF, PasteboardType::RTF, PasteboardType::FileURL})
        EXPECT_EQ(LinuxPasteboard::typeForMime(LinuxPasteboard::mimeForType(type)), type) << type.toStdString();
}

} // namespace
} // namespace pictokey::testing
