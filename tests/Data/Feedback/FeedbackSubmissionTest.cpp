#include "Data/Feedback/FeedbackSubmission.h"

#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "Data/Feedback/FeedbackTestReports.h"
#include "Support/TempDir.h"
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;
using pictokey::testing::sampleReport;

namespace {

QByteArray testCertificateFile(const QString& name)
{
    QFile file(pictokey::testing::sourceDir() + u"/tests/Data/Feedback/TestCertificates/"_s + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Processes events until `done` holds or the bound passes.
bool waitUntil(const std::function<bool()>& done, int milliseconds = 15000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

// An HTTPS server on 127.0.0.1 with the test-only certificate. It reads each request whole, records it
// and answers with `answer` as raw bytes, then closes; with no answer set it stays silent.
class LoopbackHttpsServer : public QTcpServer {
public:
    struct Request {
        QByteArray head;
        QByteArray body;
    };

    LoopbackHttpsServer()
        : certificate_(testCertificateFile(u"loopback.crt"_s)), key_(testCertificateFile(u"loopback.key"_s), QSsl::Rsa)
    {
        listen(QHostAddress::LocalHost, 0);
    }

    bool ready() const { return isListening() && !certificate_.isNull() && !key_.isNull(); }
    QUrl endpoint() const { return QUrl(u"https://127.0.0.1:%1/v1/reports"_s.arg(serverPort())); }
    // A client configuration that trusts this server's certificate only.
    QSslConfiguration trustingTLS() const
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates({certificate_});
        return tls;
    }

    QByteArray answer;
    QList<Request> requests;
    int connections = 0;
    int disconnections = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        ++connections;
        connect(socket, &QSslSocket::disconnected, this, [this] { ++disconnections; });
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer->left(end);
            qsizetype length = 0;
            for (const QByteArray& line : head.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (buffer->size() < end + 4 + length)
                return;
            requests.append({head, buffer->mid(end + 4, length)});
            buffer->clear();
            if (!answer.isEmpty()) {
                socket->write(answer);
                socket->disconnectFromHost();
            }
        });
        socket->startServerEncryption();
    }

private:
    QSslCertificate certificate_;
    QSslKey key_;
};

QByteArray httpAnswer(int status, const QByteArray& body, const QByteArray& type = "application/json",
                      bool declareLength = true, const QByteArray& extraHeaders = {})
{
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
    if (!type.isEmpty())
        answer += "Content-Type: " + type + "\r\n";
    if (declareLength)
        answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return answer + extraHeaders + "Connection: close\r\n\r\n" + body;
}

QByteArray receipt(const QString& reportID = u"PICTOKEY-0F8B2C4E-1A2B-4C3D-8E9F-A0B1C2D3E4F5"_s,
                   const QString& receivedAt = u"2026-12-16T04:01:12Z"_s)
{
    return (u"{\"reportID\":\"%1\",\"receivedAt\":\"%2\"}"_s).arg(reportID, receivedAt).toUtf8();
}

std::string describe(const FeedbackSubmissionOutcome& outcome)
{
    if (const auto* r = std::get_if<FeedbackReceipt>(&outcome))
        return "receipt " + r->reportID.toStdString();
    if (const auto* e = std::get_if<FeedbackSubmissionError>(&outcome))
        return std::string("submission error: ") + e->what();
    if (const auto* t = std::get_if<FeedbackTransportError>(&outcome))
        return "transport error: " + t->localizedDescription.toStdString();
    return "cancelled";
}

class FeedbackSubmissionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ready()); }

    FeedbackSubmissionClient client(FeedbackSubmissionTimeouts timeouts = {}) const
    {
        return FeedbackSubmissionClient({server.endpoint()}, server.trustingTLS(), timeouts);
    }

    // Submits and waits for the outcome; `whileRunning` may act on the cancellation meanwhile.
    FeedbackSubmissionOutcome submit(const FeedbackReport& report, FeedbackSubmissionTimeouts timeouts = {},
                                     const std::function<void(FeedbackSubmissionCancellation&)>& whileRunning = {})
    {
        FeedbackSubmissionClient submitter = client(timeouts);
        std::optional<FeedbackSubmissionOutcome> outcome;
        int completions = 0;
        const auto cancellation = submitter.submit(report, [&](FeedbackSubmissionOutcome result) {
            ++completions;
            outcome = std::move(result);
        });
        if (whileRunning)
            whileRunning(*cancellation);
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); })) << "no outcome";
        EXPECT_LE(completions, 1);
        return outcome.value_or(FeedbackSubmissionOutcome(FeedbackTransportError{}));
    }

    FeedbackSubmissionOutcome answeredWith(const QByteArray& answer)
    {
        server.answer = answer;
        return submit(sampleReport());
    }

    static std::optional<FeedbackSubmissionError::Code> errorCode(const FeedbackSubmissionOutcome& outcome)
    {
        const auto* error = std::get_if<FeedbackSubmissionError>(&outcome);
        return error ? std::optional(error->code()) : std::nullopt;
    }

    LoopbackHttpsServer server;
};

} // namespace

TEST_F(FeedbackSubmissionTest, OkAndCreatedGiveTheReceiptOfOnePostOfTheEnvelope)
{
    for (int status : {200, 201}) {
        server.requests.clear();
        const auto outcome = answeredWith(httpAnswer(status, receipt()));
        ASSERT_TRUE(std::holds_alternative<FeedbackReceipt>(outcome)) << status << ": " << describe(outcome);
        EXPECT_EQ(std::get<FeedbackReceipt>(outcome),
                  (FeedbackReceipt{u"PICTOKEY-0F8B2C4E-1A2B-4C3D-8E9F-A0B1C2D3E4F5"_s, u"2026-12-16T04:01:12Z"_s}));
        ASSERT_EQ(server.requests.size(), 1);
        const auto& request = server.requests.first();
        EXPECT_TRUE(request.head.startsWith("POST /v1/reports HTTP/1.1\r\n")) << request.head.constData();
        const QByteArray head = request.head.toLower();
        EXPECT_TRUE(head.contains("content-type: application/json\r\n"));
        EXPECT_TRUE(head.contains("accept: application/json\r\n"));
        EXPECT_FALSE(head.contains("cookie:"));
        EXPECT_FALSE(head.contains("authorization:"));
        EXPECT_EQ(request.body, FeedbackSubmissionClient::requestBody(sampleReport()));
    }
}

TEST_F(FeedbackSubmissionTest, EnvelopeIsOneCompactLineWithConsentFirst)
{
    const QByteArray body = FeedbackSubmissionClient::requestBody(sampleReport());
    EXPECT_TRUE(body.startsWith("{\"consent\":{\"granted\":true,\"version\":\""
                                + Bundle::feedbackConsentVersion().toUtf8() + "\"},\"report\":{"));
    EXPECT_FALSE(body.contains('\n'));
    EXPECT_TRUE(body.contains("\"id\":\"0F8B2C4E-1A2B-4C3D-8E9F-A0B1C2D3E4F5\""));
    EXPECT_TRUE(body.contains(u"面板沒有出現"_s.toUtf8()));
}

TEST_F(FeedbackSubmissionTest, RedirectIsRefusedAndNeverFollowed)
{
    const QByteArray location = "Location: " + server.endpoint().toString().toUtf8() + "/elsewhere\r\n";
    const auto outcome = answeredWith(httpAnswer(302, {}, {}, true, location));
    EXPECT_EQ(errorCode(outcome), FeedbackSubmissionError::Code::Redirected) << describe(outcome);
    EXPECT_EQ(server.requests.size(), 1);
}

TEST_F(FeedbackSubmissionTest, OtherStatusesAreHttpErrorsWithTheirTexts)
{
    const std::pair<int, QString> cases[] = {
        {204, u"收件服務暫時未能確認回報（204），內容已保留；可重試或改用 Email。"_s},
        {409, u"這個回報編號已有不同內容，請重新預覽後再送出。"_s},
        {413, u"回報內容過大，請精簡後重試，或改用 Email 回報。"_s},
        {429, u"送出次數較多，請稍候再試；內容與同意狀態已保留。"_s},
        {500, u"收件服務暫時未能確認回報（500），內容已保留；可重試或改用 Email。"_s},
    };
    for (const auto& [status, text] : cases) {
        const auto outcome = answeredWith(httpAnswer(status, status == 204 ? QByteArray() : receipt()));
        const auto* error = std::get_if<FeedbackSubmissionError>(&outcome);
        ASSERT_TRUE(error) << status << ": " << describe(outcome);
        EXPECT_EQ(*error, FeedbackSubmissionError::http(status));
        EXPECT_EQ(error->localizedDescription(), text);
    }
}

TEST_F(FeedbackSubmissionTest, AnswerMustBeJsonWhateverItsParametersOrCase)
{
    const std::pair<QByteArray, bool> cases[] = {
        {"application/json; charset=utf-8", true},
        {"APPLICATION/JSON", true},
        {"text/plain", false},
        {"application/json-seq", false},
        {"", false},
    };
    for (const auto& [type, accepted] : cases) {
        const auto outcome = answeredWith(httpAnswer(200, receipt(), type));
        EXPECT_EQ(std::holds_alternative<FeedbackReceipt>(outcome), accepted) << type.constData();
        if (!accepted) {
            EXPECT_EQ(errorCode(outcome), FeedbackSubmissionError::Code::InvalidResponse) << type.constData();
        }
    }
}

TEST_F(FeedbackSubmissionTest, AnswersPastEightKilobytesAreRefusedDeclaredOrStreamed)
{
    // The receipt padded with blanks, still valid JSON, to an exact size.
    const auto padded = [](qsizetype size) { return receipt() + QByteArray(size - receipt().size(), ' '); };
    for (bool declared : {true, false}) {
        const auto exact = answeredWith(httpAnswer(200, padded(8192), "application/json", declared));
        EXPECT_TRUE(std::holds_alternative<FeedbackReceipt>(exact)) << declared << ": " << describe(exact);
        const auto over = answeredWith(httpAnswer(200, padded(8193), "application/json", declared));
        EXPECT_EQ(errorCode(over), FeedbackSubmissionError::Code::InvalidResponse)
            << declared << ": " << describe(over);
    }
}

TEST_F(FeedbackSubmissionTest, EnvelopePastSixtyFourKilobytesIsRefusedBeforeAnyConnection)
{
    FeedbackReport report = sampleReport();
    report.problem.clear();
    const qsizetype base = FeedbackSubmissionClient::requestBody(report).size();

    report.problem = QString(65537 - base, u'a');
    const auto refused = submit(report);
    EXPECT_EQ(errorCode(refused), FeedbackSubmissionError::Code::TooLarge) << describe(refused);
    EXPECT_EQ(server.connections, 0);

    report.problem = QString(65536 - base, u'a');
    server.answer = httpAnswer(200, receipt());
    const auto sent = submit(report);
    EXPECT_TRUE(std::holds_alternative<FeedbackReceipt>(sent)) << describe(sent);
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests.first().body.size(), 65536);
}

TEST_F(FeedbackSubmissionTest, ReceiptMustNameThisReportAndCarryAnInternetTime)
{
    const QString id = u"PICTOKEY-0F8B2C4E-1A2B-4C3D-8E9F-A0B1C2D3E4F5"_s;
    const QString fortyOne = u"2026-12-16T04:01:12.123456789+00:00"_s + QString(6, u' ');
    const std::pair<QByteArray, bool> cases[] = {
        {receipt(id, u"2026-12-16T04:01:12Z"_s), true},
        {receipt(id, u"2026-12-16T04:01:12.123+08:00"_s), true},
        {R"({"reportID":"PICTOKEY-0F8B2C4E-1A2B-4C3D-8E9F-A0B1C2D3E4F5","receivedAt":"2026-12-16T04:01:12Z","x":[1]})",
         true},
        {receipt(id.toLower()), false},
        {receipt(u"REPORT-0F8B2C4E-1A2B-4C3D-8E9F-A0B1C2D3E4F5"_s), false},
        {receipt(u"PICTOKEY-11111111-2222-4333-8444-555555555555"_s), false},
        {receipt(id, fortyOne), false},
        {receipt(id, u"2026-12-16"_s), false},
        {R"({"reportID":"PICTOKEY-0F8B2C4E-1A2B-4C3D-8E9F-A0B1C2D3E4F5"})", false},
        {R"({"reportID":"PICTOKEY-0F8B2C4E-1A2B-4C3D-8E9F-A0B1C2D3E4F5","receivedAt":5})", false},
        {"[]", false},
        {"not json", false},
    };
    for (const auto& [body, accepted] : cases) {
        const auto outcome = answeredWith(httpAnswer(200, body));
        EXPECT_EQ(std::holds_alternative<FeedbackReceipt>(outcome), accepted) << body.constData();
        if (!accepted) {
            EXPECT_EQ(errorCode(outcome), FeedbackSubmissionError::Code::InvalidResponse) << body.constData();
        }
    }
    EXPECT_EQ(fortyOne.size(), 41);
    EXPECT_TRUE(FeedbackSubmissionClient::isReceiptDate(u"2026-12-16T04:01:12.123456789+00:00"_s));
}

TEST_F(FeedbackSubmissionTest, CancellationEndsTheSubmissionWithTheCancellation)
{
    const auto outcome = submit(sampleReport(), {}, [&](FeedbackSubmissionCancellation& cancellation) {
        ASSERT_TRUE(waitUntil([&] { return !server.requests.isEmpty(); }));
        cancellation.cancel();
    });
    EXPECT_TRUE(std::holds_alternative<FeedbackSubmissionCancelled>(outcome)) << describe(outcome);
}

TEST_F(FeedbackSubmissionTest, SilentServerEndsInTheTimeOut)
{
    // Each limit alone: the transfer without progress, then the whole exchange.
    for (const FeedbackSubmissionTimeouts timeouts :
         {FeedbackSubmissionTimeouts{300, 60000}, FeedbackSubmissionTimeouts{60000, 300}}) {
        const auto outcome = submit(sampleReport(), timeouts);
        const auto* error = std::get_if<FeedbackTransportError>(&outcome);
        ASSERT_TRUE(error) << describe(outcome);
        EXPECT_TRUE(error->timedOut);
        EXPECT_EQ(error->localizedDescription, L10n::tr(u"收件服務在時限內沒有回應。"_s));
    }
}

TEST_F(FeedbackSubmissionTest, ARefusedConnectionIsDescribedInTheInterfaceLanguage)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    FeedbackSubmissionClient refused({QUrl(u"https://127.0.0.1:%1/v1/reports"_s.arg(port))}, server.trustingTLS());
    std::optional<FeedbackSubmissionOutcome> outcome;
    refused.submit(sampleReport(), [&](FeedbackSubmissionOutcome result) { outcome = std::move(result); });
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    const auto* error = std::get_if<FeedbackTransportError>(&*outcome);
    ASSERT_TRUE(error) << describe(*outcome);
    EXPECT_EQ(error->code, QNetworkReply::ConnectionRefusedError);
    EXPECT_EQ(error->localizedDescription, L10n::tr(u"收件服務拒絕了連線。"_s));
}

TEST_F(FeedbackSubmissionTest, TheClientKeepsEachSubmissionUntilItEnds)
{
    server.answer = httpAnswer(200, receipt());
    FeedbackSubmissionClient submitter = client();
    std::optional<FeedbackSubmissionOutcome> outcome;
    int liveWhenAnswered = -1;
    submitter.submit(sampleReport(), [&](FeedbackSubmissionOutcome result) {
        liveWhenAnswered = submitter.liveSubmissions();
        outcome = std::move(result);
    });
    EXPECT_EQ(submitter.liveSubmissions(), 1);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(std::holds_alternative<FeedbackReceipt>(*outcome)) << describe(*outcome);
    EXPECT_EQ(liveWhenAnswered, 0);
    EXPECT_EQ(submitter.liveSubmissions(), 0);
}

TEST_F(FeedbackSubmissionTest, AClientThatGoesEndsItsSubmissionsWithoutAnAnswer)
{
    auto submitter = std::make_unique<FeedbackSubmissionClient>(client());
    bool answered = false;
    submitter->submit(sampleReport(), [&](const FeedbackSubmissionOutcome&) { answered = true; });
    ASSERT_TRUE(waitUntil([&] { return !server.requests.isEmpty(); }));
    submitter.reset();
    EXPECT_TRUE(waitUntil([&] { return server.disconnections > 0; })) << "the connection was not dropped";
    EXPECT_FALSE(answered);
}

TEST_F(FeedbackSubmissionTest, UntrustedPeerIsATransportError)
{
    server.answer = httpAnswer(200, receipt());
    FeedbackSubmissionClient untrusting({server.endpoint()});
    std::optional<FeedbackSubmissionOutcome> outcome;
    untrusting.submit(sampleReport(), [&](FeedbackSubmissionOutcome result) { outcome = std::move(result); });
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    const auto* error = std::get_if<FeedbackTransportError>(&*outcome);
    ASSERT_TRUE(error) << describe(*outcome);
    EXPECT_FALSE(error->timedOut);
    EXPECT_EQ(error->localizedDescription, L10n::tr(u"無法與收件服務建立安全連線。"_s));
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST(FeedbackSubmissionConfigurationTest, OnlyTheTeamTestFlavourWithTheExactAllowedEndpoint)
{
    const QString allowedEndpoint = u"https://reports.example.com/v1/reports"_s;
    const QString teamTest = Bundle::releaseBundleIdentifier() + u".team-test"_s;
    pictokey::testing::TempDir root;
    const auto infoWith = [&](const QString& endpoint) {
        QFile file(root.file(u"Info.json"_s));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(endpoint.isNull() ? QByteArray("{}")
                                     : (u"{\"FeedbackReportEndpoint\": \"%1\"}"_s.arg(endpoint)).toUtf8());
        file.close();
        return Bundle(root.path());
    };
    const auto configured = [&](const QString& endpoint, const QString& bundleID, const QSet<QString>& allowed) {
        return FeedbackSubmissionConfiguration::configuration(infoWith(endpoint), bundleID, allowed);
    };
    const QSet<QString> allowed{allowedEndpoint};

    const auto exact = configured(allowedEndpoint, teamTest, allowed);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->endpoint, QUrl(allowedEndpoint));

    for (const QString& flavour : {u""_s, u".internal"_s, u".library-review"_s, u".qa-free.library-review"_s}) {
        EXPECT_FALSE(configured(allowedEndpoint, Bundle::releaseBundleIdentifier() + flavour, allowed))
            << flavour.toStdString();
    }
    for (const QString& endpoint :
         {allowedEndpoint + u'/', u"https://reports.example.com:443/v1/reports"_s,
          u"HTTPS://reports.example.com/v1/reports"_s, allowedEndpoint + u"?a=1"_s, QString()}) {
        EXPECT_FALSE(configured(endpoint, teamTest, allowed)) << endpoint.toStdString();
    }
    // Even an allowed text must be a plain HTTPS address.
    for (const QString& odd :
         {u"http://reports.example.com/v1/reports"_s, u"https://user:secret@reports.example.com/v1/reports"_s,
          u"https://reports.example.com/v1/reports#top"_s}) {
        EXPECT_FALSE(configured(odd, teamTest, {odd})) << odd.toStdString();
    }
}

TEST(FeedbackSubmissionConfigurationTest, BuildWithoutAnEndpointHasNone)
{
    if (!Bundle::feedbackReportEndpoint().isEmpty())
        GTEST_SKIP() << "this build sets an endpoint";
    EXPECT_TRUE(FeedbackSubmissionConfiguration::allowedEndpointStrings().isEmpty());
    EXPECT_FALSE(FeedbackSubmissionConfiguration::current());
}
