/*
 * Sends requests to the extension and blocks the calling worker thread until the reply arrives or
 * the time-out passes. Each request registers a handler under a fresh id in pendingResponses_,
 * guarded by pendingLock_. deliverReply takes that handler out and runs it, which stores the reply
 * in a shared box and releases the semaphore the waiter blocks on. Whichever side removes the
 * handler from the map decides the outcome: a time-out that removes it returns nothing, and a
 * waiter that finds it gone waits for the reply.
 */
#include "export/RequestExchange.h"

#include "core/ActivityLog.h"
#include "core/Dispatch.h"
#include "core/UuidText.h"
#include "export/ExportRuntime.h"
#include "export/ExportSessionState.h"
#include "link/WebSocketServer.h"

#include <algorithm>
#include <memory>
#include <semaphore>

RequestExchange::RequestExchange(ExportRuntime& runtime, const ExportSessionState& state)
    : runtime_(runtime)
    , state_(state)
{
}

std::optional<SessionContext> RequestExchange::getCurrentSessionContext()
{
    std::optional<SessionContext> context;
    // The state is read inside the main-thread block; context is captured by reference and only
    // read after the call returns.
    dispatchMainSync([this, &context] {
        if (const std::optional<ExportSession>& session = state_.currentExport()) {
            context = SessionContext {session->tabId, session->windowId, ExportSession::wireText(session->status)};
        } else if (state_.lastExportTabId() && state_.lastExportWindowId()) {
            context = SessionContext {*state_.lastExportTabId(), *state_.lastExportWindowId(), std::nullopt};
        }
    });
    return context;
}

std::optional<IPCMessage> RequestExchange::sendRequestAndWait(const QString& command,
    std::optional<IPCArgs> args, double timeout)
{
    WebSocketServer* server = runtime_.webSocketServer();
    if (isMainThread() || (server != nullptr && server->isServerThread())) {
        // The reply arrives on the server thread and the session is read on the main thread:
        // waiting on either would never end.
        appendLog(QStringLiteral("❌ Refused to wait for the reply to ") + command
            + QStringLiteral(" on the main or server thread"));
        Q_ASSERT_X(false, "RequestExchange::sendRequestAndWait", "called on the main or server thread");
        return std::nullopt;
    }
    if (runtime_.isShuttingDown()) {
        return std::nullopt;
    }

    if (std::optional<SessionContext> context = getCurrentSessionContext()) {
        if (!args) {
            args = IPCArgs {};
        }
        // A session set by the caller is kept; only a missing one is filled in, and args is
        // created only when there is a context to put in it.
        if (!args->session) {
            args->session = context;
        }
    }
    const QString requestId = UuidText::fresh();
    const IPCMessage message = ExportRuntime::appMessage(QStringLiteral("request"), command, requestId, args);

    // The handler holds the box through its own shared_ptr, so the box stays alive while the
    // handler sits in the map or is still running, even after the waiter has given up.
    struct Box {
        std::binary_semaphore ready {0};
        std::mutex mutex;
        std::optional<IPCMessage> message;
    };
    auto box = std::make_shared<Box>();
    {
        std::lock_guard lock(pendingLock_);
        // The handler is registered before sending, so a reply that comes back at once still finds
        // it.
        pendingResponses_.insert(requestId, [box](const IPCMessage& reply) {
            {
                std::lock_guard boxLock(box->mutex);
                box->message = reply;
            }
            box->ready.release();
        });
    }

    runtime_.send(message);

    // A negative time-out is clamped to zero: with -1 the wait ends at once, and any reply not
    // already delivered counts as timed out.
    const auto limit = std::chrono::duration<double>(std::max(timeout, 0.0));
    if (!box->ready.try_acquire_for(limit)) {
        bool removed = false;
        {
            std::lock_guard lock(pendingLock_);
            removed = pendingResponses_.remove(requestId) > 0;
        }
        if (removed) {
            appendLog(QStringLiteral("⏱️ Request timed out: ") + command);
            return std::nullopt;
        }
        // The dispatcher took the handler just as the time ran out: the reply is on its way.
        box->ready.acquire();
    }
    std::lock_guard boxLock(box->mutex);
    return box->message;
}

std::optional<IPCMessage> RequestExchange::request(const QString& command, std::optional<IPCArgs> args)
{
    // The configured duration is converted to seconds, so a 30 s time-out becomes 30.0.
    const double seconds = std::chrono::duration<double>(runtime_.timings().requestTimeout).count();
    return sendRequestAndWait(command, std::move(args), seconds);
}

bool RequestExchange::deliverReply(const IPCMessage& reply)
{
    ReplyHandler handler;
    {
        std::lock_guard lock(pendingLock_);
        // take removes the handler, so a second reply with the same id, or one for a request that
        // timed out, finds nothing and returns false.
        handler = pendingResponses_.take(reply.request_id);
    }
    if (!handler) {
        return false;
    }
    handler(reply); // outside the lock
    return true;
}
