/*
 * Checks a release feed over the network and turns its newest release into an UpdateCheckResult.
 * checkForUpdates validates the address, creates on first use a QNetworkAccessManager owned by the
 * Updater, and starts a GET. When the reply finishes, the body goes to evaluate, which is static,
 * so it can also judge feed text without any network. A missing or rejected address is reported
 * through a queued call, so the callback never runs before checkForUpdates returns, the same as on
 * the network path.
 */
#include "platform/Updater.h"

#include "core/VersionNumber.h"
#include "platform/AppcastFeed.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
// Passed to setTransferTimeout: the request is aborted when no data moves for 30 seconds.
constexpr int transferTimeoutMs = 30000;
// 4 × 1024 × 1024 = 4,194,304 bytes; the progress handler aborts a download that passes this.
constexpr qint64 maximumFeedBytes = 4 * 1024 * 1024;

bool isLoopback(const QUrl& url)
{
    const QString host = url.host();
    if (host == QStringLiteral("localhost")) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
} // namespace

// The address is trimmed, so one made only of whitespace counts as empty and yields noFeed.
Updater::Updater(const QString& feedAddress, const QString& currentVersion, QObject* parent)
    : QObject(parent)
    , feedAddress_(feedAddress.trimmed())
    , currentVersion_(currentVersion)
{
}

// A parse error is checked before a missing release, so a broken feed reports the parser's text.
// Only a positive VersionNumber::compare gives newerAvailable; an equal or lower version is
// upToDate. releasePage is filled only in the newer case.
UpdateCheckResult Updater::evaluate(const QByteArray& feed, const QString& currentVersion)
{
    UpdateCheckResult result;
    result.currentVersion = currentVersion;
    QString error;
    const std::optional<AppcastFeed::Release> newest = AppcastFeed::newestRelease(feed, &error);
    if (!error.isEmpty()) {
        result.kind = UpdateCheckResult::Kind::failed;
        result.error = error;
        return result;
    }
    if (!newest) {
        result.kind = UpdateCheckResult::Kind::failed;
        result.error = QStringLiteral("the feed lists no release");
        return result;
    }
    // latestVersion is set for both newerAvailable and upToDate, so the message can name it either
    // way.
    result.latestVersion = newest->version;
    if (VersionNumber::compare(newest->version, currentVersion) > 0) {
        result.kind = UpdateCheckResult::Kind::newerAvailable;
        result.releasePage = newest->page;
    } else {
        result.kind = UpdateCheckResult::Kind::upToDate;
    }
    return result;
}

void Updater::checkForUpdates(std::function<void(const UpdateCheckResult&)> done)
{
    UpdateCheckResult result;
    result.currentVersion = currentVersion_;
    // The call is queued on this, so done runs from the event loop after checkForUpdates has
    // returned. Qt drops the call if the Updater is destroyed first.
    auto finishNow = [this, done](UpdateCheckResult outcome) {
        QMetaObject::invokeMethod(this, [done, outcome] { done(outcome); }, Qt::QueuedConnection);
    };
    if (feedAddress_.isEmpty()) {
        result.kind = UpdateCheckResult::Kind::noFeed;
        finishNow(result);
        return;
    }
    const QUrl url(feedAddress_, QUrl::StrictMode);
    if (!url.isValid() || !(url.scheme() == QStringLiteral("https") || (url.scheme() == QStringLiteral("http") && isLoopback(url)))) {
        result.kind = UpdateCheckResult::Kind::failed;
        result.error = QStringLiteral("the feed address is not an https address");
        finishNow(result);
        return;
    }
    // Created once and parented to this, so later checks reuse the same manager.
    if (network_ == nullptr) {
        network_ = new QNetworkAccessManager(this);
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(transferTimeoutMs);
    // A redirect may not leave HTTPS.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network_->get(request);
    // The context object is the reply, so this connection ends with it. abort makes finished fire
    // with OperationCanceledError.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maximumFeedBytes) {
            reply->abort();
        }
    });
    // deleteLater, not delete, because the reply is still inside its own signal; it stays readable
    // until control returns to the event loop.
    connect(reply, &QNetworkReply::finished, this, [this, reply, done] {
        reply->deleteLater();
        UpdateCheckResult outcome;
        if (reply->error() != QNetworkReply::NoError) {
            outcome.kind = UpdateCheckResult::Kind::failed;
            outcome.currentVersion = currentVersion_;
            outcome.error = reply->error() == QNetworkReply::OperationCanceledError
                ? QStringLiteral("the feed is too large")
                : reply->errorString();
        } else {
            // evaluate fills currentVersion itself, so the success path needs no extra assignment.
            outcome = evaluate(reply->readAll(), currentVersion_);
        }
        done(outcome);
    });
}
