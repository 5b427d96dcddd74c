#include "App/Shell/InstanceGuard.h"

#include "Foundation/Clock.h"
#include "Foundation/Files.h"
#include "Foundation/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>
#include <optional>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

const Log& instanceLog()
{
    static const Log log(u"instance"_s);
    return log;
}

// How long a launch waits for another launch that is checking at the same moment.
constexpr double lockWait = 15.0;
constexpr double lockRetry = 0.05;

QByteArray answerBytes(const QString& answer)
{
    return QJsonDocument(QJsonObject{{u"answer"_s, answer}}).toJson(QJsonDocument::Compact) + '\n';
}

struct OwnerIdentity {
    QString version;
    QString executable;
    qint64 pid = 0;
    QString token; // one per owner, so that two owners in one process are told apart too
};

std::optional<OwnerIdentity> readOwner(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(file.read(InstanceGuard::maxLineBytes)).object();
    if (!object.value(u"version"_s).isString() || !object.value(u"executable"_s).isString())
        return std::nullopt;
    return OwnerIdentity{object.value(u"version"_s).toString(), object.value(u"executable"_s).toString(),
                         object.value(u"pid"_s).toInteger(), object.value(u"token"_s).toString()};
}

// Device and inode of the file at the path itself (a socket is not followed).
std::optional<std::pair<quint64, quint64>> fileIdentity(const QString& path)
{
    struct stat info { };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return std::pair{quint64(info.st_dev), quint64(info.st_ino)};
}

// Whether the process at the other end of a connected local socket runs as this user.
bool peerIsThisUser(qintptr descriptor)
{
    ucred peer{};
    socklen_t size = sizeof(peer);
    return descriptor >= 0 && ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0
        && size == sizeof(peer) && peer.uid == ::geteuid();
}

// The display as a name part: the screen number goes (one server, one copy), a local display
// keeps its number alone, anything but letters, digits, '.' and '-' becomes '_'.
QString displayPart(QString display)
{
    const qsizetype colon = display.lastIndexOf(u':');
    if (colon >= 0) {
        const qsizetype dot = display.indexOf(u'.', colon);
        if (dot >= 0)
            display.truncate(dot);
    }
    if (display.startsWith(u':'))
        display.remove(0, 1);
    for (QChar& c : display) {
        const bool plain = (c.unicode() < 128 && c.isLetterOrNumber()) || c == u'.' || c == u'-';
        if (!plain)
            c = u'_';
    }
    return display;
}

} // namespace

QString toString(InstanceGuard::Outcome outcome)
{
    switch (outcome) {
    case InstanceGuard::Outcome::Owner: return u"owner"_s;
    case InstanceGuard::Outcome::HandedOver: return u"handed-over"_s;
    case InstanceGuard::Outcome::OwnerSilent: return u"owner-silent"_s;
    case InstanceGuard::Outcome::OwnerRefused: return u"owner-refused"_s;
    case InstanceGuard::Outcome::Failed: break;
    }
    return u"failed"_s;
}

struct InstanceGuard::Claim {
    std::function<void(const Result&)> done;
    bool finished = false;
    double lockDeadline = 0;
    bool quitting = false; // asked the owner to quit rather than to show itself
    QPointer<QLocalSocket> client;
    QByteArray buffer;
    bool answered = false;
    TimerHandle timer;
};

QString InstanceGuard::socketName(const QString& bundleIdentifier, LaunchKind kind, const QString& display)
{
    QString name = bundleIdentifier + u".instance"_s;
    if (kind == LaunchKind::LibraryOnly)
        name += u".library"_s;
    else if (kind == LaunchKind::FeedbackOnly)
        name += u".feedback"_s;
    const QString part = displayPart(display);
    if (!part.isEmpty())
        name += u'-' + part;
    return name;
}

QString InstanceGuard::socketFolder()
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir(runtime).exists())
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty() || isPrivateFolder(runtime))
        return runtime;
    // A runtime folder others may write to: the socket goes one level down, in a folder of this user's.
    return runtime + u"/pictokey-"_s + QString::number(::geteuid());
}

bool InstanceGuard::isPrivateFolder(const QString& folder)
{
    struct stat info { };
    return ::lstat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

InstanceGuard::InstanceGuard(Identity identity, LaunchKind kind, Environment environment)
    : identity_(std::move(identity)), kind_(kind), env_(std::move(environment)),
      queue_(env_.mainQueue ? *env_.mainQueue : MainQueue::shared())
{
    if (env_.folder.isEmpty())
        env_.folder = socketFolder();
    if (!env_.display)
        env_.display = qEnvironmentVariable("DISPLAY");
}

InstanceGuard::~InstanceGuard()
{
    resign();
}

void InstanceGuard::resign()
{
    if (!server_)
        return;
    const QString path = socketPath();
    // A copy that took over after this one was slow to end owns the path now.
    const bool socketOurs = socketFile_ && fileIdentity(path) == socketFile_;
    server_->close(); // removes only the name it was bound under, moved away since
    server_->deleteLater();
    server_ = nullptr;
    if (socketOurs)
        QFile::remove(path);
    const QString ownerPath = path + u".owner"_s;
    const std::optional<OwnerIdentity> owner = readOwner(ownerPath);
    const bool ownerOurs = owner && owner->pid == QCoreApplication::applicationPid() && !ownerToken_.isEmpty()
        && owner->token == ownerToken_;
    if (ownerOurs)
        QFile::remove(ownerPath);
    instanceLog().write(
        u"resigned"_s,
        {{u"socket"_s, socketOurs ? u"removed"_s : u"kept"_s}, {u"owner"_s, ownerOurs ? u"removed"_s : u"kept"_s}});
}

QString InstanceGuard::socketPath() const
{
    return env_.folder + u'/' + socketName(identity_.bundleIdentifier, kind_, env_.display.value_or(QString()));
}

bool InstanceGuard::isOwner() const
{
    return server_ && server_->isListening();
}

void InstanceGuard::claim(std::function<void(const Result&)> done)
{
    auto claim = std::make_shared<Claim>();
    claim->done = std::move(done);
    claim->lockDeadline = queue_.clock().uptime() + lockWait;
    if (!Files::ensureDirectory(env_.folder)) {
        finish(claim, {Outcome::Failed, u"the runtime folder cannot be made"_s});
        return;
    }
    // Another user's socket would receive this launch's arguments, and their lock would keep it waiting.
    if (!isPrivateFolder(env_.folder)) {
        finish(claim,
               {Outcome::Failed, u"the runtime folder %1 is not this user's own with mode 0700"_s.arg(env_.folder)});
        return;
    }
    lock_ = std::make_unique<QLockFile>(socketPath() + u".lock"_s);
    tryLock(claim);
}

InstanceGuard::Result InstanceGuard::claimAndWait()
{
    QEventLoop loop;
    std::optional<Result> result;
    claim([&](const Result& r) {
        result = r;
        loop.quit();
    });
    if (!result)
        loop.exec();
    return *result;
}

void InstanceGuard::tryLock(const std::shared_ptr<Claim>& claim)
{
    // Check and listen are one step for concurrent launches.
    if (lock_->tryLock(0)) {
        checkOwner(claim);
        return;
    }
    if (queue_.clock().uptime() >= claim->lockDeadline) {
        finish(claim, {Outcome::Failed, u"another launch keeps the instance lock"_s});
        return;
    }
    QPointer<InstanceGuard> self(this);
    queue_.postAfter(lockRetry, [self, claim] {
        if (self)
            self->tryLock(claim);
    });
}

void InstanceGuard::checkOwner(const std::shared_ptr<Claim>& claim)
{
    const std::optional<OwnerIdentity> owner = readOwner(socketPath() + u".owner"_s);
    // A copy whose identity is unknown is asked to show itself rather than stopped.
    claim->quitting = owner && (owner->version != identity_.version || owner->executable != identity_.executable);

    auto* client = new QLocalSocket(this);
    claim->client = client;
    QPointer<InstanceGuard> self(this);
    connect(client, &QLocalSocket::connected, this, [this, claim, client] {
        if (!peerIsThisUser(client->socketDescriptor())) {
            client->abort();
            finish(claim, {Outcome::Failed, u"the instance socket belongs to another user"_s});
            return;
        }
        QJsonObject request{
            {u"request"_s, claim->quitting ? u"quit"_s : u"reopen"_s},
            {u"arguments"_s, QJsonArray::fromStringList(identity_.arguments)},
            {u"version"_s, identity_.version},
            {u"executable"_s, identity_.executable},
        };
        client->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        claim->timer = queue_.postAfter(env_.answerTimeout, [self = QPointer<InstanceGuard>(this), claim] {
            if (!self || claim->answered || claim->finished)
                return;
            if (claim->client)
                claim->client->abort();
            self->finish(claim, {Outcome::OwnerSilent, u"the running copy did not answer within 5 s"_s});
        });
    });
    connect(client, &QLocalSocket::readyRead, this, [this, claim, client] {
        if (claim->answered)
            return;
        claim->buffer += client->read(maxLineBytes);
        const qsizetype end = claim->buffer.indexOf('\n');
        if (end < 0) {
            if (claim->buffer.size() >= maxLineBytes) {
                client->abort();
                finish(claim, {Outcome::OwnerRefused, u"the running copy's answer is too long"_s});
            }
            return;
        }
        claim->answered = true;
        if (claim->timer)
            claim->timer->invalidate();
        const QString answer = QJsonDocument::fromJson(claim->buffer.left(end)).object().value(u"answer"_s).toString();
        if (answer != u"ok"_s) {
            client->abort();
            finish(claim, {Outcome::OwnerRefused, u"the running copy refused the request"_s});
            return;
        }
        if (!claim->quitting) {
            client->disconnectFromServer();
            finish(claim, {Outcome::HandedOver, u"the running copy shows itself"_s});
            return;
        }
        waitForOwnerToClose(claim);
    });
    connect(client, &QLocalSocket::errorOccurred, this, [this, claim](QLocalSocket::LocalSocketError error) {
        if (claim->finished || claim->answered)
            return;
        if (error == QLocalSocket::ServerNotFoundError) {
            becomeOwner(claim);
        } else if (error == QLocalSocket::ConnectionRefusedError) {
            // Nobody listens on the socket a copy left behind.
            instanceLog().write(u"stale-socket"_s);
            becomeOwner(claim);
        } else if (error == QLocalSocket::PeerClosedError) {
            if (claim->timer)
                claim->timer->invalidate();
            finish(claim, {Outcome::OwnerSilent, u"the running copy closed without an answer"_s});
        } else {
            finish(claim, {Outcome::Failed, u"the instance socket failed (code %1)"_s.arg(int(error))});
        }
    });
    client->connectToServer(socketPath());
}

void InstanceGuard::waitForOwnerToClose(const std::shared_ptr<Claim>& claim)
{
    instanceLog().write(u"asked-to-quit"_s);
    QLocalSocket* client = claim->client;
    auto takeOver = [self = QPointer<InstanceGuard>(this), claim](bool closed) {
        if (!self || claim->finished)
            return;
        if (claim->timer)
            claim->timer->invalidate();
        if (!closed)
            instanceLog().write(u"owner-still-running"_s, {{u"waited"_s, u"5"_s}});
        self->becomeOwner(claim);
    };
    claim->timer = queue_.postAfter(env_.answerTimeout, [takeOver] { takeOver(false); });
    if (!client || client->state() == QLocalSocket::UnconnectedState) {
        takeOver(true);
        return;
    }
    connect(client, &QLocalSocket::disconnected, this, [takeOver] { takeOver(true); });
}

bool InstanceGuard::listenAt(const QString& path, QString* why)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray staging = target + ".new-" + QByteArray::number(QCoreApplication::applicationPid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(staging.size()) >= sizeof(address.sun_path)) {
        *why = u"the socket path is too long"_s;
        return false;
    }
    memcpy(address.sun_path, staging.constData(), size_t(staging.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    ::unlink(staging.constData());
    // Only this user may connect; nobody can before listen(). The move replaces a socket a
    // copy left behind, or one whose owner was asked to quit, in one step.
    const bool listening = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0
        && ::chmod(staging.constData(), S_IRUSR | S_IWUSR) == 0 && ::listen(fd, SOMAXCONN) == 0
        && ::rename(staging.constData(), target.constData()) == 0;
    if (!listening) {
        *why = QString::fromLocal8Bit(strerror(errno));
        ::close(fd);
        ::unlink(staging.constData());
        return false;
    }
    socketFile_ = fileIdentity(path);
    server_ = new QLocalServer(this);
    if (!server_->listen(qintptr(fd))) {
        *why = server_->errorString();
        delete server_;
        server_ = nullptr;
        ::close(fd);
        if (socketFile_ && fileIdentity(path) == socketFile_)
            ::unlink(target.constData());
        socketFile_.reset();
        return false;
    }
    return true;
}

void InstanceGuard::becomeOwner(const std::shared_ptr<Claim>& claim)
{
    if (claim->client) {
        claim->client->disconnect(this);
        claim->client->deleteLater();
    }
    const QString path = socketPath();
    QString why;
    if (!listenAt(path, &why)) {
        lock_->unlock();
        finish(claim, {Outcome::Failed, u"cannot listen on the instance socket: "_s + why});
        return;
    }
    ownerToken_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSaveFile owner(path + u".owner"_s);
    if (owner.open(QIODevice::WriteOnly)) {
        owner.write(QJsonDocument(QJsonObject{{u"version"_s, identity_.version},
                                              {u"executable"_s, identity_.executable},
                                              {u"pid"_s, QCoreApplication::applicationPid()},
                                              {u"token"_s, ownerToken_}})
                        .toJson(QJsonDocument::Compact));
        owner.commit();
    }
    lock_->unlock();
    connect(server_, &QLocalServer::newConnection, this, &InstanceGuard::acceptConnections);
    finish(claim, {Outcome::Owner, QString()});
}

void InstanceGuard::finish(const std::shared_ptr<Claim>& claim, const Result& result)
{
    if (claim->finished)
        return;
    claim->finished = true;
    if (lock_ && lock_->isLocked())
        lock_->unlock();
    if (result.outcome != Outcome::Owner && claim->client)
        claim->client->deleteLater();
    if (result.outcome == Outcome::Owner)
        instanceLog().write(u"claim"_s, {{u"outcome"_s, toString(result.outcome)}});
    else
        instanceLog().write(u"claim"_s, {{u"outcome"_s, toString(result.outcome)}, {u"reason"_s, result.reason}});
    queue_.post([done = std::move(claim->done), result] {
        if (done)
            done(result);
    });
}

void InstanceGuard::acceptConnections()
{
    while (QLocalSocket* socket = server_->nextPendingConnection())
        serve(socket);
}

void InstanceGuard::serve(QLocalSocket* socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!peerIsThisUser(socket->socketDescriptor())) {
        // Not answered at all: another user learns nothing of this copy.
        instanceLog().write(u"request-refused"_s, {{u"reason"_s, u"peer-user"_s}});
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto buffer = std::make_shared<QByteArray>();
    auto answered = std::make_shared<bool>(false);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer, answered] {
        if (*answered) {
            socket->readAll();
            return;
        }
        *buffer += socket->read(maxLineBytes + 1 - buffer->size());
        const qsizetype end = buffer->indexOf('\n');
        if (end < 0 && buffer->size() <= maxLineBytes)
            return;
        *answered = true;
        if (end < 0) {
            instanceLog().write(u"request-refused"_s, {{u"reason"_s, u"too-long"_s}});
            socket->write(answerBytes(u"error"_s));
            socket->disconnectFromServer();
            return;
        }
        answerRequest(socket, buffer->left(end));
    });
    // A peer that never finishes its line is not kept.
    QPointer<QLocalSocket> guarded(socket);
    queue_.postAfter(env_.answerTimeout, [guarded, answered] {
        if (guarded && !*answered)
            guarded->abort();
    });
}

void InstanceGuard::answerRequest(QLocalSocket* socket, const QByteArray& line)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    const QJsonObject request = document.object();
    const QString kind = request.value(u"request"_s).toString();
    QStringList arguments;
    bool wellFormed = parseError.error == QJsonParseError::NoError && document.isObject();
    const QJsonArray given = request.value(u"arguments"_s).toArray();
    for (const auto& value : given) {
        if (!value.isString())
            wellFormed = false;
        arguments.append(value.toString());
    }
    const bool knownKind =
        kind == u"reopen"_s || kind == u"quit"_s || (kind == u"keyboard-state"_s && onKeyboardStateRequested);
    if (!wellFormed || !knownKind) {
        // Says what was wrong, never what was sent.
        instanceLog().write(
            u"request-refused"_s,
            {{u"reason"_s, wellFormed ? u"unknown"_s : u"malformed"_s}, {u"bytes"_s, QString::number(line.size())}});
        socket->write(answerBytes(u"error"_s));
        socket->disconnectFromServer();
        return;
    }
    instanceLog().write(u"request"_s, {{u"kind"_s, kind}, {u"arguments"_s, QString::number(arguments.size())}});
    if (kind == u"keyboard-state"_s) {
        const KeyboardState state = onKeyboardStateRequested();
        const QJsonObject answer{{u"answer"_s, u"ok"_s},
                                 {u"listenAuthorized"_s, state.listenAuthorized},
                                 {u"controlAuthorized"_s, state.controlAuthorized},
                                 {u"keyboardReady"_s, state.keyboardReady}};
        socket->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
        socket->flush();
        socket->disconnectFromServer();
        return;
    }
    socket->write(answerBytes(u"ok"_s));
    socket->flush();
    if (kind == u"reopen"_s) {
        socket->disconnectFromServer();
        if (onReopen)
            onReopen(arguments);
        return;
    }
    // The asking copy waits for this socket to close: the shutdown closes it.
    QPointer<InstanceGuard> self(this);
    queue_.post([self] {
        if (self && self->onQuitRequested)
            self->onQuitRequested();
    });
}

void InstanceGuard::askKeyboardState(const QString& socketPath, MainQueue& queue, double timeout,
                                     std::function<void(std::optional<KeyboardState>)> done)
{
    struct Ask {
        std::function<void(std::optional<KeyboardState>)> done;
        QByteArray buffer;
        TimerHandle timer;
        bool finished = false;
    };
    auto ask = std::make_shared<Ask>();
    ask->done = std::move(done);
    auto* client = new QLocalSocket;
    auto finish = [ask, client, &queue](std::optional<KeyboardState> state) {
        if (ask->finished)
            return;
        ask->finished = true;
        if (ask->timer)
            ask->timer->invalidate();
        client->disconnect();
        client->abort();
        client->deleteLater();
        queue.post([done = std::move(ask->done), state] { done(state); });
    };
    QObject::connect(client, &QLocalSocket::connected, client, [client, finish] {
        if (!peerIsThisUser(client->socketDescriptor())) {
            finish(std::nullopt);
            return;
        }
        client->write(QJsonDocument(QJsonObject{{u"request"_s, u"keyboard-state"_s}}).toJson(QJsonDocument::Compact)
                      + '\n');
    });
    QObject::connect(client, &QLocalSocket::readyRead, client, [ask, client, finish] {
        ask->buffer += client->read(maxLineBytes);
        const qsizetype end = ask->buffer.indexOf('\n');
        if (end < 0) {
            if (ask->buffer.size() >= maxLineBytes)
                finish(std::nullopt);
            return;
        }
        const QJsonObject answer = QJsonDocument::fromJson(ask->buffer.left(end)).object();
        if (answer.value(u"answer"_s).toString() != u"ok"_s) {
            finish(std::nullopt);
            return;
        }
        finish(KeyboardState{answer.value(u"listenAuthorized"_s).toBool(),
                             answer.value(u"controlAuthorized"_s).toBool(), answer.value(u"keyboardReady"_s).toBool()});
    });
    QObject::connect(client, &QLocalSocket::errorOccurred, client, [finish] { finish(std::nullopt); });
    ask->timer = queue.postAfter(timeout, [finish] { finish(std::nullopt); });
    client->connectToServer(socketPath);
}

} // namespace pictokey
