/*
 * Tracks accepted sockets in a deque ordered by arrival and bounds them three ways: a single-shot
 * timer aimed at the oldest entry's deadline closes every entry past the timeout, a readyRead
 * watch closes one whose unread bytes pass the request limit, and add closes from the front while
 * the cap is reached. take hands a socket back by peer address and port and drops its watches
 * without closing it. Every connection and timer uses receiver_ as its context, so all of them end
 * with this object.
 */
#include "link/PendingUpgrades.h"

#include <QTcpSocket>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Whole seconds print as seconds and anything else as milliseconds: 5000 gives "5s", 1500 gives
// "1500ms".
QString durationText(std::chrono::milliseconds duration)
{
    if (duration.count() % 1000 == 0) {
        return QString::number(duration.count() / 1000) + u's';
    }
    return QString::number(duration.count()) + u"ms"_s;
}

} // namespace

// A cap below 1 is raised to 1, so the loop in add always ends once the deque is empty.
PendingUpgrades::PendingUpgrades(std::chrono::milliseconds timeout, int cap, qint64 maxRequestBytes, Log log)
    : timeout_(timeout)
    , cap_(std::max(cap, 1))
    , maxRequestBytes_(maxRequestBytes)
    , log_(std::move(log))
{
    // Runs once per arm; expire rearms it for the next oldest entry.
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &receiver_, [this] { expire(); });
}

PendingUpgrades::~PendingUpgrades()
{
    // The sockets belong to whoever runs their upgrade; only the watching ends here.
    for (Entry& entry : entries_) {
        QObject::disconnect(entry.gone);
        QObject::disconnect(entry.grown);
    }
}

void PendingUpgrades::add(QTcpSocket* socket)
{
    // A loop rather than a single close, so the count never stays at or above the cap.
    while (int(entries_.size()) >= cap_) {
        closeFront();
    }

    Entry entry;
    entry.socket = socket;
    entry.peer = socket->peerAddress();
    entry.port = socket->peerPort();
    entry.since = std::chrono::steady_clock::now();
    // A socket deleted elsewhere leaves the deque through forget.
    entry.gone = QObject::connect(socket, &QObject::destroyed, &receiver_, [this, socket] { forget(socket); });
    // Runs before the upgrade reads the request, which it only peeks at until it is whole.
    entry.grown = QObject::connect(socket, &QIODevice::readyRead, &receiver_, [this, socket] {
        // Unread bytes keep growing while the upgrade only peeks, so this measures the whole
        // request so far.
        if (socket->bytesAvailable() <= maxRequestBytes_) {
            return;
        }
        log_(u"Handshake: Closed a connection whose upgrade request passed "_s + QString::number(maxRequestBytes_)
            + u" bytes"_s);
        // Looked up again, since earlier closes may have moved or removed the entry.
        const auto it = std::find_if(entries_.begin(), entries_.end(), [socket](const Entry& e) { return e.socket == socket; });
        if (it != entries_.end()) {
            close(*it);
            entries_.erase(it);
        }
    });
    entries_.push_back(std::move(entry));
    // A running timer already aims at an older front, whose deadline comes first.
    if (!timer_.isActive()) {
        arm();
    }
}

QTcpSocket* PendingUpgrades::take(const QHostAddress& peer, quint16 port)
{
    const auto it = std::find_if(entries_.begin(), entries_.end(),
        [&](const Entry& e) { return e.port == port && e.peer == peer && e.socket; });
    if (it == entries_.end()) {
        return nullptr;
    }
    QTcpSocket* socket = it->socket;
    QObject::disconnect(it->gone);
    QObject::disconnect(it->grown);
    entries_.erase(it);
    return socket;
}

bool PendingUpgrades::closeOldest(int count)
{
    // True whenever anything was pending, even when count is zero.
    if (entries_.empty()) {
        return false;
    }
    while (count-- > 0 && !entries_.empty()) {
        closeFront();
    }
    return true;
}

void PendingUpgrades::closeFront()
{
    close(entries_.front());
    entries_.pop_front();
    // Only the first close in a quiet spell schedules a line; later ones only add to the count, so
    // 40 closes within the second give one line reporting 40.
    if (closedForRoom_++ > 0) {
        return;
    }
    QTimer::singleShot(std::chrono::seconds(1), &receiver_, [this] {
        log_(u"Handshake: Closed "_s + QString::number(closedForRoom_)
            + u" oldest connection(s) still in their upgrade to make room for new ones"_s);
        closedForRoom_ = 0;
    });
}

void PendingUpgrades::close(Entry& entry)
{
    QObject::disconnect(entry.gone);
    QObject::disconnect(entry.grown);
    if (QTcpSocket* socket = entry.socket) {
        socket->abort(); // gives the file back at once
        socket->deleteLater();
    }
}

void PendingUpgrades::forget(QTcpSocket* socket)
{
    // Compared by address: the guarded pointer of a socket being destroyed is already null.
    const auto it = std::find_if(entries_.begin(), entries_.end(),
        [socket](const Entry& e) { return e.socket.data() == socket || e.socket.isNull(); });
    if (it != entries_.end()) {
        entries_.erase(it);
    }
}

void PendingUpgrades::expire()
{
    const auto now = std::chrono::steady_clock::now();
    int closed = 0;
    // Oldest first, so the loop stops at the first entry still within the limit; entries with a
    // gone socket are removed without being counted.
    while (!entries_.empty() && now - entries_.front().since >= timeout_) {
        if (entries_.front().socket) {
            ++closed;
        }
        close(entries_.front());
        entries_.pop_front();
    }
    if (closed > 0) {
        log_(u"Handshake: Closed "_s + QString::number(closed)
            + u" connection(s) that did not complete their upgrade within "_s + durationText(timeout_));
    }
    // Aims at the new front, or stops when nothing is left.
    arm();
}

void PendingUpgrades::arm()
{
    if (entries_.empty()) {
        timer_.stop();
        return;
    }
    // With a 10000 ms timeout and a front added 9990 ms ago, due is 10 ms and the timer gets 11
    // ms; an overdue front gets 1 ms.
    const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(
        entries_.front().since + timeout_ - std::chrono::steady_clock::now());
    // Just past the limit, so that the oldest is then pending for longer than it.
    timer_.start(std::max(due, std::chrono::milliseconds(0)) + std::chrono::milliseconds(1));
}
