#pragma once

#include "export/ExportSession.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class ChunkAssembler;
class ExportResults;
class ExportRuntime;
class ExportSessionState;
class QTimer;

// Ends an export session that nothing else would end, so that no export keeps the session
// (and with it every other tab's export) forever: a capture whose page never arrives or stays
// incomplete, an extension gone during the capture, processing that does not finish. Such an
// export ends like a failed one: an error reply, a failed history entry with the reason, the
// failure notification, and the session ends.
//
// Main thread, except where an operation says otherwise.
class SessionWatchdog {
public:
    using PageHandler = std::function<void(const QByteArray& page)>;

    // Learns of the chunk store's dropped payloads while it lives.
    SessionWatchdog(ExportRuntime& runtime, ExportSessionState& state, ExportResults& results, ChunkAssembler& chunks);
    ~SessionWatchdog();
    SessionWatchdog(const SessionWatchdog&) = delete;
    SessionWatchdog& operator=(const SessionWatchdog&) = delete;

    // A session exists: check it regularly until none does.
    void watch();

    // Server thread: the message under `requestId` announced a page that is not whole yet.
    // After a short grace for late chunks `processPage` gets it after all (main thread), or
    // its export fails.
    void captureIncomplete(const QString& requestId, PageHandler processPage);

private:
    // Any thread: the chunk store dropped these payloads.
    void payloadsDropped(const QStringList& requestIds, const QStringList& forRoom);
    void check();
    void graceOver(const QString& requestId, const PageHandler& processPage, const std::optional<QString>& sessionId);
    // The running session, when it waits for its page.
    const ExportSession* capturingSession() const;
    // Ends the session `sessionId` as failed, answering `replyTo` (the extension's waiting
    // message). Without a session (a page handed over outside one) only the reply is sent.
    void fail(const QString& reason, const std::optional<QString>& sessionId, const std::optional<QString>& replyTo);

    ExportRuntime& runtime_;
    ExportSessionState& state_;
    ExportResults& results_;
    ChunkAssembler& chunks_;
    QTimer* timer_ = nullptr;
    int dropObserverToken_ = 0;
};
