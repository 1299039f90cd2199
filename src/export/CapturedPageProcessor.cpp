/*
 * Takes a captured page's bytes from the server thread and checks that they are valid UTF-8. It
 * then reads the chat's address and opens processing for the session on the main thread before
 * handing the work to the pool. On the pool, run builds a converter and registers it with the
 * session state so that a lost connection can fail its downloads. It then does a counting pass,
 * does the real pass with the thread released from the pool's count, and writes the note. Every
 * outcome is posted back to the main thread through postOutcome, which drops it if the run's
 * session is no longer current. Each finished run restarts a single-shot timer, so free memory is
 * released once processing has been idle for the timer's delay.
 */
#include "export/CapturedPageProcessor.h"

#include "convert/MarkdownConverter.h"
#include "core/ActivityLog.h"
#include "core/Dispatch.h"
#include "core/MemoryTuning.h"
#include "core/UuidText.h"
#include "export/ExportResults.h"
#include "export/ExportRuntime.h"
#include "export/ExportServices.h"
#include "export/ExportSessionState.h"
#include "link/ChunkAssembler.h"
#include "storage/ExportHistoryManager.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QThreadPool>
#include <QTimer>

namespace {

// Why a download failed whose request went to a connection that is gone.
QString connectionGone()
{
    // Shared failure text: failDownloadsOfGoneConnection and the onRequestDownload hook both fail
    // downloads with it, so the converter reports the same message either way.
    return QStringLiteral("Extension disconnected");
}

} // namespace

CapturedPageProcessor::CapturedPageProcessor(ExportRuntime& runtime, ExportSessionState& state, ExportResults& results,
    const ExportServices& services)
    : runtime_(runtime)
    , state_(state)
    , results_(results)
    , services_(services)
{
    // Parented to the main context, so its timeout runs on the main thread; deleting it in the
    // destructor also removes it from its parent's children.
    memoryReleaseTimer_ = new QTimer(runtime_.mainContext());
    // Single-shot, and restarted by every finished run (start on an active timer restarts it), so
    // the release happens once, one delay after the last run, rather than after each run.
    memoryReleaseTimer_->setSingleShot(true);
    memoryReleaseTimer_->setInterval(runtime_.timings().memoryReleaseDelay);
    QObject::connect(memoryReleaseTimer_, &QTimer::timeout, runtime_.mainContext(), [] { releaseFreeMemory(); });
}

CapturedPageProcessor::~CapturedPageProcessor()
{
    delete memoryReleaseTimer_;
}

void CapturedPageProcessor::processHTML(const QByteArray& data, const QString& requestId,
    const std::optional<QString>& filename, const std::optional<QString>& completionRequestId)
{
    // The converter reads the bytes themselves; the page's text is never copied out whole.
    // Checked without building the text; a page cut inside its last character fails too.
    if (!QByteArrayView(data).isValidUtf8()) {
        // Invalid input never reaches the main thread or the pool and opens no processing;
        // sendErrorResponse posts the error reply itself, and without a completion request nothing
        // is answered at all.
        appendLog(QStringLiteral("[ERR] Failed to decode HTML from data"));
        if (completionRequestId) {
            results_.sendErrorResponse(*completionRequestId, QStringLiteral("Failed to decode HTML"));
        }
        runtime_.updateStatus(QStringLiteral("Ready"));
        return;
    }
    // The chat's address and the session are main-thread state; read them there and start the
    // work from there, so the server thread never waits for the main thread.
    Run run {std::nullopt, requestId, filename, completionRequestId, QString()};
    // run is captured mutable so that chatUrl and sessionId can be filled here on the main thread
    // before it is captured into the background task; the bytes are moved on into that task.
    runtime_.postMain([this, html = data, run]() mutable {
        run.chatUrl = state_.lastActiveTabURL();
        run.sessionId = state_.beginProcessing(run.completionRequestId);
        runtime_.startBackground([this, html = std::move(html), run]() mutable {
            this->run(std::move(html), run);
            // Posted to the main thread because the timer lives there; by this point the
            // conversion has already been removed from the state by run's scope guard.
            runtime_.postMain([this] { memoryReleaseTimer_->start(); });
        });
    });
}

void CapturedPageProcessor::requestAssetDownload(const QString& url)
{
    IPCArgs args;
    args.url = url;
    // Each request carries a fresh message id, unrelated to the page's request id, and the send
    // does not wait for any answer.
    runtime_.send(ExportRuntime::appMessage(QStringLiteral("request"), QStringLiteral("download"), UuidText::fresh(), args));
    appendLog(QStringLiteral("[SERVER] Sent download request for: ") + url);
}

void CapturedPageProcessor::failDownloadsOfGoneConnection()
{
    // Outside the state's lock: failing a download runs the converter's hooks.
    for (const std::shared_ptr<MarkdownConverter>& converter : state_.conversions()) {
        // Each converter registered by startConversion fails every download it is still waiting
        // for, so its real pass stops waiting for answers that cannot come.
        converter->failPendingDownloads(connectionGone());
    }
}

QString CapturedPageProcessor::noteFileName(const QString& wanted)
{
    // Examples: "notes" becomes "notes.md", "a.md" stays unchanged, and a name that sanitises to
    // ".." or to nothing becomes "export.md". The suffix test is case-sensitive, so "A.MD" becomes
    // "A.MD.md".
    QString noteName = MarkdownConverter::sanitizeFilename(wanted);
    if (noteName.isEmpty() || noteName == QStringLiteral(".") || noteName == QStringLiteral("..")) {
        noteName = QStringLiteral("export");
    }
    if (!noteName.endsWith(QStringLiteral(".md"))) {
        noteName += QStringLiteral(".md");
    }
    return noteName;
}

void CapturedPageProcessor::sendExportProgress(const Run& run, qint64 processed, qint64 total)
{
    // The percentage is truncated, not rounded: 2 of 3 gives 66. A total of zero or less shows 0
    // instead of dividing by zero.
    const qint64 percent = total <= 0
        ? 0
        : static_cast<qint64>(static_cast<double>(processed) / static_cast<double>(total) * 100.0);
    UICommand ui;
    ui.type = QStringLiteral("progress");
    ui.message = QStringLiteral("Exporting... ") + QString::number(percent) + QStringLiteral("%");
    ui.current = processed;
    ui.total = total;
    runtime_.postMain([this, run, ui] {
        // A replaced export's progress would show on the panel of the one running now.
        const std::optional<ExportSession>& session = state_.currentExport();
        // A run without a session always passes. A run whose session has ended or been replaced
        // drops its progress.
        if (run.sessionId && (!session || session->sessionId != *run.sessionId)) {
            return;
        }
        // Dereferenced without a check, because onProgress calls this only when the run has a
        // completion request id.
        results_.sendPanel(*run.completionRequestId, ui);
    });
}

void CapturedPageProcessor::installHooks(MarkdownConverter& converter, const Run& run)
{
    converter.logger = [](const QString& text) { appendLog(QStringLiteral("[CONVERTER] ") + text); };
    converter.onProgress = [this, run](qint64 processed, qint64 total) {
        if (run.completionRequestId) {
            sendExportProgress(run, processed, total);
        }
    };
    // The converter is captured by reference; the hook is a member of that converter, so it lives
    // no longer than the converter does.
    converter.onRequestDownload = [this, &converter](const QString& url) {
        requestAssetDownload(url);
        // Nothing can answer while no extension is connected (the answer path runs right
        // here, with the download already registered).
        if (!state_.isExtensionConnected()) {
            // Failing the download at once, with no data and the gone-connection message, lets the
            // real pass go on instead of waiting for an answer.
            converter.saveDownloadedFile(url, std::nullopt, connectionGone());
        }
    };
    // Applied only when the timings override the converter's waits; otherwise the converter keeps
    // its own.
    if (const auto& waits = runtime_.timings().converterWaits) {
        converter.setWaitDurations(waits->deadline, waits->stall, waits->poll);
    }
}

namespace {

// While the real run waits for the extension's answers, its thread does not count against the
// pool: a new export's work never waits for a thread held by a wait.
class WaitOutsidePool {
public:
    explicit WaitOutsidePool(QThreadPool& pool)
        : pool_(pool)
    {
        // Frees this thread's slot so the pool can start another task. The destructor's
        // reserveThread takes the slot back, and because it runs during unwinding, a throwing pass
        // is balanced too.
        pool_.releaseThread();
    }
    ~WaitOutsidePool() { pool_.reserveThread(); }
    // Not copyable, since a copy would reserve a slot a second time for one release.
    WaitOutsidePool(const WaitOutsidePool&) = delete;
    WaitOutsidePool& operator=(const WaitOutsidePool&) = delete;

private:
    QThreadPool& pool_;
};

} // namespace

void CapturedPageProcessor::run(QByteArray html, const Run& run)
{
    // Returns before any converter exists, so nothing is registered, written or reported.
    if (runtime_.isShuttingDown()) {
        return;
    }

    std::shared_ptr<MarkdownConverter> converter;
    try {
        // The chat's address is passed only when the main thread found one; an empty string
        // becomes no address.
        converter = std::make_shared<MarkdownConverter>(html, std::nullopt, std::nullopt,
            run.chatUrl.isEmpty() ? std::nullopt : std::optional<QString>(run.chatUrl));
    } catch (const std::exception& error) {
        reportConversionFailed(run, QString::fromUtf8(error.what()));
        return;
    }
    // Drops this run's reference to the bytes before the long passes.
    html.clear();
    state_.startConversion(converter);
    // The scope guard unregisters the converter on every return below and on exceptions, so a gone
    // connection never reaches a finished run.
    const auto removeConversion = qScopeGuard([this, &converter] { state_.removeConversion(converter); });

    // A requested filename wins over the converter's suggestion, and either one goes through
    // noteFileName. For example, with no request and a suggestion "chat", the name is "chat.md" if
    // sanitising keeps it.
    const QString noteName = noteFileName(run.filename.value_or(converter->suggestedFilename()));
    converter->updateFilename(noteName);
    installHooks(*converter, run);
    const QString title = converter->title();
    appendLog(QStringLiteral("Starting conversion for: ") + title);
    runtime_.postMain([this, sessionId = run.sessionId, title] { state_.setChatTitle(sessionId, title); });

    // Checked after the title is known, so the missing-vault outcome can name the chat in its
    // notification. This page's chunk buffer is dropped because no pass will run.
    if (!services_.vault.getVaultURL()) {
        services_.chunks.clear(run.requestId);
        state_.clearActiveConverter(converter);
        reportMissingVault(title, run);
        return;
    }

    QString note;
    try {
        // The count is reset before the counting pass (true). The second pass does the downloads
        // and returns the Markdown.
        converter->setTotalAssets(0);
        converter->process(true);
        appendLog(QStringLiteral("[INFO] Scanned ") + QString::number(converter->totalAssets())
            + QStringLiteral(" assets to download"));
        // Only the second pass waits on the extension, so only it runs outside the pool's count;
        // the guard ends with the try block.
        const WaitOutsidePool waiting(runtime_.pool());
        note = converter->process(false);
    } catch (const std::exception& error) {
        reportConversionFailed(run, QString::fromUtf8(error.what()));
        return;
    }
    appendLog(QStringLiteral("[INFO] Generated Markdown in-memory for: ") + noteName);
    services_.chunks.clear(run.requestId);
    state_.clearActiveConverter(converter);

    // An export that ended or was replaced meanwhile writes nothing: its retry will.
    bool current = false;
    // Blocks this pool thread until the main thread has answered, so the check always happens
    // before the write. The label names what a stale run drops.
    dispatchMainSync([&] { current = state_.isCurrentOutcome(run.sessionId, QStringLiteral("note ") + noteName); });
    if (!current) {
        return;
    }
    try {
        // The note and the converter's downloaded assets are written together; the result gives
        // the vault's name and the note's path inside it.
        const ExportResult result = services_.writer.write(note, noteName, converter->assets());
        recordWritten(title, result.vaultName, result.relativePath, run);
    } catch (const std::exception& error) {
        reportWriteFailed(title, noteName, QString::fromUtf8(error.what()), run);
    }
    // Logged after a write failure as well as after a success.
    appendLog(QStringLiteral("✅ Export Processed: ") + noteName);
}

void CapturedPageProcessor::postOutcome(const Run& run, std::function<void(bool ownsSession)> report)
{
    runtime_.postMain([this, sessionId = run.sessionId, report = std::move(report)] {
        // Checked on the main thread when the task runs, not when it is posted, so an outcome
        // posted before a newer export began is still dropped.
        if (!state_.isCurrentOutcome(sessionId, QStringLiteral("export result"))) {
            return;
        }
        // A run without a session id opened none, so it ends no session. report gets the flag so
        // that its replies end the session only when the run owns it.
        const bool ownsSession = sessionId.has_value();
        report(ownsSession);
        if (ownsSession) {
            state_.endSession();
        }
        // Leaves the status alone if another export is running.
        results_.showReadyWhenIdle();
    });
}

void CapturedPageProcessor::reportConversionFailed(const Run& run, const QString& message)
{
    appendLog(QStringLiteral("❌ Conversion failed: ") + message);
    // With no completion request id there is no one to reply to, but the session still ends
    // through postOutcome.
    postOutcome(run, [this, message, completionRequestId = run.completionRequestId](bool ownsSession) {
        if (completionRequestId) {
            results_.sendErrorResult(*completionRequestId, message, ownsSession, std::nullopt);
        }
    });
}

void CapturedPageProcessor::reportMissingVault(const QString& title, const Run& run)
{
    appendLog(ExportResults::configureVault());
    postOutcome(run, [this, title, completionRequestId = run.completionRequestId](bool ownsSession) {
        if (completionRequestId) {
            results_.sendErrorResult(*completionRequestId, ExportResults::configureVault(),
                ownsSession, std::nullopt);
        }
        // Notifies only while the tab is backgrounded; otherwise the panel's error is the only
        // notice.
        if (state_.isTabBackgrounded()) {
            results_.scheduleErrorNotification(title,
                QStringLiteral("Export Failed: ") + ExportResults::configureVault(), std::nullopt, std::nullopt);
        }
    });
}

void CapturedPageProcessor::recordWritten(const QString& title, const QString& vaultName, const QString& relativePath,
    const Run& run)
{
    // info holds the vault and file names that the history entry and the success notification use.
    const ObsidianOpenInfo info = ObsidianOpenInfo::make(vaultName, relativePath);
    ExportHistoryItem item;
    item.title = title;
    item.finalPath = info.file;
    item.vaultName = info.vault;
    item.timestamp = QDateTime::currentDateTimeUtc();
    item.success = true;
    // The entry is made on the main thread, and is on disk before the reply says "Saved": the
    // wait for its sync is this thread's, never the main thread's.
    bool current = false;
    dispatchMainSync([&] {
        // A run without a session always records. The check and the add run together in one
        // main-thread block, so no session change can come between them.
        current = !run.sessionId || state_.isSameSession(run.sessionId);
        if (current) {
            services_.history.add(item);
        }
    });
    if (current) {
        // Skipped for a stale run, since nothing was added.
        services_.history.flush();
    }
    postOutcome(run, [this, title, info, completionRequestId = run.completionRequestId](bool ownsSession) {
        appendLog(QStringLiteral("✅ Pushed to Obsidian"));
        // The notification is scheduled whether or not a reply is owed.
        results_.scheduleSuccessNotification(title, info);
        if (completionRequestId) {
            results_.sendSuccessResponse(*completionRequestId, info, ownsSession);
        }
    });
}

void CapturedPageProcessor::reportWriteFailed(const QString& title, const QString& noteName, const QString& message,
    const Run& run)
{
    postOutcome(run, [this, title, noteName, message, completionRequestId = run.completionRequestId](bool ownsSession) {
        // The failed entry records the note name as its path; because it is added inside report, a
        // stale run leaves no history entry.
        results_.addFailedHistoryItem(title, noteName, message);
        appendLog(QStringLiteral("Export failed: ") + message);
        if (state_.isTabBackgrounded()) {
            results_.scheduleErrorNotification(title, QStringLiteral("Export failed: ") + message,
                std::nullopt, std::nullopt);
        }
        if (completionRequestId) {
            results_.sendErrorResult(*completionRequestId, message, ownsSession, std::nullopt);
        }
    });
}
