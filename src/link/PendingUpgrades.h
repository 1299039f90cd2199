#pragma once

#include <QHostAddress>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>

class QTcpSocket;

// The accepted connections that have not become WebSocket connections yet: those still in their
// upgrade and those being answered with a refusal. Each holds an open file and its request
// while the client takes its time, so they are bounded: one pending for longer than the time
// limit is closed, one whose request grows past its limit is closed, and a new one past the cap
// closes the oldest, so that a real client arriving during a flood of silent connections still
// gets its turn. Lives on the server thread and is used only there.
class PendingUpgrades {
public:
    using Log = std::function<void(const QString& line)>;

    PendingUpgrades(std::chrono::milliseconds timeout, int cap, qint64 maxRequestBytes, Log log);
    ~PendingUpgrades();

    PendingUpgrades(const PendingUpgrades&) = delete;
    PendingUpgrades& operator=(const PendingUpgrades&) = delete;

    // Starts tracking a socket accepted just now, closing the oldest ones past the cap.
    void add(QTcpSocket* socket);
    // Stops tracking the socket that the upgraded connection from this peer came on and returns
    // it; null when none is tracked.
    QTcpSocket* take(const QHostAddress& peer, quint16 port);
    // Closes up to `count` of the oldest pending sockets, to free their files; false when none
    // was pending.
    bool closeOldest(int count);

    int count() const { return int(entries_.size()); }

private:
    struct Entry {
        QPointer<QTcpSocket> socket;
        QHostAddress peer;
        quint16 port = 0;
        std::chrono::steady_clock::time_point since;
        QMetaObject::Connection gone;
        QMetaObject::Connection grown;
    };

    void close(Entry& entry);
    void closeFront();
    void forget(QTcpSocket* socket);
    void expire();
    void arm();

    const std::chrono::milliseconds timeout_;
    const int cap_;
    const qint64 maxRequestBytes_;
    const Log log_;
    QObject receiver_; // context of every connection and of the timer: they end with this object
    QTimer timer_;
    std::deque<Entry> entries_; // oldest first
    // Closed for room since the last line about it: a flood gets one line a second.
    int closedForRoom_ = 0;
};
