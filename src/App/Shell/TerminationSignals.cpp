#include "App/Shell/TerminationSignals.h"

#include "Foundation/Log.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

std::atomic<int> writeEnd{-1};
constexpr std::array<int, 3> handledSignals{SIGTERM, SIGINT, SIGHUP};

extern "C" void forwardSignal(int signal)
{
    const int fd = writeEnd.load();
    if (fd < 0)
        return;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Async-signal-safe; a full pipe already holds a pending quit.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
}

} // namespace

struct TerminationSignals::Impl {
    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    std::array<struct sigaction, 3> previous{};
    bool installed = false;
};

TerminationSignals::TerminationSignals(std::function<void(int signal)> onSignal) : d_(std::make_unique<Impl>())
{
    if (::pipe2(d_->fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        Log(u"startup"_s).write(u"signals-not-handled"_s, {{u"errno"_s, QString::number(errno)}});
        return;
    }
    writeEnd = d_->fds[1];
    d_->notifier = std::make_unique<QSocketNotifier>(d_->fds[0], QSocketNotifier::Read);
    const int readEnd = d_->fds[0];
    QObject::connect(d_->notifier.get(), &QSocketNotifier::activated, [readEnd, onSignal = std::move(onSignal)] {
        unsigned char byte = 0;
        while (::read(readEnd, &byte, 1) == 1) {
            if (onSignal)
                onSignal(int(byte));
        }
    });
    for (size_t i = 0; i < handledSignals.size(); ++i) {
        struct sigaction action { };
        action.sa_handler = forwardSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(handledSignals[i], &action, &d_->previous[i]);
    }
    d_->installed = true;
}

TerminationSignals::~TerminationSignals()
{
    if (d_->installed) {
        for (size_t i = 0; i < handledSignals.size(); ++i)
            ::sigaction(handledSignals[i], &d_->previous[i], nullptr);
    }
    writeEnd = -1;
    d_->notifier.reset();
    for (int fd : d_->fds) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool TerminationSignals::isInstalled() const
{
    return d_->installed;
}

} // namespace pictokey
