/*
 * Drives the extension through blocking requests to scroll a chat page to its start, so that older
 * messages load, then puts the page back and asks for the capture. orchestrateScrollToTop runs the
 * steps in order: validate the page, record the start metrics, then loop through checkPass,
 * startMarkerVisible, stepTowardTop and a pause. The loop ends when the start marker shows, the
 * pass limit runs out or the run is stopped. A ScrollRun carries the per-run state: session ids,
 * start position, current position, pass and stall counts, and already-warned metrics. Session
 * state is read and changed inside dispatchMainSync or postMain blocks. Requests go through
 * RequestExchange, so the run must be on a thread other than the main and server threads.
 */
#include "export/ScrollOrchestrator.h"

#include "core/ActivityLog.h"
#include "core/Dispatch.h"
#include "core/UuidText.h"
#include "export/ExportResults.h"
#include "export/ExportRuntime.h"
#include "export/ExportSessionState.h"
#include "export/RequestExchange.h"
#include "link/WebSocketServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace {

const QString kStartOfChatSelector = QStringLiteral(
    R"([class*="BotInfoCard_sectionContainer"], [class*="ChatInviteCard_inviteCard"])");
const QString kCollapsedCodeSelector = QStringLiteral(
    R"([class*="MarkdownCodeBlock_collapsible__"][data-collapsed="true"])");
const QString kTimeoutMessage = QStringLiteral("Timeout: Start of chat not reached within limit.");
const QString kMetricsMissing = QStringLiteral("Could not read the chat's scroll position.");

// No reply, a reply without a result, and a missing key all give nullopt, so callers cannot tell
// these cases apart.
std::optional<QString> resultValue(const std::optional<IPCMessage>& reply, const char* key)
{
    if (!reply || !reply->result) {
        return std::nullopt;
    }
    const auto it = reply->result->constFind(QString::fromLatin1(key));
    if (it == reply->result->constEnd()) {
        return std::nullopt;
    }
    return *it;
}

// Base-10 integers with an optional sign; anything else reads as nothing.
std::optional<qint64> parseInteger(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    bool ok = false;
    // Strict base-10 parsing: "42" gives 42, "-3" gives -3, while "12.5" or "abc" fail and give
    // nullopt.
    const qint64 value = text->toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// A metric of a "scrollGetMetrics" reply: a decimal number, a fraction included (a browser at a
// fractional display scale reports offsets such as "119.7080307006836"). A value that is no
// usable number is reported once per run and read as absent.
std::optional<double> metricValue(const std::optional<IPCMessage>& reply, const char* key, QSet<QString>& warned)
{
    const std::optional<QString> text = resultValue(reply, key);
    if (!text) {
        return std::nullopt;
    }
    // Beyond 2^53 a double no longer holds every integer; no page scrolls that far.
    constexpr double largest = 9007199254740992.0;
    bool ok = false;
    const double value = text->toDouble(&ok);
    // NaN and infinities are rejected, and so is a finite value beyond 2^53 such as "1e300"; each
    // of these falls through to the warning below.
    if (ok && std::isfinite(value) && std::abs(value) <= largest) {
        return value;
    }
    const QString name = QString::fromLatin1(key);
    // warned belongs to the run, so a scrollTop that is unusable on every pass is logged only
    // once.
    if (!warned.contains(name)) {
        warned.insert(name);
        appendLog(QStringLiteral("[WARN] Scroll metric ") + name + QStringLiteral(" is no usable number: \"") + *text
            + QStringLiteral("\""));
    }
    return std::nullopt;
}

// Offsets and heights in whole pixels, rounded to the nearest.
std::optional<qint64> roundedMetric(const std::optional<IPCMessage>& reply, const char* key, QSet<QString>& warned)
{
    const std::optional<double> value = metricValue(reply, key, warned);
    // llround rounds halves away from zero: 119.708 gives 120 and -0.5 gives -1.
    return value ? std::optional<qint64>(std::llround(*value)) : std::nullopt;
}

// A real number as the log lines show it: shortest form, always with a fractional part.
QString realText(double value)
{
    // 120 prints as "120" and becomes "120.0"; "119.7" and forms such as "1e+20", "nan" or "inf"
    // are left unchanged.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

QString resultJson(const std::optional<IPCMessage>& reply)
{
    if (!reply || !reply->result) {
        return QStringLiteral("none");
    }
    QVariantMap map;
    for (auto it = reply->result->cbegin(); it != reply->result->cend(); ++it) {
        map.insert(it.key(), it.value());
    }
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact));
}

} // namespace

ScrollOrchestrator::ScrollOrchestrator(ExportRuntime& runtime, ExportSessionState& state, RequestExchange& exchange,
    ExportResults& results)
    : runtime_(runtime)
    , state_(state)
    , exchange_(exchange)
    , results_(results)
{
}

qint64 ScrollOrchestrator::scrollStep(qint64 clientHeight, qint64 stallCount)
{
    // The base is 35% of the client height, truncated, with a floor of 300. The multiplier is 1
    // for stall counts 0–2, stallCount−1 for 3–10 (so 2 to 9), and 10 from 11 up. Example:
    // clientHeight 1000 gives a base of 350; with stallCount 5 the multiplier is 4, giving a step
    // of 1400.
    const qint64 base = std::max<qint64>(static_cast<qint64>(static_cast<double>(clientHeight) * 0.35), 300);
    qint64 multiplier = 1;
    if (stallCount >= 11) {
        multiplier = 10;
    } else if (stallCount >= 3) {
        multiplier = stallCount - 1;
    }
    return base * multiplier;
}

void ScrollOrchestrator::orchestrateScrollToTop()
{
    // Clears an abort flag left by an earlier run; otherwise the first pass check would end this
    // run at once.
    state_.setExportAborted(false);
    appendLog(QStringLiteral("Starting scroll-to-top orchestration (App driven)..."));

    ScrollRun run;
    QString pendingId;
    // Without a current session the ids stay unset and pendingId stays empty.
    dispatchMainSync([&] {
        if (const std::optional<ExportSession>& session = state_.currentExport()) {
            run.sessionId = session->sessionId;
            run.tabId = session->tabId;
            run.windowId = session->windowId;
        }
        pendingId = state_.pendingExportId().value_or(QString());
    });

    // Keep-alive is stopped again by validatePage's failure path, giveUp, endAborted and
    // finishAtTop.
    exchange_.request(QStringLiteral("startKeepAlive"));
    if (!validatePage(run)) {
        return;
    }
    appendLog(QStringLiteral("Export triggered: ") + pendingId);
    if (!takeStartMetrics(run)) {
        return;
    }

    for (;;) {
        if (const Pass checked = checkPass(run); checked != Pass::goOn) {
            return;
        }
        if (startMarkerVisible()) {
            break;
        }
        if (stepTowardTop(run) != Pass::goOn) {
            return;
        }
        runtime_.pause(runtime_.timings().passSleep);
        ++run.pass;
        // The pass count grows after each step. With a passLimit of 100, the run gives up once
        // pass reaches 100, which can only happen while checkPass has not reset the count to 0.
        if (run.pass > runtime_.timings().passLimit - 1) {
            appendLog(kTimeoutMessage);
            // What was loaded so far is not the whole chat: put the page back and give up
            // rather than store a partial note as if it were complete.
            restorePosition(run);
            giveUp(run, kTimeoutMessage);
            return;
        }
    }
    finishAtTop(run);
}

bool ScrollOrchestrator::validatePage(const ScrollRun& run)
{
    const std::optional<IPCMessage> validation = exchange_.request(QStringLiteral("validatePage"));
    // Only an explicit "false" fails validation; a timed-out reply or a missing "ok" key lets the
    // run continue.
    if (resultValue(validation, "ok") != QStringLiteral("false")) {
        return true;
    }
    const QString reason = resultValue(validation, "message").value_or(
        QStringLiteral("This page doesn't appear to be a Poe chat"));
    appendLog(QStringLiteral("❌ Validation Failed: ") + reason);
    // posted without waiting, and the status changes only if the same session is still current
    // when the block runs.
    runtime_.postMain([this, sessionId = run.sessionId] {
        if (state_.isSameSession(sessionId)) {
            state_.setStatus(ExportSession::Status::error);
        }
    });
    IPCArgs showArgs;
    showArgs.message = reason;
    exchange_.request(QStringLiteral("showError"), showArgs);
    exchange_.request(QStringLiteral("stopKeepAlive"));
    // Sent before the disconnect, which the server queues after it.
    dispatchMainSync([&] { results_.sendAbortWithMetrics(reason, run.tabId, run.windowId, std::nullopt); });
    if (WebSocketServer* server = runtime_.webSocketServer()) {
        server->disconnectAllClients();
    }
    runtime_.updateStatus(QStringLiteral("Ready"));
    return false;
}

bool ScrollOrchestrator::takeStartMetrics(ScrollRun& run)
{
    const std::optional<IPCMessage> metrics = exchange_.request(QStringLiteral("scrollGetMetrics"));
    appendLog(QStringLiteral("Raw metrics: ") + resultJson(metrics));
    // An empty result map counts as missing, just like no reply at all.
    if (!metrics || !metrics->result || metrics->result->isEmpty()) {
        // Scrolling blind could leave the user's page anywhere; stop instead.
        appendLog(QStringLiteral("❌ ") + kMetricsMissing);
        dropSession(run); // before the abort: there is no start position to restore
        giveUp(run, kMetricsMissing);
        return false;
    }

    StartPosition& start = run.start;
    QSet<QString>& warned = run.warnedMetrics;
    // Each missing or unusable metric defaults to 0. scrollTop keeps its fraction, while the other
    // metrics are rounded to whole pixels.
    start.scrollTop = metricValue(metrics, "scrollTop", warned).value_or(0.0);
    start.windowX = roundedMetric(metrics, "windowScrollX", warned).value_or(0);
    start.windowY = roundedMetric(metrics, "windowScrollY", warned).value_or(0);
    start.scrollHeight = roundedMetric(metrics, "scrollHeight", warned).value_or(0);
    start.clientHeight = roundedMetric(metrics, "clientHeight", warned).value_or(0);
    // Only the literal text "true" enables negative positions; anything else clamps the position
    // at 0.
    start.acceptsNegative = resultValue(metrics, "acceptsNegative") == QStringLiteral("true");
    // Seeds stall tracking, so the first pass compares against the starting height.
    run.lastHeight = start.scrollHeight;
    run.position = start.scrollTop;
    appendLog(QStringLiteral("Captured start pos: ") + realText(start.scrollTop) + QStringLiteral(" (H: ")
        + QString::number(start.scrollHeight) + QStringLiteral(")"));
    dispatchMainSync([&] { state_.beginScrolling(run.sessionId, start.scrollTop, start.windowX, start.windowY); });
    return true;
}

ScrollOrchestrator::Pass ScrollOrchestrator::checkPass(ScrollRun& run)
{
    if (runtime_.isShuttingDown()) {
        return Pass::ended;
    }
    // A reset request sets the count back to 0 and is logged; the tab-in-front case below also
    // resets it, without logging.
    const ExportSessionState::PassLimit limit = state_.takePassLimit();
    if (limit.resetRequested) {
        run.pass = 0;
        appendLog(QStringLiteral("Timeout grace period reset."));
    }
    if (!limit.tabBackgrounded) {
        run.pass = 0; // the limit counts only passes while the tab is in the background
    }
    if (state_.isExportAborted()) {
        endAborted();
        return Pass::ended;
    }
    const auto grace = runtime_.timings().disconnectGrace;
    if (state_.extensionAbsentFor(grace)) {
        // With no extension every request times out; in the front tab the pass limit would
        // never end the loop.
        appendLog(QStringLiteral("⚠️ No extension connected for ")
            + QString::number(std::chrono::duration_cast<std::chrono::seconds>(grace).count())
            + QStringLiteral(" s; stopping the export."));
        appendLog(QStringLiteral("Export aborted."));
        dropSession(run);
        runtime_.updateStatus(QStringLiteral("Ready"));
        return Pass::ended;
    }
    bool same = false;
    // The session is compared on the main thread; a new or cleared export ends the run with no
    // further requests.
    dispatchMainSync([&] { same = state_.isSameSession(run.sessionId); });
    if (!same) {
        appendLog(QStringLiteral("[INFO] Scroll loop exiting: export changed or cleared"));
        return Pass::ended;
    }
    return Pass::goOn;
}

bool ScrollOrchestrator::startMarkerVisible()
{
    IPCArgs query;
    query.selector = kStartOfChatSelector;
    const std::optional<IPCMessage> found = exchange_.request(QStringLiteral("domQuery"), query);
    // A missing or non-integer count reads as 0, meaning the marker was not found.
    if (parseInteger(resultValue(found, "count")).value_or(0) > 0) {
        appendLog(QStringLiteral("Found Start of Chat marker."));
        return true;
    }
    return false;
}

ScrollOrchestrator::Pass ScrollOrchestrator::stepTowardTop(ScrollRun& run)
{
    sendScrollProgress(run);

    // The page grows and moves as older messages load: read where it is now.
    const std::optional<IPCMessage> current = exchange_.request(QStringLiteral("scrollGetMetrics"));
    // If scrollTop is unusable, the position computed on the previous pass is kept.
    if (const std::optional<double> top = metricValue(current, "scrollTop", run.warnedMetrics)) {
        run.position = *top;
    }
    // An absent height is passed on and counts as a stall in trackStall.
    const std::optional<qint64> height = roundedMetric(current, "scrollHeight", run.warnedMetrics);

    runtime_.pause(runtime_.timings().shortSleep);
    if (state_.isExportAborted()) {
        endAborted();
        return Pass::ended;
    }

    // Example: clientHeight 800 and stallCount 0 give max(280, 300) = 300. From 250, a normal
    // container moves to max(-50, 0) = 0, while one that accepts negatives moves to -50.
    const double step = static_cast<double>(scrollStep(run.start.clientHeight, run.stallCount));
    // Toward the top: in a reversed container the top is the most negative position.
    run.position = run.start.acceptsNegative ? run.position - step : std::max(run.position - step, 0.0);
    IPCArgs scrollArgs;
    scrollArgs.value = run.position;
    exchange_.request(QStringLiteral("scrollSet"), scrollArgs);
    // The height used here was read before this scroll, so its effect shows in the next pass's
    // reading.
    trackStall(run, height);
    return Pass::goOn;
}

void ScrollOrchestrator::trackStall(ScrollRun& run, std::optional<qint64> height)
{
    // Heights 5000, 5000, 5000 raise the stall count to 1, 2, 3, and at 3 the step doubles. A
    // changed height resets the count to 0 and becomes the new baseline.
    if (height && *height != run.lastHeight) {
        run.stallCount = 0;
        run.lastHeight = *height;
    } else {
        ++run.stallCount;
    }
}

// The container goes back to its fractional start scrollTop, and the window to its rounded start
// offsets.
void ScrollOrchestrator::restorePosition(const ScrollRun& run)
{
    IPCArgs scrollArgs;
    scrollArgs.value = run.start.scrollTop;
    exchange_.request(QStringLiteral("scrollSet"), scrollArgs);
    IPCArgs windowArgs;
    windowArgs.windowX = run.start.windowX;
    windowArgs.windowY = run.start.windowY;
    exchange_.request(QStringLiteral("windowSet"), windowArgs);
}

void ScrollOrchestrator::finishAtTop(const ScrollRun& run)
{
    appendLog(QStringLiteral("Top reached. Finalizing export."));
    exchange_.request(QStringLiteral("stopKeepAlive"));
    appendLog(QStringLiteral("Restoring position..."));
    // The page is put back before the code blocks are expanded and before the capture is
    // requested.
    restorePosition(run);
    expandCollapsedCodeBlocks();

    bool same = false;
    // The session check and beginCapture run in one main-thread block, so the session cannot
    // change between the two.
    dispatchMainSync([&] {
        same = state_.isSameSession(run.sessionId);
        if (same) {
            state_.beginCapture();
        }
    });
    if (state_.isExportAborted() || !same) {
        // Stopped while the page was being put back: no capture.
        appendLog(QStringLiteral("Export aborted."));
        runtime_.updateStatus(QStringLiteral("Ready"));
        return;
    }
    std::optional<IPCArgs> captureArgs;
    // The session context is attached only when both tab and window are known. The message is sent
    // without waiting for a reply.
    if (run.tabId && run.windowId) {
        captureArgs = IPCArgs {};
        captureArgs->session = SessionContext {*run.tabId, *run.windowId, ExportSession::wireText(ExportSession::Status::capturing)};
    }
    runtime_.send(ExportRuntime::appMessage(QStringLiteral("command"), QStringLiteral("capture_start"), UuidText::fresh(),
        captureArgs));
    appendLog(QStringLiteral("Requested capture start (App Driven)."));
}

void ScrollOrchestrator::expandCollapsedCodeBlocks()
{
    appendLog(QStringLiteral("Expanding collapsed code blocks..."));
    if (state_.isExportAborted()) {
        return;
    }
    IPCArgs query;
    query.selector = kCollapsedCodeSelector;
    // A missing count reads as 0, and then no click is sent.
    const qint64 count = parseInteger(resultValue(exchange_.request(QStringLiteral("domQuery"), query), "count")).value_or(0);
    appendLog(QStringLiteral("Collapsed code blocks found: ") + QString::number(count));
    if (count > 0) {
        IPCArgs click;
        // The selector narrows the click to button elements inside the collapsed blocks.
        click.selector = kCollapsedCodeSelector + QStringLiteral(" button");
        exchange_.request(QStringLiteral("domClick"), click);
    }
}

void ScrollOrchestrator::sendScrollProgress(const ScrollRun& run)
{
    const int limit = runtime_.timings().passLimit;
    UICommand ui;
    ui.type = QStringLiteral("progress");
    // Integer percentage: pass 37 with a limit of 120 gives 3700/120 = 30, shown as "30%".
    ui.message = QStringLiteral("Loading history... ") + QString::number(run.pass * 100 / limit) + QStringLiteral("%");
    ui.current = run.pass;
    ui.total = limit;
    IPCArgs args;
    args.ui = ui;
    if (run.tabId && run.windowId) {
        args.session = SessionContext {*run.tabId, *run.windowId, ExportSession::wireText(ExportSession::Status::scrolling)};
    }
    // The same args are sent under two command names, each with its own fresh id, and neither
    // waits for a reply.
    for (const char* command : {"update_ui", "ui_render"}) {
        runtime_.send(ExportRuntime::appMessage(QStringLiteral("request"), QString::fromLatin1(command), UuidText::fresh(), args));
    }
}

void ScrollOrchestrator::giveUp(const ScrollRun& run, const QString& reason)
{
    exchange_.request(QStringLiteral("stopKeepAlive"));
    // The abort message, the background-tab notification and the end of the session all happen in
    // one main-thread block.
    dispatchMainSync([&] {
        results_.sendAbortWithMetrics(reason, run.tabId, run.windowId, std::nullopt);
        if (state_.isTabBackgrounded()) {
            results_.scheduleErrorNotification(QStringLiteral("Current Chat"),
                QStringLiteral("Export failed: ") + reason, run.tabId, run.windowId);
        }
        state_.endSessionOf(run.sessionId);
    });
    runtime_.updateStatus(QStringLiteral("Ready"));
}

void ScrollOrchestrator::endAborted()
{
    exchange_.request(QStringLiteral("stopKeepAlive"));
    appendLog(QStringLiteral("Export aborted."));
    runtime_.updateStatus(QStringLiteral("Ready"));
}

void ScrollOrchestrator::dropSession(const ScrollRun& run)
{
    dispatchMainSync([&] { state_.endSessionOf(run.sessionId); });
}
