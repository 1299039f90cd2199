/*
 * Fails an export session that nothing else would end, working on the main thread. A repeating
 * timer runs check() while a session exists and stops itself once none does. check() fails a
 * capturing session when no extension has been connected for the disconnect grace, or when no page
 * request has arrived within the capture start limit. It also fails a downloading session that
 * outlasts the processing limit. Announcements of incomplete captures and of dropped chunk
 * payloads come from other threads and are posted to the main thread before they read session
 * state. Every path ends in fail(), which does the full failure handling only for the session that
 * is still current.
 */
#include "export/SessionWatchdog.h"

#include "core/ActivityLog.h"
#include "export/ExportResults.h"
#include "export/ExportRuntime.h"
#include "export/ExportSessionState.h"
#include "link/ChunkAssembler.h"

#include <QTimer>

namespace {

constexpr ExportSession::Status kCapturing = ExportSession::Status::capturing;
constexpr ExportSession::Status kDownloading = ExportSession::Status::downloading;

// Truncates to whole seconds, so 1500 ms gives "1" and 900 ms gives "0".
QString seconds(std::chrono::milliseconds duration)
{
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

} // namespace

SessionWatchdog::SessionWatchdog(ExportRuntime& runtime, ExportSessionState& state, ExportResults& results,
    ChunkAssembler& chunks)
    : runtime_(runtime)
    , state_(state)
    , results_(results)
    , chunks_(chunks)
{
    // The timer's parent is the main context, and the connection uses that context, so check()
    // runs on the main context's thread.
    timer_ = new QTimer(runtime_.mainContext());
    timer_->setInterval(runtime_.timings().sessionCheckInterval);
    QObject::connect(timer_, &QTimer::timeout, runtime_.mainContext(), [this] { check(); });
    // The token is kept so the destructor can unregister. The observer may be called on any
    // thread, which is why payloadsDropped() posts its work.
    dropObserverToken_ = chunks_.addDropObserver(
        [this](const QStringList& requestIds, const QStringList& forRoom) { payloadsDropped(requestIds, forRoom); });
}

SessionWatchdog::~SessionWatchdog()
{
    // Unregistering first means the chunk store no longer calls into this object once it is gone.
    chunks_.removeDropObserver(dropObserverToken_);
    delete timer_;
}

void SessionWatchdog::watch()
{
    // watch() may be called for every new session; calling start() on an active timer would
    // restart its interval, so a running timer is left alone.
    if (!timer_->isActive()) {
        timer_->start();
    }
}

const ExportSession* SessionWatchdog::capturingSession() const
{
    const std::optional<ExportSession>& session = state_.currentExport();
    return session && session->status == kCapturing ? &*session : nullptr;
}

void SessionWatchdog::check()
{
    const std::optional<ExportSession>& session = state_.currentExport();
    if (!session) {
        // With no session the timer stops; the next session needs another watch() call.
        timer_->stop();
        return;
    }
    const ExportTimings& timings = runtime_.timings();
    // The time spent in the current status, measured on the steady clock so that wall-clock
    // changes do not shorten or stretch it.
    const auto inStatus = std::chrono::steady_clock::now() - session->statusSince;
    if (session->status == kCapturing) {
        const std::optional<QString> page = state_.pageRequestId();
        std::optional<QString> reason;
        // Extension absence is tested first and applies even when the page has arrived; the start
        // limit applies only while no page request exists. For example, with a 30 s start limit,
        // no page and 31 s in capturing, the reason is "no page data for 30s."
        if (state_.extensionAbsentFor(timings.disconnectGrace)) {
            reason = QStringLiteral("Capture stopped: no extension connected for ") + seconds(timings.disconnectGrace)
                + QStringLiteral("s.");
        } else if (!page && inStatus > timings.captureStartLimit) {
            reason = QStringLiteral("Capture not started: no page data for ") + seconds(timings.captureStartLimit)
                + QStringLiteral("s.");
        }
        if (reason) {
            // The partial chunks of the page are dropped. The reply goes to the page's message
            // when there is one, else to the session's own waiting request.
            if (page) {
                chunks_.clear(*page);
            }
            fail(*reason, session->sessionId, page ? page : session->replyRequestId);
        }
        // A capturing session never falls through to the downloading check.
        return;
    }
    if (session->status == kDownloading && inStatus > timings.processingLimit) {
        // The run goes on where it is stuck; whatever it reports later is stale.
        fail(QStringLiteral("Processing did not finish within ") + seconds(timings.processingLimit) + QStringLiteral("s."),
            session->sessionId, session->replyRequestId);
    }
}

void SessionWatchdog::captureIncomplete(const QString& requestId, PageHandler processPage)
{
    // Called on the server thread. Session state is read only after posting to the main thread,
    // and the session id is taken at announcement time, so a session started during the grace is
    // not failed.
    runtime_.postMain([this, requestId, processPage = std::move(processPage)] {
        // Only a session waiting for its page owns the announcement.
        std::optional<QString> sessionId;
        if (const ExportSession* session = capturingSession()) {
            sessionId = session->sessionId;
        }
        QTimer::singleShot(runtime_.timings().captureGrace, runtime_.mainContext(),
            [this, requestId, processPage, sessionId] { graceOver(requestId, processPage, sessionId); });
    });
}

void SessionWatchdog::graceOver(const QString& requestId, const PageHandler& processPage,
    const std::optional<QString>& sessionId)
{
    // Late chunks completed the page within the grace: it is handed on and nothing fails.
    if (const std::optional<QByteArray> data = chunks_.getData(requestId)) {
        processPage(*data);
        return;
    }
    // On an ordered connection the missing chunks are not coming any more.
    chunks_.clear(requestId);
    // Nothing more happens unless the state still takes this outcome for the session that was
    // waiting when the announcement came.
    if (!state_.isCurrentOutcome(sessionId, QStringLiteral("incomplete capture"))) {
        return;
    }
    const ExportSession* waiting = capturingSession();
    // When that session is no longer the one capturing, fail() gets no session id and only the
    // message under requestId receives the error.
    const bool stillWaiting = sessionId && waiting && waiting->sessionId == *sessionId;
    fail(QStringLiteral("Capture incomplete: chunks of the page are missing."), stillWaiting ? sessionId : std::nullopt,
        requestId);
}

void SessionWatchdog::payloadsDropped(const QStringList& requestIds, const QStringList& forRoom)
{
    runtime_.postMain([this, requestIds, forRoom] {
        const ExportSession* session = capturingSession();
        const std::optional<QString> page = state_.pageRequestId();
        // Only drops that include the current capturing session's page end it.
        if (!session || !page || !requestIds.contains(*page)) {
            return;
        }
        // The limit is shown in whole MiB by integer division: 64 × 1024 × 1024 bytes gives "64".
        if (forRoom.contains(*page)) {
            fail(QStringLiteral("Capture incomplete: the page went past the ")
                    + QString::number(chunks_.unfinishedLimit() / (1024 * 1024))
                    + QStringLiteral(" MiB held for unfinished captures."),
                session->sessionId, page);
            return;
        }
        // Any other drop of the page counts as idleness; the limit is converted to milliseconds
        // for seconds().
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(chunks_.idleLimit());
        fail(QStringLiteral("Capture incomplete: no page data for ") + seconds(idle) + QStringLiteral("s."),
            session->sessionId, page);
    });
}

void SessionWatchdog::fail(const QString& reason, const std::optional<QString>& sessionId,
    const std::optional<QString>& replyTo)
{
    const std::optional<ExportSession>& session = state_.currentExport();
    // Full failure handling only when the named session is the current export; a missing id or
    // another current session gets only the reply.
    const bool own = sessionId && session && session->sessionId == *sessionId;
    if (!own) {
        // A page handed over outside any export session: only its message learns why.
        if (replyTo) {
            results_.sendErrorResult(*replyTo, reason, false, std::nullopt);
        }
        return;
    }
    const QString title = session->titleForFailure();
    const qint64 tabId = session->tabId;
    const qint64 windowId = session->windowId;

    appendLog(QStringLiteral("❌ Export failed: ") + reason);
    // No note name is known yet: the entry is under the chat's title.
    results_.addFailedHistoryItem(title, title, reason);
    results_.scheduleErrorNotification(title, QStringLiteral("Export failed: ") + reason, tabId, windowId);
    if (replyTo) {
        results_.sendErrorResult(*replyTo, reason, true, std::nullopt);
    }
    // The session ends only after the log entry, history item, notification and reply have been
    // issued.
    state_.endSession();
    results_.showReadyWhenIdle();
}
