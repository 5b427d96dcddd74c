#include "App/Shell/Updater.h"

#include "Data/L10n.h"

#include "App/Shell/VersionComparator.h"
#include "Foundation/Files.h"
#include "Foundation/Log.h"
#include "Platform/Workspace.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

Log updateLog()
{
    return Log(u"update"_s);
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isHttps(const QUrl& url)
{
    return url.isValid() && url.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0 && !url.host().isEmpty();
}

bool isLoopbackHttp(const QUrl& url)
{
    return url.isValid() && url.scheme().compare(u"http"_s, Qt::CaseInsensitive) == 0 && isLoopbackHost(url.host());
}

// A redirect may go to https, or stay on a loopback http feed (tests); nothing else.
bool isAcceptedRedirect(const QUrl& from, const QUrl& to)
{
    return isHttps(to) || (isLoopbackHttp(from) && isLoopbackHttp(to));
}

// The texts of one <item>: its elements by their qualified name, the enclosure's attributes.
AppcastItem readItem(QXmlStreamReader& xml)
{
    AppcastItem item;
    while (xml.readNextStartElement()) {
        const QString name = xml.qualifiedName().toString();
        if (name == u"enclosure") {
            QVariantMap attributes;
            for (const QXmlStreamAttribute& attribute : xml.attributes())
                attributes.insert(attribute.qualifiedName().toString(), attribute.value().toString());
            item.properties.insert(name, attributes);
            xml.skipCurrentElement();
            continue;
        }
        const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        if (!item.properties.contains(name))
            item.properties.insert(name, text);
    }
    const QString versionKey = u"sparkle:version"_s;
    const QVariantMap enclosure = item.properties.value(u"enclosure"_s).toMap();
    item.versionString = item.properties.value(versionKey, enclosure.value(versionKey)).toString();
    item.title = item.properties.value(u"title"_s).toString();
    item.link = item.properties.value(u"link"_s).toString();
    return item;
}

} // namespace

QString toString(Updater::Result::Kind kind)
{
    switch (kind) {
    case Updater::Result::Kind::Offer: return u"offer"_s;
    case Updater::Result::Kind::UpToDate: return u"upToDate"_s;
    case Updater::Result::Kind::Failed: break;
    }
    return u"failed"_s;
}

InfoLookup Updater::infoOf(const Bundle& bundle)
{
    return [&bundle](const QString& key) { return bundle.infoValue(key); };
}

bool Updater::isAcceptedFeedURL(const QUrl& url)
{
    if (isHttps(url) || isLoopbackHttp(url))
        return true;
    return url.isValid() && url.isLocalFile() && !url.toLocalFile().isEmpty();
}

std::unique_ptr<Updater> Updater::make(const InfoLookup& info, Environment environment)
{
    const std::optional<Bundle::InfoValue> value = info ? info(u"SUFeedURL"_s) : std::nullopt;
    if (!value)
        return nullptr;
    const QUrl url =
        std::holds_alternative<QString>(*value) ? QUrl(std::get<QString>(*value), QUrl::StrictMode) : QUrl();
    if (!isAcceptedFeedURL(url)) {
        // The scheme only: the address itself may carry anything.
        updateLog().write(u"feedRefused"_s, {{u"scheme"_s, url.isValid() ? url.scheme().left(16) : u"invalid"_s}});
        return nullptr;
    }
    return std::make_unique<Updater>(info, url, std::move(environment));
}

std::optional<QList<AppcastItem>> Updater::parseAppcast(const QByteArray& bytes, QString* whyNot)
{
    const auto refuse = [whyNot](const QString& reason) {
        if (whyNot)
            *whyNot = reason;
        return std::nullopt;
    };
    QXmlStreamReader xml(bytes);
    QList<AppcastItem> items;
    bool sawChannel = false;
    int depth = 0;
    bool inChannel = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::DTD)
            return refuse(L10n::tr(u"更新資訊宣告了文件類型"_s));
        if (token == QXmlStreamReader::EntityReference)
            return refuse(L10n::tr(u"更新資訊使用了未宣告的實體"_s));
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QString name = xml.qualifiedName().toString();
            if (depth == 1 && name != u"rss")
                return refuse(L10n::tr(u"更新資訊不是 RSS 文件"_s));
            if (depth == 2 && name == u"channel") {
                sawChannel = true;
                inChannel = true;
            } else if (depth == 3 && inChannel && name == u"item") {
                items.append(readItem(xml));
                --depth; // readItem consumed the end of the item
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == 2)
                inChannel = false;
            --depth;
        }
    }
    if (xml.hasError())
        return refuse(L10n::tr(u"XML 格式錯誤（第 %1 行）"_s).arg(xml.lineNumber()));
    if (!sawChannel)
        return refuse(L10n::tr(u"更新資訊沒有頻道"_s));
    return items;
}

Updater::Updater(const InfoLookup& info, QUrl feedURL, Environment environment)
    : feedURL_(std::move(feedURL)), environment_(std::move(environment))
{
    if (environment_.releaseIdentifier.isEmpty())
        environment_.releaseIdentifier = Bundle::releaseBundleIdentifier();
    const auto string = [&info](const QString& key) -> QString {
        const auto value = info(key);
        return value && std::holds_alternative<QString>(*value) ? std::get<QString>(*value) : QString();
    };
    ownVersion_ = string(u"CFBundleShortVersionString"_s);
    ownBuild_ = string(u"CFBundleVersion"_s);
    if (ownBuild_.isEmpty())
        ownBuild_ = ownVersion_;
    // The same-major rule holds only in builds distributed live; the others take any release.
    const auto settings = info(u"DistributionSettings"_s);
    if (settings && std::holds_alternative<QVariantMap>(*settings)) {
        const QVariant mode = std::get<QVariantMap>(*settings).value(u"mode"_s);
        if (mode.typeId() == QMetaType::QString && mode.toString() == u"live")
            delegate_.emplace(info, environment_.releaseIdentifier);
    }
}

Updater::~Updater()
{
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
}

AppcastItem Updater::bestUpdate(const QList<AppcastItem>& items) const
{
    AppcastItem best;
    if (delegate_) {
        best = delegate_->selectUpdate(items);
    } else {
        for (const AppcastItem& item : items) {
            if (best.isEmpty() || VersionComparator::compare(best.versionString, item.versionString) < 0)
                best = item;
        }
    }
    // Only a release later than this build is an update.
    if (best.isEmpty() || VersionComparator::compare(best.versionString, ownBuild_) <= 0)
        return AppcastItem();
    return best;
}

void Updater::checkForUpdates()
{
    if (checking_)
        return;
    checking_ = true;
    body_.clear();
    abortReason_.clear();
    updateLog().write(u"checkStarted"_s, {{u"scheme"_s, feedURL_.scheme()}});

    if (feedURL_.isLocalFile()) {
        const Files::BoundedRead read = Files::readBounded(feedURL_.toLocalFile(), maximumFeedBytes);
        if (read.error == Files::ReadError::TooLarge) {
            fail(L10n::tr(u"更新資訊超過 1 MiB"_s));
            return;
        }
        if (!read.data) {
            fail(L10n::tr(u"無法讀取更新資訊檔案"_s));
            return;
        }
        feedRead(*read.data);
        return;
    }

    if (!network_)
        network_ = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(feedURL_);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(transferTimeoutMs);
    request.setMaximumRedirectsAllowed(5);
    QNetworkReply* reply = network_->get(request);
    reply_ = reply;
    const auto abortWith = [this, reply](const QString& reason) {
        if (abortReason_.isEmpty())
            abortReason_ = reason;
        reply->abort();
    };
    connect(reply, &QNetworkReply::redirected, this, [reply, abortWith](const QUrl& target) {
        const QUrl from = reply->url();
        if (isAcceptedRedirect(from, from.resolved(target)))
            emit reply->redirectAllowed();
        else
            abortWith(L10n::tr(u"重新導向離開了 https"_s));
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, abortWith] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maximumFeedBytes)
            abortWith(L10n::tr(u"更新資訊超過 1 MiB"_s));
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, abortWith] {
        body_ += reply->read(maximumFeedBytes + 1 - body_.size());
        if (body_.size() > maximumFeedBytes)
            abortWith(L10n::tr(u"更新資訊超過 1 MiB"_s));
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (reply_ == reply)
            reply_.clear();
        if (!abortReason_.isEmpty()) {
            fail(abortReason_);
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            updateLog().write(u"checkFailed"_s, {{u"networkError"_s, QString::number(int(reply->error()))}});
            fail(L10n::tr(u"伺服器沒有回應（錯誤 %1）"_s).arg(int(reply->error())));
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 0 && status != 200) {
            fail(L10n::tr(u"伺服器回應 %1"_s).arg(status));
            return;
        }
        body_ += reply->read(maximumFeedBytes + 1 - body_.size());
        if (body_.size() > maximumFeedBytes) {
            fail(L10n::tr(u"更新資訊超過 1 MiB"_s));
            return;
        }
        feedRead(body_);
    });
}

void Updater::feedRead(const QByteArray& bytes)
{
    QString why;
    const std::optional<QList<AppcastItem>> items = parseAppcast(bytes, &why);
    if (!items) {
        fail(why);
        return;
    }
    const AppcastItem best = bestUpdate(*items);
    if (best.isEmpty()) {
        finish({Result::Kind::UpToDate, {}, {}});
        return;
    }
    if (!isHttps(QUrl(best.link, QUrl::StrictMode))) {
        fail(L10n::tr(u"下載頁面不是 https 位址"_s));
        return;
    }
    finish({Result::Kind::Offer, best, {}});
}

void Updater::fail(const QString& reason)
{
    finish({Result::Kind::Failed, {}, L10n::tr(u"無法讀取更新資訊：%1"_s).arg(reason)});
}

void Updater::finish(const Result& result)
{
    checking_ = false;
    body_.clear();
    updateLog().write(u"checkFinished"_s, {{u"result"_s, toString(result.kind)}});
    if (UpdateOfferWindow* window = environment_.offerWindow) {
        switch (result.kind) {
        case Result::Kind::Offer: {
            const AppcastItem item = result.item;
            const QString version =
                MajorVersionPolicy::appcastMarketingVersion(item.properties).value_or(item.versionString);
            QPointer<Updater> self(this);
            window->showOffer(version, ownVersion_, [self, item] {
                if (self)
                    self->openDownloadPage(item);
            });
            break;
        }
        case Result::Kind::UpToDate: window->showUpToDate(); break;
        case Result::Kind::Failed: window->showError(result.message); break;
        }
    }
    if (onCheckFinished)
        onCheckFinished(result);
}

void Updater::openDownloadPage(const AppcastItem& item)
{
    if (delegate_) {
        try {
            delegate_->shouldProceedWithUpdate(item);
        } catch (const UpdateEntitlementError& error) {
            updateLog().write(u"updateRefused"_s, {{u"code"_s, QString::number(UpdateEntitlementError::code)}});
            if (environment_.offerWindow)
                environment_.offerWindow->showError(L10n::tr(UpdateEntitlementError::message()));
            return;
        }
    }
    const QUrl page(item.link, QUrl::StrictMode);
    if (!isHttps(page) || !environment_.workspace)
        return;
    environment_.workspace->openURL(page);
}

} // namespace pictokey
