/*
 * Routes what arrives over the extension's WebSocket connection. Raw frames are decoded into IPC
 * messages; anything that does not decode is only logged. handleIPCMessage hands responses to a
 * waiting request through RequestExchange, stores page and file chunks, and looks every other
 * command up in a fixed table of handlers. Handlers that read or change the session, the lifecycle
 * or the shell post their work to the main thread, while chunk, asset and tab-status handling run
 * on the delivering thread against the locked state. Connects and disconnects fail the downloads
 * asked of the previous connection and update the connection flags.
 */
#include "export/MessageDispatcher.h"

#include "convert/MarkdownConverter.h"
#include "core/ActivityLog.h"
#include "core/AppState.h"
#include "core/Graphemes.h"
#include "core/UuidText.h"
#include "export/CapturedPageProcessor.h"
#include "export/ExportLifecycle.h"
#include "export/ExportResults.h"
#include "export/ExportRuntime.h"
#include "export/ExportServices.h"
#include "export/ExportSessionState.h"
#include "export/ExportShell.h"
#include "export/RequestExchange.h"
#include "export/SessionWatchdog.h"
#include "link/Base64.h"
#include "link/ChunkAssembler.h"
#include "storage/AppConfig.h"
#include "storage/ExportHistoryManager.h"

#include <QHash>
#include <QStringDecoder>

#include <functional>

// Holds references only; every part passed in must outlive the dispatcher.
MessageDispatcher::MessageDispatcher(ExportRuntime& runtime, ExportSessionState& state, RequestExchange& exchange,
    ExportLifecycle& lifecycle, CapturedPageProcessor& processor, ExportResults& results, SessionWatchdog& watchdog,
    const ExportServices& services)
    : runtime_(runtime)
    , state_(state)
    , exchange_(exchange)
    , lifecycle_(lifecycle)
    , processor_(processor)
    , results_(results)
    , watchdog_(watchdog)
    , services_(services)
{
}

void MessageDispatcher::serverDidReceiveMessage(WebSocketServer&, const QByteArray& bytes)
{
    std::optional<QByteArray> chunk;
    // A message that decodes takes the same path as one the server decoded itself; anything else
    // is only logged below.
    if (std::optional<IPCMessage> message = IPCMessage::decode(bytes, chunk)) {
        handleIPCMessage(*message, chunk);
        return;
    }
    // Logged as text when the bytes are valid UTF-8, otherwise only by their size.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        appendLog(QStringLiteral("[WS-SERVER] RCV: ") + QString::number(bytes.size()) + QStringLiteral(" bytes (Binary)"));
        return;
    }
    // When cut returns a shortened text it is logged with "..." appended; otherwise the text is
    // logged whole.
    const std::optional<QString> cut = Graphemes::cut(text, 200);
    appendLog(QStringLiteral("WS-RCV: ") + (cut ? *cut + QStringLiteral("...") : text));
}

void MessageDispatcher::serverDidReceiveDecodedMessage(WebSocketServer&, const QByteArray&, const IPCMessage& decoded,
    const std::optional<QByteArray>& chunk)
{
    // The server already decoded this message, so the raw bytes go unused.
    handleIPCMessage(decoded, chunk);
}

void MessageDispatcher::serverDidLog(WebSocketServer&, const QString& line)
{
    // The per-message read and decode lines would flood the log.
    if (line.startsWith(QStringLiteral("ReadLoop:")) || line.startsWith(QStringLiteral("ProcessMessage:"))) {
        return;
    }
    appendLog(QStringLiteral("[WS-LOG] ") + line);
}

void MessageDispatcher::serverDidConnect(WebSocketServer&)
{
    // A new client replaces the old one without a disconnect: what the old one was asked for
    // is not coming.
    processor_.failDownloadsOfGoneConnection();
    state_.noteConnected();
    AppState::shared().setExtensionConnected(true);
    appendLog(QStringLiteral("WebSocket Client connected"));
    // Sent only while onboarding shows, under a fresh request id; nothing here waits for an
    // answer.
    if (AppState::shared().showOnboarding()) {
        runtime_.send(ExportRuntime::appMessage(QStringLiteral("command"), QStringLiteral("close_connect_tab"), UuidText::fresh()));
    }
}

void MessageDispatcher::serverDidDisconnect(WebSocketServer&)
{
    state_.noteDisconnected();
    processor_.failDownloadsOfGoneConnection();
    AppState::shared().setExtensionConnected(false);
    // The version is main-thread state, so it is cleared by a posted closure; the connection flag
    // above is atomic and set directly.
    runtime_.postMain([this] { state_.setConnectedExtensionVersion(std::nullopt); });
    appendLog(QStringLiteral("WebSocket Client disconnected"));
}

void MessageDispatcher::reply(const IPCMessage& incoming, const QMap<QString, QString>& result, const QString& command)
{
    // The response keeps the incoming request id so the extension can pair the two; an empty
    // `command` echoes the incoming one, while get_session_status passes session_status instead.
    IPCMessage response = ExportRuntime::appMessage(QStringLiteral("response"),
        command.isEmpty() ? incoming.command : command, incoming.request_id);
    response.result = result;
    runtime_.send(response);
}

void MessageDispatcher::handleIPCMessage(const IPCMessage& message, const std::optional<QByteArray>& chunk)
{
    using Handler = std::function<void(MessageDispatcher&, const IPCMessage&)>;
    // Nothing waits for a scroll's end (the scroll loop waits on its own requests): these two
    // are known and need nothing.
    static const Handler ignore = [](MessageDispatcher&, const IPCMessage&) {};
    // Built once, on first use. Handlers receive the dispatcher as an argument, so the static
    // table captures no `this`.
    static const QHash<QString, Handler> handlers {
        {QStringLiteral("scroll_complete"), ignore},
        {QStringLiteral("scroll_error"), ignore},
        {QStringLiteral("check_destination"), &MessageDispatcher::handleCheckDestination},
        {QStringLiteral("handshake"), &MessageDispatcher::handleHandshake},
        {QStringLiteral("log"), &MessageDispatcher::handleLog},
        {QStringLiteral("save_file_complete"), &MessageDispatcher::handleSaveFileComplete},
        {QStringLiteral("save_file_error"), &MessageDispatcher::handleSaveFileError},
        {QStringLiteral("exportMarkdown"), &MessageDispatcher::handleExportMarkdown},
        {QStringLiteral("capture_complete"), [](MessageDispatcher& self, const IPCMessage& m) {
             self.handleCaptureAnnounced(m, QStringLiteral("Capture Complete (%1 bytes). Processing..."),
                 QStringLiteral("[ERR] capture_complete called but data incomplete for RID: "));
         }},
        {QStringLiteral("saveDomHtmlWrite"), [](MessageDispatcher& self, const IPCMessage& m) {
             self.handleCaptureAnnounced(m, QStringLiteral("HTML Assembly Complete (%1 bytes). Processing..."),
                 QStringLiteral("[ERR] saveDomHtmlWrite called but data incomplete for RID: "));
         }},
        {QStringLiteral("get_session_status"), &MessageDispatcher::handleSessionStatus},
        {QStringLiteral("invoke_export"), [](MessageDispatcher& self, const IPCMessage& m) {
             ExportLifecycle& lifecycle = self.lifecycle_;
             // The lifecycle reference and a copy of the message are captured, because `m` is only
             // a reference that ends with this call.
             self.runtime_.postMain([&lifecycle, m] { lifecycle.handleInvokeExport(m); });
         }},
        {QStringLiteral("request_abort"), [](MessageDispatcher& self, const IPCMessage& m) {
             ExportLifecycle& lifecycle = self.lifecycle_;
             // Only the args are copied: the abort handlers read nothing else of the message.
             self.runtime_.postMain([&lifecycle, args = m.args] { lifecycle.handleRequestAbort(args); });
         }},
        {QStringLiteral("abort_export"), [](MessageDispatcher& self, const IPCMessage& m) {
             ExportLifecycle& lifecycle = self.lifecycle_;
             self.runtime_.postMain([&lifecycle, args = m.args] { lifecycle.handleAbortExport(args); });
         }},
        {QStringLiteral("reset_timeout"), [](MessageDispatcher& self, const IPCMessage&) { self.handleResetTimeout(); }},
        {QStringLiteral("update_tab_status"), &MessageDispatcher::handleUpdateTabStatus},
        {QStringLiteral("open_result"), [](MessageDispatcher& self, const IPCMessage&) {
             // Captures the dispatcher by reference, so it must still exist when the main thread
             // runs the closure.
             self.runtime_.postMain([&self] { self.handleOpenResult(); });
         }},
    };

    const QString& command = message.command;
    // A ping is neither logged nor answered.
    if (command == QStringLiteral("ping")) {
        return;
    }
    appendLog(QStringLiteral("[SERVER] CMD: ") + command + QStringLiteral(" (RID: ") + message.request_id + QStringLiteral(")"));

    if (message.type == QStringLiteral("response") || message.type == QStringLiteral("error")) {
        // When deliverReply reports the reply taken, nothing more is done with it.
        if (exchange_.deliverReply(message)) {
            return;
        }
        // Nobody waits for it (any more): treat it as a command.
    }
    // Chunk commands are handled before the table because they carry data that must be stored, not
    // a handler to run.
    if (command == QStringLiteral("saveDomHtmlChunk") || command == QStringLiteral("save_file")) {
        handleChunk(message, chunk);
        return;
    }
    if (const auto it = handlers.constFind(command); it != handlers.constEnd()) {
        (*it)(*this, message);
        return;
    }
    // An unknown command is only logged.
    appendLog(QStringLiteral("RCV CMD: ") + command);
}

void MessageDispatcher::handleCheckDestination(const IPCMessage& message)
{
    // isRunning is always "true" because the app is answering; isReachable depends only on whether
    // a vault URL is configured.
    const bool hasVault = services_.vault.getVaultURL().has_value();
    reply(message, {
        {QStringLiteral("isRunning"), QStringLiteral("true")},
        {QStringLiteral("isReachable"), hasVault ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("message"), hasVault ? QString() : QStringLiteral("Please configure Obsidian Vault in Mossbridge App")},
    });
}

void MessageDispatcher::handleHandshake(const IPCMessage& message)
{
    // A handshake without a version leaves the stored one as it was; the reply below does not wait
    // for the posted update.
    if (message.args && message.args->version) {
        const QString version = *message.args->version;
        runtime_.postMain([this, version] { state_.setConnectedExtensionVersion(version); });
    }
    reply(message, {
        {QStringLiteral("app_running"), QStringLiteral("true")},
        {QStringLiteral("app_version"), AppConfig::appVersion()},
        {QStringLiteral("min_extension_version"), QString::fromLatin1(ExportLifecycle::minimumExtensionVersion)},
    });
}

void MessageDispatcher::handleLog(const IPCMessage& message)
{
    // A log message without args is dropped without a log line.
    if (!message.args) {
        return;
    }
    const QString text = message.args->message.value_or(QString());
    const std::optional<QString> url = message.args->url;
    runtime_.postMain([this, text, url] {
        appendLog(url ? text + QStringLiteral(" - ") + *url : text);
        // Besides being logged, two prefixes update the last active tab URL: the one that carries
        // a URL sets it (empty when absent), the other clears it.
        if (text.startsWith(QStringLiteral("Active tab URL"))) {
            state_.setLastActiveTabURL(url.value_or(QString()));
        } else if (text.startsWith(QStringLiteral("No active tab"))) {
            state_.setLastActiveTabURL(QString());
        }
    });
}

void MessageDispatcher::handleChunk(const IPCMessage& message, const std::optional<QByteArray>& chunk)
{
    const std::optional<IPCArgs>& args = message.args;
    const QString invalid = QStringLiteral("[ERR] Invalid chunk args for ") + message.request_id;
    // A chunk needs its data (binary or base64), its index and the total count; if any is missing
    // it is dropped with one log line.
    if (!args || !(chunk || args->chunkBase64) || !args->chunkIndex || !args->totalChunks) {
        appendLog(invalid);
        return;
    }
    // Strict: a damaged chunk is refused rather than silently shortened.
    const std::optional<QByteArray> decoded = chunk ? chunk : Base64::decode(*args->chunkBase64);
    if (!decoded) {
        appendLog(invalid);
        return;
    }
    const qint64 index = *args->chunkIndex;
    const qint64 total = *args->totalChunks;
    // A chunk the assembler refuses is logged the same way and not noted as page data.
    if (!services_.chunks.addChunk(message.request_id, index, total, *decoded)) {
        appendLog(invalid);
        return;
    }
    // Only page chunks mark the page request; save_file chunks do not, so pageRequestId follows
    // the captured page alone.
    if (message.command == QStringLiteral("saveDomHtmlChunk")) {
        state_.notePageChunk(message.request_id);
    }
    // Example: for 12 chunks, indices 0, 5, 10 and 11 are logged, as chunks 1, 6, 11 and 12 of 12.
    if (index % 5 == 0 || index == total - 1) {
        appendLog(QStringLiteral("Received chunk ") + QString::number(index + 1) + QStringLiteral("/") + QString::number(total)
            + QStringLiteral(" for ") + message.request_id);
    }
}

void MessageDispatcher::handleSaveFileComplete(const IPCMessage& message)
{
    if (!message.args || !message.args->url) {
        appendLog(QStringLiteral("[ERR] save_file_complete missing URL"));
        return;
    }
    const QString url = *message.args->url;
    // Read before the data: an asset that arrives with no active converter is still logged and its
    // chunks cleared, but is passed nowhere.
    const std::shared_ptr<MarkdownConverter> converter = state_.activeConverter();
    if (std::optional<QByteArray> data = services_.chunks.getData(message.request_id)) {
        appendLog(QStringLiteral("[INFO] Asset received: ") + url + QStringLiteral(" (") + QString::number(data->size())
            + QStringLiteral(" bytes)"));
        if (converter) {
            converter->saveDownloadedFile(url, data, std::nullopt);
        }
        // Cleared only once the data is whole; an incomplete set of chunks stays stored.
        services_.chunks.clear(message.request_id);
    } else {
        appendLog(QStringLiteral("[ERR] save_file_complete called but data incomplete for RID: ") + message.request_id);
        if (converter) {
            // The converter is told this file failed, under the reason "Incomplete Data".
            converter->saveDownloadedFile(url, std::nullopt, QStringLiteral("Incomplete Data"));
        }
    }
}

void MessageDispatcher::handleSaveFileError(const IPCMessage& message)
{
    // Both the URL and the message are needed; otherwise the error is ignored without a log line.
    if (!message.args || !message.args->url || !message.args->message) {
        return;
    }
    const QString url = *message.args->url;
    const QString error = *message.args->message;
    appendLog(QStringLiteral("[ERR] Asset download failed: ") + url + QStringLiteral(" - ") + error);
    if (const std::shared_ptr<MarkdownConverter> converter = state_.activeConverter()) {
        converter->saveDownloadedFile(url, std::nullopt, error);
    }
}

void MessageDispatcher::handleExportMarkdown(const IPCMessage& message)
{
    // Without an html id the error is answered at once, to this message's own id.
    if (!message.args || !message.args->htmlRequestId) {
        appendLog(QStringLiteral("[ERR] exportMarkdown missing htmlRequestId"));
        results_.sendErrorResponse(message.request_id, QStringLiteral("Missing htmlRequestId"));
        return;
    }
    const QString htmlRequestId = *message.args->htmlRequestId;
    if (std::optional<QByteArray> data = services_.chunks.getData(htmlRequestId)) {
        appendLog(QStringLiteral("[INFO] HTML Data found for Export. Size: ") + QString::number(data->size()));
        // Two ids travel on: the html id names the assembled chunks, and this message's id is
        // where the export's reply goes.
        processor_.processHTML(*data, htmlRequestId, message.args->filename, message.request_id);
    } else {
        appendLog(QStringLiteral("[ERR] exportMarkdown called but data not found for HTML RID: ") + htmlRequestId);
        results_.sendErrorResponse(message.request_id, QStringLiteral("HTML data not found"));
    }
}

void MessageDispatcher::handleCaptureAnnounced(const IPCMessage& message, const QString& completeLine,
    const QString& incompleteLine)
{
    // The export's own reply goes to this message's id; a page still missing chunks may
    // become whole during the watchdog's grace.
    const QString requestId = message.request_id;
    // The handler copies the id and the log line, because the watchdog may run it later; the same
    // id names both the page's chunks and the reply.
    SessionWatchdog::PageHandler process = [this, requestId, completeLine](const QByteArray& page) {
        appendLog(completeLine.arg(page.size()));
        processor_.processHTML(page, requestId, std::nullopt, requestId);
    };
    // A complete page is processed right away; otherwise the watchdog is handed the handler.
    if (std::optional<QByteArray> data = services_.chunks.getData(requestId)) {
        process(*data);
    } else {
        appendLog(incompleteLine + requestId);
        watchdog_.captureIncomplete(requestId, std::move(process));
    }
}

void MessageDispatcher::handleSessionStatus(const IPCMessage& message)
{
    // The session belongs to the main thread; answer from there.
    runtime_.postMain([this, message] {
        QMap<QString, QString> result;
        // The reply is sent from the main thread, after the session is read there.
        if (const std::optional<ExportSession>& session = state_.currentExport()) {
            result = {
                {QStringLiteral("active"), QStringLiteral("true")},
                {QStringLiteral("tabId"), QString::number(session->tabId)},
                {QStringLiteral("windowId"), QString::number(session->windowId)},
                {QStringLiteral("status"), ExportSession::wireText(session->status)},
                {QStringLiteral("current"), QString::number(session->currentProgress)},
                {QStringLiteral("total"), QString::number(session->totalProgress)},
            };
        } else {
            // With no session only active=false is sent.
            result = {{QStringLiteral("active"), QStringLiteral("false")}};
        }
        reply(message, result, QStringLiteral("session_status"));
    });
}

void MessageDispatcher::handleResetTimeout()
{
    // Only flags the reset; the next scroll pass takes it when it reads its limit.
    state_.requestTimeoutReset();
    appendLog(QStringLiteral("Timeout reset requested by extension."));
}

void MessageDispatcher::handleUpdateTabStatus(const IPCMessage& message)
{
    // A message without isBackground is ignored without a log line.
    if (!message.args || !message.args->isBackground) {
        return;
    }
    const bool background = *message.args->isBackground;
    state_.updateTabStatus(background);
    appendLog(QStringLiteral("[INFO] Tab background status updated: ")
        + (background ? QStringLiteral("true") : QStringLiteral("false")));
}

void MessageDispatcher::handleOpenResult()
{
    // The first successful export is opened by its vault name and path; with no shell, nothing
    // opens and nothing is logged.
    const QList<ExportHistoryItem> exports = services_.history.successfulExports();
    if (exports.isEmpty()) {
        appendLog(QStringLiteral("[WARN] open_result requested but no history found."));
        return;
    }
    if (ExportShell* shell = runtime_.shell()) {
        shell->openViaUrlScheme(exports.first().vaultName, exports.first().finalPath);
    }
}
