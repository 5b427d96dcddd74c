#pragma once
#include "App/Shell/MajorVersionPolicy.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace pictokey {

class MainQueue;
class Workspace;

// The window that answers "檢查更新…". Feed texts are shown as plain text.
class UpdateOfferWindow {
public:
    virtual ~UpdateOfferWindow() = default;
    // "Pictokey <version> is available (you have <own>)" with "Open download page".
    virtual void showOffer(const QString& version, const QString& ownVersion,
                           std::function<void()> openDownloadPage) = 0;
    // "Pictokey is up to date".
    virtual void showUpToDate() = 0;
    // A failed check or a refused update, with its message.
    virtual void showError(const QString& message) = 0;
};

// The update check. Only when the user asks, it reads the feed (an RSS appcast), chooses the
// newest release the build may update to, and offers that release's page. Nothing from the
// feed is downloaded, run or installed: its values are compared and shown, and the only
// action is opening an https page at the user's click. Main thread.
class Updater : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maximumFeedBytes = qint64(1024) * 1024;
    static constexpr int transferTimeoutMs = 30000;

    struct Environment {
        UpdateOfferWindow* offerWindow = nullptr; // none: the answer only reaches `onCheckFinished`
        Workspace* workspace = nullptr;           // opens the release page; none: nothing opens
        QString releaseIdentifier;                // the release bundle identifier when empty
    };

    struct Result {
        enum class Kind { Offer, UpToDate, Failed };
        Kind kind = Kind::UpToDate;
        AppcastItem item; // the release offered
        QString message;  // the failure's text
    };

    // The information dictionary of a bundle.
    static InfoLookup infoOf(const Bundle& bundle);
    // An updater when "SUFeedURL" names an https address, a file, or http to a loopback
    // address; none otherwise (a refused address is logged by its scheme only).
    static std::unique_ptr<Updater> make(const InfoLookup& info, Environment environment);
    static bool isAcceptedFeedURL(const QUrl& url);
    // The items of an appcast; none with the reason for a document type, malformed XML or no
    // RSS channel.
    static std::optional<QList<AppcastItem>> parseAppcast(const QByteArray& bytes, QString* whyNot = nullptr);

    Updater(const InfoLookup& info, QUrl feedURL, Environment environment);
    ~Updater() override;

    const QUrl& feedURL() const { return feedURL_; }
    // Absent without "DistributionSettings" mode "live": then every release is a candidate.
    const std::optional<SameMajorUpdaterDelegate>& delegate() const { return delegate_; }
    bool isChecking() const { return checking_; }

    // Reads the feed now (a check under way is left to finish) and shows the answer.
    void checkForUpdates();
    // The offer's button: asks the delegate, then opens the release's https page.
    void openDownloadPage(const AppcastItem& item);
    // The release a check would offer from these items; the empty item when none is newer.
    AppcastItem bestUpdate(const QList<AppcastItem>& items) const;

    std::function<void(const Result&)> onCheckFinished;

private:
    void finish(const Result& result);
    void fail(const QString& reason);
    void feedRead(const QByteArray& bytes);

    QUrl feedURL_;
    Environment environment_;
    std::optional<SameMajorUpdaterDelegate> delegate_;
    QString ownVersion_; // marketing version
    QString ownBuild_;   // build, compared with the releases' builds
    std::unique_ptr<QNetworkAccessManager> network_;
    QPointer<QNetworkReply> reply_;
    QByteArray body_;
    QString abortReason_;
    bool checking_ = false;
};

QString toString(Updater::Result::Kind kind);

} // namespace pictokey
