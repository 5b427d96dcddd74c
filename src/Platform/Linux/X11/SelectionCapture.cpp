#include "Platform/Linux/X11/SelectionCapture.h"

#include "Foundation/Clock.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

using namespace Qt::StringLiterals;

namespace pictokey {

QByteArray takePropertyItems(Display* dpy, unsigned char* data, int format, unsigned long count)
{
    QByteArray bytes;
    if (data && format == 8) {
        bytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(count));
    } else if (data && format == 32) {
        const auto* atoms = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            if (char* name = XGetAtomName(dpy, Atom(atoms[i]))) {
                bytes += QByteArray(name) + '\n';
                XFree(name);
            }
        }
    } else if (data && format == 16) {
        bytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(count * sizeof(short)));
    }
    if (data)
        XFree(data);
    return bytes;
}

namespace {

// The writer's name of each group's format, in the order of the groups.
const char* const writerFormats[] = {"png", "tiff", "bmp", "jpeg", "ico"};

double uptime()
{
    return Clock::system().uptime();
}

// Waits for what `arrived` finds among the connection's events, until the deadline.
bool waitUntil(XConnection& x, double deadline, const std::function<bool()>& arrived)
{
    for (;;) {
        if (arrived())
            return true;
        const double left = deadline - uptime();
        if (left <= 0 || x.isBroken())
            return false;
        pollfd fd{x.fd(), POLLIN, 0};
        ::poll(&fd, 1, std::max(1, int(left * 1000)));
        XPending(x.display()); // reads what came
    }
}

// Reads and deletes the property (deleting asks an INCR owner for more). Nothing when it is
// larger than the budget (it is deleted unread then) or cannot be read.
std::optional<QByteArray> takeProperty(XConnection& x, Window requestor, Atom property, Atom* type, qsizetype budget,
                                       bool* overBudget)
{
    Display* dpy = x.display();
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // Its size first: a property past the budget is never copied over.
    if (XGetWindowProperty(dpy, requestor, property, 0, 0, False, AnyPropertyType, type, &format, &count, &remaining,
                           &data)
        != Success)
        return std::nullopt;
    if (data)
        XFree(data);
    data = nullptr;
    if (*type != x.atom("INCR") && qsizetype(remaining) > budget) {
        XDeleteProperty(dpy, requestor, property);
        *overBudget = true;
        return std::nullopt;
    }
    if (XGetWindowProperty(dpy, requestor, property, 0, long((remaining + 3) / 4) + 1, True, AnyPropertyType, type,
                           &format, &count, &remaining, &data)
        != Success)
        return std::nullopt;
    if (data && format == 32 && *type == x.atom("INCR")) {
        // The announced size (a lower bound): kept as a number.
        const QByteArray size = QByteArray::number(qlonglong(reinterpret_cast<const long*>(data)[0]));
        XFree(data);
        return size;
    }
    return takePropertyItems(dpy, data, format, count);
}

} // namespace

const QList<QStringList>& PictureFormats::groups()
{
    static const QList<QStringList> list{
        {u"image/png"_s},
        {u"image/tiff"_s, u"image/x-tiff"_s},
        {u"image/bmp"_s, u"image/x-bmp"_s, u"image/x-ms-bmp"_s},
        {u"image/jpeg"_s, u"image/jpg"_s, u"image/pjpeg"_s},
        {u"image/x-icon"_s, u"image/x-ico"_s, u"image/x-win-bitmap"_s, u"image/vnd.microsoft.icon"_s,
         u"application/ico"_s, u"image/ico"_s, u"image/icon"_s, u"text/ico"_s},
    };
    return list;
}

int PictureFormats::groupOf(const QString& target)
{
    const QString lower = target.toLower();
    const auto& all = groups();
    for (int i = 0; i < all.size(); ++i) {
        if (all[i].contains(lower))
            return i;
    }
    return -1;
}

std::optional<QByteArray> PictureFormats::make(const QByteArray& picture, const QString& pictureTarget,
                                               const QString& target)
{
    const int from = groupOf(pictureTarget);
    const int to = groupOf(target);
    if (from < 0 || to < 0)
        return std::nullopt;
    if (from == to)
        return picture;
    QImage image;
    if (!image.loadFromData(picture, writerFormats[from]))
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, writerFormats[to]);
    if (!writer.write(image))
        return std::nullopt;
    return bytes;
}

SelectionCapture::Plan SelectionCapture::plan(const QStringList& targets)
{
    Plan plan;
    QList<QStringList> offered(PictureFormats::groups().size());
    for (const QString& target : targets) {
        const int group = PictureFormats::groupOf(target);
        if (group >= 0) {
            if (!offered[group].contains(target))
                offered[group].append(target);
            plan.family.append(target);
        } else {
            plan.plain.append(target);
        }
    }
    plan.family.removeDuplicates();
    if (plan.family.size() == 1) {
        // One picture format alone is read as it is.
        plan.plain.append(plan.family);
        plan.family.clear();
        return plan;
    }
    for (const QStringList& names : offered) {
        if (!names.isEmpty())
            plan.pictures.append(names.first());
    }
    return plan;
}

SelectionCapture::Answer SelectionCapture::convert(XConnection& x, unsigned long requestor, const QByteArray& selection,
                                                   const QString& target, qsizetype budget, double deadline,
                                                   QByteArray* bytes)
{
    Display* dpy = x.display();
    const Atom property = x.atom("PICTOKEY_CLIPBOARD");
    XDeleteProperty(dpy, requestor, property);
    XConvertSelection(dpy, x.atom(selection.constData()), x.atom(target.toUtf8().constData()), property, requestor,
                      CurrentTime);
    XFlush(dpy);
    XEvent event{};
    if (!waitUntil(x, deadline, [&] { return XCheckTypedWindowEvent(dpy, requestor, SelectionNotify, &event); }))
        return Answer::Failed;
    if (event.xselection.property == None)
        return Answer::Refused;
    Atom type = None;
    bool over = false;
    auto first = takeProperty(x, requestor, property, &type, budget, &over);
    if (over)
        return Answer::OverBudget;
    if (!first)
        return Answer::Failed;
    if (type != x.atom("INCR")) {
        *bytes = *first;
        return Answer::Data;
    }
    // Large data comes in pieces, each one a new value of the property; the announced size and
    // every piece count against the budget, so a transfer past it stops at once.
    if (first->toLongLong() > budget)
        return Answer::OverBudget;
    QByteArray whole;
    for (;;) {
        std::optional<QByteArray> piece;
        const bool arrived = waitUntil(x, deadline, [&] {
            XEvent notify;
            while (XCheckTypedWindowEvent(dpy, requestor, PropertyNotify, &notify)) {
                if (notify.xproperty.atom != property || notify.xproperty.state != PropertyNewValue)
                    continue;
                // The notice of the announcement itself (already read and deleted) finds no property.
                piece = takeProperty(x, requestor, property, &type, budget - whole.size(), &over);
                if ((piece && type == None) || (!piece && !over))
                    continue;
                return true;
            }
            return false;
        });
        if (over)
            return Answer::OverBudget;
        if (!arrived || !piece)
            return Answer::Failed;
        if (piece->isEmpty()) {
            *bytes = whole;
            return Answer::Data;
        }
        whole += *piece;
        if (whole.size() > budget)
            return Answer::OverBudget;
    }
}

SelectionCapture::Result SelectionCapture::read(XConnection& x, unsigned long requestor, const QByteArray& selection,
                                                const Planner& planner, qsizetype byteBudget, double timeLimit)
{
    Result result;
    const double deadline = uptime() + timeLimit;
    QByteArray list;
    switch (convert(x, requestor, selection, u"TARGETS"_s, byteBudget, deadline, &list)) {
    case Answer::Data: break;
    case Answer::Refused:
    case Answer::Failed: return result;
    case Answer::OverBudget: result.status = Outcome::OverBudget; return result;
    }
    QStringList targets;
    for (const QByteArray& name : list.split('\n')) {
        if (!name.isEmpty())
            targets.append(QString::fromUtf8(name));
    }
    const Plan plan = planner(targets);
    qsizetype left = byteBudget;
    // One read; false ends the capture.
    auto take = [&](const QString& target, bool* refused) {
        QByteArray bytes;
        *refused = false;
        switch (convert(x, requestor, selection, target, left, deadline, &bytes)) {
        case Answer::Data:
            left -= bytes.size();
            result.targets.append({target, bytes});
            return true;
        case Answer::Refused: *refused = true; return true;
        case Answer::Failed: result.status = Outcome::Failed; return false;
        case Answer::OverBudget: result.status = Outcome::OverBudget; return false;
        }
        return false;
    };
    bool refused = false;
    for (const QString& target : plan.plain) {
        if (!take(target, &refused))
            return result;
    }
    for (const QString& target : plan.pictures) {
        if (!take(target, &refused))
            return result;
        if (refused)
            continue;
        result.picture = target;
        for (const QString& other : plan.family) {
            if (other != target)
                result.madeFromPicture.append(other);
        }
        break;
    }
    result.status = Outcome::Captured;
    return result;
}

} // namespace pictokey
