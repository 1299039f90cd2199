/*
 * Handles the extension's start and abort messages on the main thread. An invoke is refused when a
 * known extension version is below the minimum, or when another tab's unfinished export is
 * running. Otherwise, if tab and window are given, it opens a session and arms the watchdog, then
 * triggers the export. The export either fails at once without a vault or hands the scroll to the
 * pool. Both abort paths mark the export aborted and end the session; abort_export ignores an
 * abort for a tab other than the running one.
 */
#include "export/ExportLifecycle.h"

#include "core/ActivityLog.h"
#include "core/VersionNumber.h"
#include "export/ExportResults.h"
#include "export/ExportRuntime.h"
#include "export/ExportSessionState.h"
#include "export/ExportShell.h"
#include "export/ScrollOrchestrator.h"
#include "export/SessionWatchdog.h"
#include "storage/VaultManager.h"

ExportLifecycle::ExportLifecycle(ExportRuntime& runtime, ExportSessionState& state, ExportResults& results,
    SessionWatchdog& watchdog, ScrollOrchestrator& scroll, const VaultManager& vault)
    : runtime_(runtime)
    , state_(state)
    , results_(results)
    , watchdog_(watchdog)
    , scroll_(scroll)
    , vault_(vault)
{
}

void ExportLifecycle::handleInvokeExport(const IPCMessage& message)
{
    const std::optional<IPCArgs>& args = message.args;
    // A refusal is addressed to the tab that asked, and leaves a running export alone.
    std::optional<IPCArgs> askingTab;
    // Only with both ids. The refusal carries the asking tab's ids and an error status, so it
    // never uses the running export's context.
    if (args && args->tabId && args->windowId) {
        IPCArgs context;
        context.tabId = args->tabId;
        context.windowId = args->windowId;
        context.session = SessionContext {*args->tabId, *args->windowId, ExportSession::wireText(ExportSession::Status::error)};
        askingTab = context;
    }

    const std::optional<QString>& version = state_.connectedExtensionVersion();
    // A missing version is never refused; only a known version below the minimum is.
    if (version && VersionNumber::compare(*version, QString::fromLatin1(minimumExtensionVersion)) < 0) {
        results_.sendErrorResult(message.request_id,
            QStringLiteral("Chrome Extension version ") + *version
                + QStringLiteral(" is too old. Please update to 0.10.0+ via Chrome Web Store."),
            false, askingTab);
        return;
    }
    if (args) {
        // With the tab or the window missing, no session opens; the given ids are only remembered
        // as the last export's for later replies and notifications.
        if (!args->tabId || !args->windowId) {
            state_.setLastExport(args->tabId, args->windowId);
        } else {
            const std::optional<ExportSession>& running = state_.currentExport();
            // The same tab, or a finished export on another tab, may be replaced by a new session.
            if (running && running->tabId != *args->tabId && !running->isFinished()) {
                results_.sendErrorResult(message.request_id, QStringLiteral("Export already in progress in another tab"),
                    false, askingTab);
                return;
            }
            state_.startSession(*args->tabId, *args->windowId, message.request_id);
            watchdog_.watch();
        }
    }
    // Cleared before the trigger, so a new export starts as a foreground one.
    state_.clearTabBackgrounded();
    triggerExportToObsidian();
}

void ExportLifecycle::triggerExportToObsidian()
{
    appendLog(QStringLiteral("Export triggered: ") + state_.newPendingExport());
    runtime_.updateStatus(QStringLiteral("Exporting..."));

    // Checked on the main thread before any pool work starts.
    if (!vault_.getVaultURL()) {
        std::optional<qint64> tabId;
        std::optional<qint64> windowId;
        if (const std::optional<ExportSession>& session = state_.currentExport()) {
            tabId = session->tabId;
            windowId = session->windowId;
        }
        if (state_.isTabBackgrounded()) {
            results_.scheduleErrorNotification(QStringLiteral("Current Chat"),
                QStringLiteral("Export Failed: ") + ExportResults::configureVault(), tabId, windowId);
        }
        // Without a session, the tab and window are sent empty.
        results_.sendAbortWithMetrics(ExportResults::configureVault(), tabId, windowId, std::nullopt);
        // The export is over: a session left behind would refuse every other tab's export.
        state_.endSession();
        runtime_.updateStatus(QStringLiteral("Ready"));
        if (ExportShell* shell = runtime_.shell()) {
            shell->showOnboarding(OnboardingMode::onboarding);
        }
        return;
    }
    runtime_.startBackground([this] { scroll_.orchestrateScrollToTop(); });
}

void ExportLifecycle::handleRequestAbort(const std::optional<IPCArgs>& args)
{
    const QString reason = args && args->message ? *args->message : QStringLiteral("User Cancelled");
    appendLog(QStringLiteral("Request Abort received: ") + reason);
    // Sent before the session ends, so the abort can still carry the session's start scroll
    // positions when the tab matches.
    results_.sendAbortWithMetrics(reason, args ? args->tabId : std::nullopt, args ? args->windowId : std::nullopt,
        std::nullopt);
    state_.setExportAborted(true);
    state_.endSession();
    runtime_.updateStatus(QStringLiteral("Ready"));
}

void ExportLifecycle::handleAbortExport(const std::optional<IPCArgs>& args)
{
    const std::optional<qint64> tabId = args ? args->tabId : std::nullopt;
    const std::optional<ExportSession>& session = state_.currentExport();
    appendLog(QStringLiteral("[DEBUG] abort_export received: tabId=") + QString::number(tabId.value_or(-1)));
    // An abort without a tab id, or with no running export, is applied.
    if (tabId && session && *tabId != session->tabId) {
        appendLog(QStringLiteral("[INFO] Ignoring stale abort_export for tab ") + QString::number(*tabId)
            + QStringLiteral(", current export is on tab ") + QString::number(session->tabId));
        return;
    }
    // Read before endSession clears the session.
    const QString chatTitle = session ? session->titleForFailure() : QStringLiteral("Current Chat");
    state_.setExportAborted(true);
    state_.endSession();
    const QString reason = args && args->message ? *args->message : QStringLiteral("Unknown reason");
    appendLog(QStringLiteral("🛑 Export aborted by extension: ") + reason);
    if (state_.isTabBackgrounded()) {
        results_.scheduleErrorNotification(chatTitle, QStringLiteral("Export failed: ") + reason,
            args ? args->tabId : std::nullopt, args ? args->windowId : std::nullopt);
    }
}
