#include "Data/Feedback/FeedbackSubmission.h"

#include "Data/L10n.h"
#include "Foundation/Iso8601.h"
#include "Foundation/Json.h"
#include "Foundation/Log.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkRequest>
#include <QTimer>

namespace pictokey {

using namespace Qt::StringLiterals;

namespace {

const Log& log()
{
    static const Log instance(u"feedback-submission"_s);
    return instance;
}

bool isAllowableEndpoint(const QUrl& url)
{
    return url.isValid() && url.scheme() == u"https"_s && !url.host().isEmpty() && url.userInfo().isEmpty()
        && url.port() == -1 && !url.hasQuery() && !url.hasFragment() && url.path() == u"/v1/reports"_s;
}

// What a transfer that failed before any answer tells the user, in the interface language.
QString transportDescription(QNetworkReply::NetworkError code, bool timedOut)
{
    if (timedOut)
        return L10n::tr(u"收件服務在時限內沒有回應。"_s);
    switch (code) {
    case QNetworkReply::ConnectionRefusedError: return L10n::tr(u"收件服務拒絕了連線。"_s);
    case QNetworkReply::RemoteHostClosedError: return L10n::tr(u"收件服務在回應前中斷了連線。"_s);
    case QNetworkReply::HostNotFoundError: return L10n::tr(u"找不到收件服務；請確認網路連線。"_s);
    case QNetworkReply::SslHandshakeFailedError: return L10n::tr(u"無法與收件服務建立安全連線。"_s);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return L10n::tr(u"網路暫時無法使用；請確認網路連線後重試。"_s);
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError: return L10n::tr(u"無法經由代理伺服器連線到收件服務。"_s);
    default: return L10n::tr(u"無法連線到收件服務（錯誤 %@）。"_s, QString::number(int(code)));
    }
}

// Takes no cookie and offers none.
class RefusingCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

} // namespace

// One submission in flight. Its client owns it until it has finished; the reply's connections and the timers
// only name it, so it ends on the thread that submitted, never on the network's own.
struct FeedbackSubmissionClient::Transfer {
    std::unique_ptr<QNetworkAccessManager> manager;
    QNetworkReply* reply = nullptr;
    std::unique_ptr<QTimer> overall;
    QUrl requestURL;
    QString expectedReportID;
    std::shared_ptr<FeedbackSubmissionCancellation> cancellation;
    FeedbackSubmitting::Completion completion;
    QByteArray body;
    bool headChecked = false;
    bool done = false;
    // The client's list of live transfers, which this one leaves when it finishes.
    std::weak_ptr<Transfers> owner;

    ~Transfer()
    {
        // A finished transfer has let its manager go already; a client that goes mid-way ends its transfers with
        // it, the manager taking its reply along. The timer may be what is calling: it goes later.
        manager.reset();
        if (overall)
            overall.release()->deleteLater();
    }

    void finish(FeedbackSubmissionOutcome outcome)
    {
        if (done)
            return;
        done = true;
        if (overall)
            overall->stop();
        // The session ends with the submission: deleting the manager cancels its reply and drops the
        // connection (an abort here would make Qt report a second error for a reply that already failed).
        if (manager)
            manager.release()->deleteLater();
        log().write(u"finished"_s,
                    {{u"outcome"_s, QString::number(outcome.index())}, {u"bytes"_s, QString::number(body.size())}});
        auto report = std::move(completion);
        // Whoever called this holds the transfer until it returns.
        if (const auto transfers = owner.lock())
            transfers->remove(this);
        if (report)
            report(std::move(outcome));
    }

    void fail(FeedbackSubmissionError::Code code) { finish(FeedbackSubmissionError(code)); }

    // Status, length and type, once the answer's head is there. False while it is not.
    bool checkHead()
    {
        if (headChecked)
            return true;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return false;
        headChecked = true;
        const int code = status.toInt();
        // An answer from another address is invalid whatever its status.
        const bool sameAddress = reply->url() == requestURL;
        if (sameAddress && code >= 300 && code <= 399)
            fail(FeedbackSubmissionError::Code::Redirected);
        else if (sameAddress && code != 200 && code != 201)
            finish(FeedbackSubmissionError::http(code));
        else if (!sameAddress || !headAnnouncesJSON())
            fail(FeedbackSubmissionError::Code::InvalidResponse);
        return true;
    }

    // A JSON body within the cap, as far as the head tells.
    bool headAnnouncesJSON() const
    {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > FeedbackSubmissionClient::maximumResponseBytes)
            return false;
        // Parameters such as the character set are not part of the type.
        const QByteArray type = reply->rawHeader("Content-Type").split(';').first().trimmed().toLower();
        return type == "application/json";
    }

    // Everything readable so far, within the cap; cancellation is checked per chunk.
    void drain()
    {
        while (!done && reply->bytesAvailable() > 0) {
            if (cancellation->isCancelled())
                return finish(FeedbackSubmissionCancelled{});
            const QByteArray chunk = reply->read(4096);
            if (body.size() + chunk.size() > FeedbackSubmissionClient::maximumResponseBytes)
                return fail(FeedbackSubmissionError::Code::InvalidResponse);
            body += chunk;
        }
    }

    void onReadyRead()
    {
        if (done || !checkHead() || done)
            return;
        drain();
    }

    void onFinished()
    {
        if (done)
            return;
        const bool haveHead = checkHead();
        if (done)
            return;
        if (reply->error() != QNetworkReply::NoError) {
            // The transfer time-out is the one abort we did not ask for.
            const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError
                || reply->error() == QNetworkReply::TimeoutError;
            const QNetworkReply::NetworkError code = timedOut ? QNetworkReply::TimeoutError : reply->error();
            return finish(FeedbackTransportError{code, timedOut, transportDescription(code, timedOut)});
        }
        if (!haveHead)
            return fail(FeedbackSubmissionError::Code::InvalidResponse); // not an HTTP answer
        drain();
        if (done)
            return;
        if (cancellation->isCancelled())
            return finish(FeedbackSubmissionCancelled{});
        const auto json = Json::parse(body);
        const auto receipt = json ? FeedbackReceipt::fromJson(*json) : std::nullopt;
        if (!receipt || receipt->reportID != expectedReportID
            || !FeedbackSubmissionClient::isReceiptDate(receipt->receivedAt))
            return fail(FeedbackSubmissionError::Code::InvalidResponse);
        finish(*receipt);
    }
};

// Configuration

const QSet<QString>& FeedbackSubmissionConfiguration::allowedEndpointStrings()
{
    static const QSet<QString> allowed = [] {
        const QString endpoint = Bundle::feedbackReportEndpoint();
        if (endpoint.isEmpty() || !isAllowableEndpoint(QUrl(endpoint, QUrl::StrictMode)))
            return QSet<QString>();
        return QSet<QString>{endpoint};
    }();
    return allowed;
}

std::optional<FeedbackSubmissionConfiguration> FeedbackSubmissionConfiguration::current()
{
    const Bundle& bundle = Bundle::main();
    return configuration(bundle, bundle.infoString(u"CFBundleIdentifier"_s).value_or(QString()));
}

std::optional<FeedbackSubmissionConfiguration>
FeedbackSubmissionConfiguration::configuration(const Bundle& info, const QString& bundleID,
                                               const QSet<QString>& allowed)
{
    if (bundleID != Bundle::releaseBundleIdentifier() + u".team-test"_s)
        return std::nullopt;
    const auto text = info.infoString(u"FeedbackReportEndpoint"_s);
    if (!text || !allowed.contains(*text))
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https"_s || !text->startsWith(u"https://"_s))
        return std::nullopt;
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.port() != -1 || url.hasQuery()
        || url.hasFragment())
        return std::nullopt;
    return FeedbackSubmissionConfiguration{url};
}

// Receipt and errors

std::optional<FeedbackReceipt> FeedbackReceipt::fromJson(const JsonValue& json)
{
    const auto reportID = Json::string(json, "reportID");
    const auto receivedAt = Json::string(json, "receivedAt");
    if (!reportID || !receivedAt)
        return std::nullopt;
    return FeedbackReceipt{*reportID, *receivedAt};
}

FeedbackSubmissionError::FeedbackSubmissionError(Code code, int statusCode)
    : std::runtime_error(description(code, statusCode).toStdString()), code_(code), statusCode_(statusCode)
{ }

QString FeedbackSubmissionError::description(Code code, int statusCode)
{
    switch (code) {
    case Code::HTTP:
        if (statusCode == 409)
            return L10n::tr(u"這個回報編號已有不同內容，請重新預覽後再送出。"_s);
        if (statusCode == 413)
            return L10n::tr(u"回報內容過大，請精簡後重試，或改用 Email 回報。"_s);
        if (statusCode == 429)
            return L10n::tr(u"送出次數較多，請稍候再試；內容與同意狀態已保留。"_s);
        return L10n::tr(u"收件服務暫時未能確認回報（%@），內容已保留；可重試或改用 Email。"_s,
                        QString::number(statusCode));
    case Code::TooLarge: return L10n::tr(u"診斷內容超過收件限制，請精簡後重試，或改用 Email 回報。"_s);
    case Code::InvalidResponse: return L10n::tr(u"尚未取得有效的回報編號，內容已保留；可重試或改用 Email。"_s);
    case Code::Redirected: return L10n::tr(u"收件服務的位址發生變動，已停止送出；請改用 Email 回報。"_s);
    }
    return {};
}

// Cancellation

void FeedbackSubmissionCancellation::cancel()
{
    cancelled_.store(true);
    std::function<void()> handler;
    {
        std::lock_guard guard(lock_);
        handler = std::move(handler_);
    }
    if (handler)
        handler();
}

void FeedbackSubmissionCancellation::setHandler(std::function<void()> handler)
{
    std::lock_guard guard(lock_);
    handler_ = std::move(handler);
}

// Client

FeedbackSubmissionClient::FeedbackSubmissionClient(FeedbackSubmissionConfiguration configuration,
                                                   const QSslConfiguration& tls, Timeouts timeouts)
    : configuration_(std::move(configuration)), tls_(tls), timeouts_(timeouts),
      transfers_(std::make_shared<Transfers>())
{ }

QByteArray FeedbackSubmissionClient::requestBody(const FeedbackReport& report)
{
    JsonValue consent = JsonValue::object();
    consent["granted"] = true;
    consent["version"] = Json::fromString(Bundle::feedbackConsentVersion());
    JsonValue envelope = JsonValue::object();
    envelope["consent"] = std::move(consent);
    envelope["report"] = report.toJson();
    QByteArray body = Json::compact(envelope);
    if (body.size() > maximumRequestBytes)
        throw FeedbackSubmissionError(FeedbackSubmissionError::Code::TooLarge);
    return body;
}

bool FeedbackSubmissionClient::isReceiptDate(const QString& text)
{
    if (text.size() > 40)
        return false;
    return Iso8601::parse(text, false) || Iso8601::parse(text, true);
}

void FeedbackSubmissionClient::Transfers::remove(const Transfer* transfer)
{
    std::erase_if(live, [transfer](const std::shared_ptr<Transfer>& each) { return each.get() == transfer; });
}

int FeedbackSubmissionClient::liveSubmissions() const
{
    return int(transfers_->live.size());
}

std::shared_ptr<FeedbackSubmissionCancellation> FeedbackSubmissionClient::submit(const FeedbackReport& report,
                                                                                 Completion completion)
{
    auto cancellation = std::make_shared<FeedbackSubmissionCancellation>();
    auto transfer = std::make_shared<Transfer>();
    transfers_->live.push_back(transfer);
    transfer->owner = transfers_;
    const std::weak_ptr<Transfer> weak = transfer;
    transfer->cancellation = cancellation;
    transfer->completion = std::move(completion);
    transfer->requestURL = configuration_.endpoint;
    transfer->expectedReportID = u"PICTOKEY-"_s + report.idText();

    QByteArray body;
    try {
        body = requestBody(report);
    } catch (const FeedbackSubmissionError& error) {
        // Refused before any connection; the completion still comes later, as for every outcome.
        QTimer::singleShot(0, [weak, error] {
            if (auto alive = weak.lock())
                alive->finish(error);
        });
        return cancellation;
    }

    transfer->manager = std::make_unique<QNetworkAccessManager>();
    QNetworkAccessManager& manager = *transfer->manager;
    manager.setCookieJar(new RefusingCookieJar(&manager));
    manager.setCache(nullptr);
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    QNetworkRequest request(configuration_.endpoint);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(timeouts_.transferMilliseconds);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    request.setSslConfiguration(tls_);

    QNetworkReply* reply = manager.post(request, body);
    transfer->reply = reply;
    // Qt would otherwise buffer an oversized answer whole before we could refuse it.
    reply->setReadBufferSize(4 * maximumResponseBytes);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [weak] {
        if (auto alive = weak.lock(); alive && !alive->done)
            alive->checkHead();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [weak] {
        if (auto alive = weak.lock())
            alive->onReadyRead();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [weak] {
        if (auto alive = weak.lock())
            alive->onFinished();
    });

    transfer->overall = std::make_unique<QTimer>();
    transfer->overall->setSingleShot(true);
    QObject::connect(transfer->overall.get(), &QTimer::timeout, [weak] {
        if (auto alive = weak.lock())
            alive->finish(FeedbackTransportError{QNetworkReply::TimeoutError, true,
                                                 transportDescription(QNetworkReply::TimeoutError, true)});
    });
    transfer->overall->start(timeouts_.overallMilliseconds);

    // The completion comes from the event loop, never from inside cancel().
    cancellation->setHandler([weak] {
        QTimer::singleShot(0, [weak] {
            if (auto alive = weak.lock())
                alive->finish(FeedbackSubmissionCancelled{});
        });
    });
    log().write(u"started"_s, {{u"bytes"_s, QString::number(body.size())}});
    return cancellation;
}

} // namespace pictokey
