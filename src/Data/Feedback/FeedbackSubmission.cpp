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

// Takes no cookie and offers none.
class RefusingCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// One submission in flight. Kept alive by its reply's connections until the manager is gone.
struct Transfer : std::enable_shared_from_this<Transfer> {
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
            return finish(FeedbackTransportError{timedOut ? QNetworkReply::TimeoutError : reply->error(), timedOut,
                                                 timedOut ? u"The request timed out."_s : reply->errorString()});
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

} // namespace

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
    : configuration_(std::move(configuration)), tls_(tls), timeouts_(timeouts)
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

std::shared_ptr<FeedbackSubmissionCancellation> FeedbackSubmissionClient::submit(const FeedbackReport& report,
                                                                                 Completion completion)
{
    auto cancellation = std::make_shared<FeedbackSubmissionCancellation>();
    auto transfer = std::make_shared<Transfer>();
    transfer->cancellation = cancellation;
    transfer->completion = std::move(completion);
    transfer->requestURL = configuration_.endpoint;
    transfer->expectedReportID = u"PICTOKEY-"_s + report.idText();

    QByteArray body;
    try {
        body = requestBody(report);
    } catch (const FeedbackSubmissionError& error) {
        // Refused before any connection; the completion still comes later, as for every outcome.
        QTimer::singleShot(0, [transfer, error] { transfer->finish(error); });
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
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [transfer] {
        if (!transfer->done)
            transfer->checkHead();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [transfer] { transfer->onReadyRead(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [transfer] { transfer->onFinished(); });

    const std::weak_ptr<Transfer> weak = transfer;
    transfer->overall = std::make_unique<QTimer>();
    transfer->overall->setSingleShot(true);
    QObject::connect(transfer->overall.get(), &QTimer::timeout, [weak] {
        if (auto alive = weak.lock())
            alive->finish(FeedbackTransportError{QNetworkReply::TimeoutError, true, u"The request timed out."_s});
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
