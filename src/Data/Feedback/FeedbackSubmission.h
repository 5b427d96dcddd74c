#pragma once
// Direct submission of a feedback report to the report-intake service (team-test builds only).
#include "Data/Feedback/FeedbackReport.h"
#include "Foundation/Bundle.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

namespace pictokey {

struct FeedbackSubmissionConfiguration {
    QUrl endpoint;

    bool operator==(const FeedbackSubmissionConfiguration&) const = default;

    // The build's endpoint setting, when it is an HTTPS URL with a host and the path "/v1/reports" and no
    // user, password, port, query or fragment; otherwise empty. Built once.
    static const QSet<QString>& allowedEndpointStrings();
    // The main bundle's configuration, read afresh each time.
    static std::optional<FeedbackSubmissionConfiguration> current();
    // Only a team-test build whose "FeedbackReportEndpoint" is exactly an allowed endpoint has one.
    static std::optional<FeedbackSubmissionConfiguration> configuration(const Bundle& info, const QString& bundleID,
                                                                        const QSet<QString>& allowed);
    static std::optional<FeedbackSubmissionConfiguration> configuration(const Bundle& info, const QString& bundleID)
    {
        return configuration(info, bundleID, allowedEndpointStrings());
    }
};

// The service's acknowledgement; other members of its answer are ignored.
struct FeedbackReceipt {
    QString reportID;
    QString receivedAt;

    bool operator==(const FeedbackReceipt&) const = default;
    static std::optional<FeedbackReceipt> fromJson(const JsonValue& json);
};

// What the service answered, or refused to accept; what() is the description.
class FeedbackSubmissionError : public std::runtime_error {
public:
    enum class Code { HTTP, TooLarge, InvalidResponse, Redirected };

    explicit FeedbackSubmissionError(Code code, int statusCode = 0);
    static FeedbackSubmissionError http(int statusCode) { return FeedbackSubmissionError(Code::HTTP, statusCode); }

    Code code() const { return code_; }
    int statusCode() const { return statusCode_; }
    QString localizedDescription() const { return description(code_, statusCode_); }
    static QString description(Code code, int statusCode = 0);

    friend bool operator==(const FeedbackSubmissionError& a, const FeedbackSubmissionError& b)
    {
        return a.code_ == b.code_ && a.statusCode_ == b.statusCode_;
    }

private:
    Code code_;
    int statusCode_;
};

// The transfer failed before an answer could be judged: no connection, TLS refused, time-out. The description is
// in the interface language.
struct FeedbackTransportError {
    QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
    bool timedOut = false;
    QString localizedDescription;

    bool operator==(const FeedbackTransportError&) const = default;
};

// The submission was cancelled by its caller.
struct FeedbackSubmissionCancelled {
    bool operator==(const FeedbackSubmissionCancelled&) const = default;
};

using FeedbackSubmissionOutcome =
    std::variant<FeedbackReceipt, FeedbackSubmissionError, FeedbackTransportError, FeedbackSubmissionCancelled>;

// Cancels one submission. Use it on the thread that submitted.
class FeedbackSubmissionCancellation {
public:
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    // The submission's way to stop at once (set by the client).
    void setHandler(std::function<void()> handler);

private:
    std::atomic<bool> cancelled_{false};
    std::mutex lock_;
    std::function<void()> handler_;
};

// What the report model holds; absent means no direct submission.
class FeedbackSubmitting {
public:
    using Completion = std::function<void(FeedbackSubmissionOutcome)>;
    virtual ~FeedbackSubmitting() = default;
    // Starts one submission on the calling thread's event loop; `completion` runs exactly once, later, there.
    virtual std::shared_ptr<FeedbackSubmissionCancellation> submit(const FeedbackReport& report,
                                                                   Completion completion) = 0;
};

struct FeedbackSubmissionTimeouts {
    int transferMilliseconds = 20000; // without progress
    int overallMilliseconds = 30000;  // the whole exchange
};

class FeedbackSubmissionClient : public FeedbackSubmitting {
public:
    using Timeouts = FeedbackSubmissionTimeouts;
    static constexpr qsizetype maximumRequestBytes = 65536;
    static constexpr qsizetype maximumResponseBytes = 8192;

    explicit FeedbackSubmissionClient(FeedbackSubmissionConfiguration configuration,
                                      const QSslConfiguration& tls = QSslConfiguration::defaultConfiguration(),
                                      Timeouts timeouts = {});

    // One POST, never redirected, retried, cached, or given cookies or credentials; the receipt must
    // name this report. The client keeps the submission until it has finished (a submission still running when
    // the last copy of its client goes ends there, without its completion). Use it on one thread.
    std::shared_ptr<FeedbackSubmissionCancellation> submit(const FeedbackReport& report,
                                                           Completion completion) override;
    // Submissions started and not yet finished.
    int liveSubmissions() const;

    // The envelope: compact, sorted keys, "consent" then "report". Throws FeedbackSubmissionError::tooLarge
    // past 65,536 bytes.
    static QByteArray requestBody(const FeedbackReport& report);
    // An ISO-8601 time of at most 40 characters, with or without fractional seconds.
    static bool isReceiptDate(const QString& text);

    const FeedbackSubmissionConfiguration& configuration() const { return configuration_; }

private:
    struct Transfer;
    struct Transfers {
        std::vector<std::shared_ptr<Transfer>> live;
        void remove(const Transfer* transfer);
    };

    FeedbackSubmissionConfiguration configuration_;
    QSslConfiguration tls_;
    Timeouts timeouts_;
    std::shared_ptr<Transfers> transfers_;
};

} // namespace pictokey
