/*
 * Records every callback a WebSocketServer makes to its delegate under one mutex, so a test on the
 * main thread can poll counts, messages and log lines while the server thread writes them. Each
 * callback only appends or counts. The message, connect and disconnect callbacks also raise a flag
 * if the server says the caller is not its own thread. Readers return copies taken under the lock.
 * waitForLine builds on countLines, and lastNewConnectionId scans a copy of the log lines.
 */
#pragma once

#include "link/WebSocketServer.h"
#include "link/WebSocketServerDelegate.h"

#include "support/TestSupport.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include <mutex>

// Records what the server reports. Calls arrive on the server thread, the test reads on the
// main thread.
class RecordingDelegate : public WebSocketServerDelegate {
private:
    // Runs fn while holding the mutex and returns its result by value, so each getter hands back a
    // copy rather than a reference into state the server thread may change next.
    template <typename Fn>
    auto locked(Fn fn) const
    {
        std::lock_guard guard(mutex);
        return fn();
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex;
    QList<QByteArray> messages;
    QStringList logs;
    int connects = 0;
    int disconnects = 0;
    // Once raised it is never cleared, so one call from a wrong thread anywhere in a test shows up
    // at the end.
    bool wrongThread = false;
    QString threadName;

public:
    void serverDidReceiveMessage(WebSocketServer& server, const QByteArray& message) override
    {
        std::lock_guard guard(mutex);
        messages.append(message);
        if (!server.isServerThread()) {
            wrongThread = true;
        }
        // Overwritten by each message, so it holds the thread of the latest one only.
        threadName = QThread::currentThread()->objectName();
    }
    void serverDidLog(WebSocketServer&, const QString& line) override
    {
        std::lock_guard guard(mutex);
        logs.append(line);
    }
    void serverDidConnect(WebSocketServer& server) override
    {
        std::lock_guard guard(mutex);
        ++connects;
        if (!server.isServerThread()) {
            wrongThread = true;
        }
    }
    void serverDidDisconnect(WebSocketServer& server) override
    {
        std::lock_guard guard(mutex);
        ++disconnects;
        if (!server.isServerThread()) {
            wrongThread = true;
        }
    }

    int connectCount() const { return locked([&] { return connects; }); }
    int disconnectCount() const { return locked([&] { return disconnects; }); }
    QList<QByteArray> received() const { return locked([&] { return messages; }); }
    QStringList lines() const { return locked([&] { return logs; }); }
    int countLines(const QString& fragment) const
    {
        return locked([&] { return int(logs.filter(fragment).size()); });
    }
    bool waitForLine(const QString& fragment, int times = 1) const
    {
        // Counts all lines again on each poll; false if fewer than `times` lines contain the
        // fragment before waitUntil's default time runs out.
        return testsupport::waitUntil([&] { return countLines(fragment) >= times; });
    }
    // The identifier in the last "New connection [...]" or "... for new client [...]" line.
    QString lastNewConnectionId() const
    {
        // Compiled once. The capture is 36 characters of hex digits and dashes. The loop walks
        // from the newest line back, so the latest connection wins, and an empty string comes back
        // when no line matches.
        static const QRegularExpression pattern(R"((?:New connection|for new client) \[([0-9A-F-]{36})\])");
        const QStringList all = lines();
        for (qsizetype i = all.size() - 1; i >= 0; --i) {
            const auto match = pattern.match(all[i]);
            if (match.hasMatch()) {
                return match.captured(1);
            }
        }
        return {};
    }
    bool calledOffServerThread() const { return locked([&] { return wrongThread; }); }
    QString messageThreadName() const { return locked([&] { return threadName; }); }

};
