#include "Platform/Linux/X11/SelectionOwner.h"

#include "Foundation/CrashReporter.h"
#include "Foundation/Log.h"

#include <QSet>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

const Log& log()
{
    static const Log instance(u"selection-owner"_s);
    return instance;
}

using Clock = std::chrono::steady_clock;

// How long the main thread waits for the serving thread to take or drop the
// selection; it only ever waits on the X server there.
constexpr auto commandTimeout = std::chrono::milliseconds(1500);
// A large transfer whose requestor stops reading is dropped after this long.
constexpr auto transferIdleLimit = std::chrono::seconds(5);

} // namespace

struct SelectionOwner::Impl {
    std::unique_ptr<XConnection> x;
    Atom selection = None;
    Window window = None;
    int wake[2] = {-1, -1};
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};
    std::atomic<int64_t> served{0};
    qsizetype pieceSize = pieceLimit; // what one request may carry on this server

    // What the serving thread offers; the main thread reads a copy.
    mutable std::mutex mutex;
    QList<Format> offered;
    bool owning = false;
    QSet<int32_t> readers; // processes that asked for data of what is offered now

    // Serving thread only.
    std::vector<Atom> offeredAtoms;                             // parallel to offered
    QHash<QByteArray, Make> makers;                             // of what is offered now
    std::vector<std::optional<std::optional<QByteArray>>> made; // parallel to offered: what a maker gave
    Time ownedAt = CurrentTime;
    struct Transfer {
        Window requestor = None;
        Atom property = None;
        Atom type = None;
        QByteArray data;
        qsizetype offset = 0;
        Clock::time_point lastActivity;
    };
    std::vector<Transfer> transfers;
    bool dataConverted = false; // the request being served asked for a format's data

    std::mutex commandMutex;
    std::deque<std::function<void()>> commands;

    ~Impl()
    {
        for (int fd : wake) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    Display* dpy() const { return x->display(); }

    // Runs a task on the serving thread and waits for its answer.
    bool run(std::function<bool()> task)
    {
        if (!running)
            return false; // the connection is gone: nobody would answer
        struct Outcome {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<bool> result;
        };
        auto outcome = std::make_shared<Outcome>();
        {
            std::lock_guard lock(commandMutex);
            commands.push_back([outcome, task = std::move(task)] {
                const bool result = task();
                std::lock_guard lock(outcome->mutex);
                outcome->result = result;
                outcome->done.notify_all();
            });
        }
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(wake[1], &byte, 1);
        std::unique_lock lock(outcome->mutex);
        outcome->done.wait_for(lock, commandTimeout, [&] { return outcome->result.has_value(); });
        return outcome->result.value_or(false);
    }

    // A server time stamp now: the time of a property change on our own window.
    Time serverTime()
    {
        const Atom stamp = x->atom("PICTOKEY_SELECTION_TIME");
        XChangeProperty(dpy(), window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XFlush(dpy());
        const auto deadline = Clock::now() + commandTimeout;
        for (;;) {
            XEvent event;
            while (XCheckTypedWindowEvent(dpy(), window, PropertyNotify, &event)) {
                if (event.xproperty.atom == stamp)
                    return event.xproperty.time;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || x->isBroken())
                return CurrentTime;
            pollfd fd{x->fd(), POLLIN, 0};
            ::poll(&fd, 1, int(std::max<int64_t>(1, left.count())));
            XPending(dpy());
        }
    }

    bool take(const QList<Format>& formats, const QHash<QByteArray, Make>& making)
    {
        const Time now = serverTime();
        if (now == CurrentTime)
            return false;
        std::vector<Atom> atoms;
        for (const Format& format : formats)
            atoms.push_back(x->atom(format.target.constData()));
        XSetSelectionOwner(dpy(), selection, window, now);
        if (XGetSelectionOwner(dpy(), selection) != window)
            return false;
        ownedAt = now;
        offeredAtoms = std::move(atoms);
        made.assign(offeredAtoms.size(), std::nullopt);
        makers = making;
        std::lock_guard lock(mutex);
        offered = formats;
        owning = true;
        readers.clear();
        return true;
    }

    bool drop()
    {
        const Time now = serverTime();
        if (now == CurrentTime)
            return false;
        XSetSelectionOwner(dpy(), selection, None, now);
        const bool empty = XGetSelectionOwner(dpy(), selection) == None;
        offeredAtoms.clear();
        made.clear();
        makers.clear();
        std::lock_guard lock(mutex);
        offered.clear();
        owning = false;
        readers.clear();
        return empty;
    }

    void lost()
    {
        offeredAtoms.clear();
        made.clear();
        makers.clear();
        std::lock_guard lock(mutex);
        offered.clear();
        owning = false;
        readers.clear();
    }

    // Writes one target's conversion onto the requestor's property.
    bool convert(Window requestor, Atom target, Atom property, const QList<Format>& offer, bool allowMultiple)
    {
        const Atom targets = x->atom("TARGETS");
        const Atom timestamp = x->atom("TIMESTAMP");
        const Atom multiple = x->atom("MULTIPLE");
        if (target == targets) {
            std::vector<long> list{long(targets), long(timestamp), long(multiple)};
            for (Atom atom : offeredAtoms)
                list.push_back(long(atom));
            XChangeProperty(dpy(), requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
            return true;
        }
        if (target == timestamp) {
            const long time = long(ownedAt);
            XChangeProperty(dpy(), requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&time), 1);
            return true;
        }
        if (target == multiple)
            return allowMultiple && convertMultiple(requestor, property, offer);
        for (size_t i = 0; i < offeredAtoms.size() && qsizetype(i) < offer.size(); ++i) {
            if (offeredAtoms[i] != target)
                continue;
            QByteArray data = offer[qsizetype(i)].data;
            if (const auto maker = makers.constFind(offer[qsizetype(i)].target); maker != makers.cend()) {
                if (i < made.size() && !made[i])
                    made[i] = (*maker)();
                if (i >= made.size() || !*made[i])
                    return false;
                data = **made[i];
            }
            dataConverted = true;
            if (data.size() > pieceSize) {
                startTransfer(requestor, property, target, data);
                return true;
            }
            XChangeProperty(dpy(), requestor, property, target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.constData()), int(data.size()));
            return true;
        }
        return false;
    }

    // MULTIPLE: a list of (target, property) pairs, each converted in turn;
    // a pair that cannot be has its property set to None.
    bool convertMultiple(Window requestor, Atom property, const QList<Format>& offer)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* raw = nullptr;
        if (XGetWindowProperty(dpy(), requestor, property, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                               &remaining, &raw)
                != Success
            || format != 32 || !raw) {
            if (raw)
                XFree(raw);
            return false;
        }
        std::vector<long> pairs(reinterpret_cast<long*>(raw), reinterpret_cast<long*>(raw) + count);
        XFree(raw);
        for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
            if (!convert(requestor, Atom(pairs[i]), Atom(pairs[i + 1]), offer, false))
                pairs[i + 1] = long(None);
        }
        XChangeProperty(dpy(), requestor, property, type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(pairs.data()), int(pairs.size()));
        return true;
    }

    void startTransfer(Window requestor, Atom property, Atom type, const QByteArray& data)
    {
        XSelectInput(dpy(), requestor, PropertyChangeMask);
        const long size = long(data.size());
        XChangeProperty(dpy(), requestor, property, x->atom("INCR"), 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        transfers.push_back({requestor, property, type, data, 0, Clock::now()});
    }

    // The requestor deleted the property: it wants the next piece (an empty one ends it).
    void continueTransfer(const XPropertyEvent& event)
    {
        if (event.state != PropertyDelete)
            return;
        for (auto it = transfers.begin(); it != transfers.end(); ++it) {
            if (it->requestor != event.window || it->property != event.atom)
                continue;
            const QByteArray piece = it->data.mid(it->offset, pieceSize);
            XChangeProperty(dpy(), it->requestor, it->property, it->type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(piece.constData()), int(piece.size()));
            it->offset += piece.size();
            it->lastActivity = Clock::now();
            ++served;
            if (piece.isEmpty()) {
                XSelectInput(dpy(), it->requestor, NoEventMask);
                transfers.erase(it);
            }
            XFlush(dpy());
            return;
        }
    }

    void expireTransfers()
    {
        const auto now = Clock::now();
        for (auto it = transfers.begin(); it != transfers.end();) {
            if (now - it->lastActivity > transferIdleLimit) {
                XSelectInput(dpy(), it->requestor, NoEventMask);
                it = transfers.erase(it);
                log().write(u"transfer-abandoned"_s);
            } else {
                ++it;
            }
        }
    }

    void serve(const XSelectionRequestEvent& request)
    {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = dpy();
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        // Old clients name no property: the target then serves as one.
        const Atom property = request.property == None ? request.target : request.property;
        QList<Format> offer;
        bool owningNow = false;
        {
            std::lock_guard lock(mutex);
            offer = offered;
            owningNow = owning;
        }
        const bool current = request.time == CurrentTime || request.time >= ownedAt;
        dataConverted = false;
        if (owningNow && current && request.selection == selection && request.owner == window
            && convert(request.requestor, request.target, property, offer, true))
            reply.property = property;
        if (dataConverted) {
            // Whose window asked: the paste of an application, or a clipboard manager's copy.
            const int32_t pid = x->windowPid(request.requestor);
            std::lock_guard lock(mutex);
            if (pid > 0 && owning)
                readers.insert(pid);
        }
        XSendEvent(dpy(), request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(dpy());
        ++served;
    }

    void handle(XEvent& event)
    {
        switch (event.type) {
        case SelectionRequest: serve(event.xselectionrequest); break;
        case SelectionClear:
            if (event.xselectionclear.window == window && event.xselectionclear.selection == selection)
                lost();
            break;
        case PropertyNotify:
            if (event.xproperty.window != window)
                continueTransfer(event.xproperty);
            break;
        default: break;
        }
    }

    void loop()
    {
        CrashReporter::prepareThread();
        while (!stopping && !x->isBroken()) {
            std::deque<std::function<void()>> pending;
            {
                std::lock_guard lock(commandMutex);
                pending.swap(commands);
            }
            for (auto& command : pending)
                command();
            while (XPending(dpy()) > 0) {
                XEvent event;
                XNextEvent(dpy(), &event);
                handle(event);
            }
            expireTransfers();
            pollfd fds[2] = {{x->fd(), POLLIN, 0}, {wake[0], POLLIN, 0}};
            ::poll(fds, 2, transfers.empty() ? -1 : 500);
            if (fds[1].revents & POLLIN) {
                char buffer[64];
                while (::read(wake[0], buffer, sizeof buffer) > 0) { }
            }
        }
        running = false;
        std::lock_guard lock(commandMutex);
        commands.clear();
    }
};

SelectionOwner::SelectionOwner(std::unique_ptr<Impl> impl) : d_(std::move(impl)) { }

std::unique_ptr<SelectionOwner> SelectionOwner::start(const QByteArray& displayName, const QByteArray& selection,
                                                      QString* whyNot)
{
    auto impl = std::make_unique<Impl>();
    impl->x = XConnection::open(displayName, whyNot);
    if (!impl->x)
        return nullptr;
    if (::pipe2(impl->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (whyNot)
            *whyNot = u"no wake-up pipe"_s;
        return nullptr;
    }
    Display* dpy = impl->x->display();
    impl->selection = impl->x->atom(selection.constData());
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    impl->window = XCreateWindow(dpy, impl->x->rootWindow(), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                 CWEventMask, &attributes);
    XSync(dpy, False);
    // Room for the request's own header within the server's request size.
    const long maxRequestBytes =
        (XExtendedMaxRequestSize(dpy) ? XExtendedMaxRequestSize(dpy) : XMaxRequestSize(dpy)) * 4;
    impl->pieceSize = std::min<qsizetype>(pieceLimit, std::max<long>(4096, maxRequestBytes - 256));
    impl->running = true;
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->loop(); });
    return std::unique_ptr<SelectionOwner>(new SelectionOwner(std::move(impl)));
}

SelectionOwner::~SelectionOwner()
{
    d_->stopping = true;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(d_->wake[1], &byte, 1);
    if (d_->thread.joinable())
        d_->thread.join();
    if (!d_->x->isBroken()) {
        XDestroyWindow(d_->dpy(), d_->window);
        XFlush(d_->dpy());
    }
}

bool SelectionOwner::own(const QList<Format>& formats, const QHash<QByteArray, Make>& made)
{
    return d_->run([this, formats, made] { return d_->take(formats, made); });
}

bool SelectionOwner::clear()
{
    return d_->run([this] { return d_->drop(); });
}

XConnection::Window SelectionOwner::window() const
{
    return d_->window;
}

QList<SelectionOwner::Format> SelectionOwner::formats() const
{
    std::lock_guard lock(d_->mutex);
    return d_->offered;
}

int64_t SelectionOwner::servedCount() const
{
    return d_->served.load();
}

bool SelectionOwner::wasReadBy(int32_t pid) const
{
    std::lock_guard lock(d_->mutex);
    return d_->owning && d_->readers.contains(pid);
}

QSet<int32_t> SelectionOwner::readers() const
{
    std::lock_guard lock(d_->mutex);
    return d_->owning ? d_->readers : QSet<int32_t>();
}

} // namespace pictokey
