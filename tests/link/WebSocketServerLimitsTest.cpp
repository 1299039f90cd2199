// What misbehaving local clients may cost the server: clients that never read, connections that
// never finish their upgrade, floods of them, and a full table of open files. The clients are
// plain blocking sockets (some in a child process), so that each test controls exactly what the
// client sends and reads.

#include "link/ChunkAssembler.h"
#include "link/IpcMessage.h"
#include "link/WebSocketServer.h"

#include "RecordingDelegate.h"
#include "SilentFlood.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QThread>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>

using testsupport::processEventsFor;
using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Owns one file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1)
        : fd_(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool connectTo(int fd, quint16 port)
{
    const sockaddr_in address = loopback(port);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

Fd connected(quint16 port)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    if (fd.get() < 0 || !connectTo(fd.get(), port)) {
        return Fd();
    }
    return fd;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

const QByteArray upgradeRequest = "GET / HTTP/1.1\r\n"
                                  "Host: 127.0.0.1\r\n"
                                  "Upgrade: websocket\r\n"
                                  "Connection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                  "Sec-WebSocket-Version: 13\r\n\r\n";

// Sends the upgrade request and reads the response head; true on "101".
bool upgrade(int fd)
{
    if (!writeAll(fd, upgradeRequest)) {
        return false;
    }
    QByteArray response;
    pollfd readable {fd, POLLIN, 0};
    while (!response.contains("\r\n\r\n") && ::poll(&readable, 1, 10000) > 0) {
        char buffer[256];
        // One byte at a time, so that nothing after the head is taken from the socket.
        const ssize_t n = ::recv(fd, buffer, 1, 0);
        if (n <= 0) {
            return false;
        }
        response.append(buffer, n);
    }
    return response.startsWith("HTTP/1.1 101");
}

// One client frame: final, masked (with a zero key, so the payload stays as it is).
QByteArray clientFrame(quint8 opcode, const QByteArray& payload)
{
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    const quint64 size = quint64(payload.size());
    if (size < 126) {
        frame.append(char(0x80 | size));
    } else if (size <= 0xffff) {
        frame.append(char(0x80 | 126));
        frame.append(char(size >> 8));
        frame.append(char(size & 0xff));
    } else {
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.append(char((size >> shift) & 0xff));
        }
    }
    frame.append(4, '\0');
    return frame + payload;
}

QByteArray requestEnvelope(const QString& command, const QString& requestId)
{
    IPCMessage m;
    m.request_id = requestId;
    m.type = "request";
    m.command = command;
    return m.encode();
}

// True once the server has closed the connection (end of stream or reset); what it sent
// before is read and dropped.
bool closedByServer(int fd, std::chrono::milliseconds within)
{
    return waitUntil(
        [fd] {
            pollfd readable {fd, POLLIN, 0};
            while (::poll(&readable, 1, 0) > 0) {
                char buffer[4096];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    return true;
                }
                if (n < 0) {
                    break;
                }
            }
            return false;
        },
        within);
}


// Answers every message with a reply as long as its request id, as the application answers a
// handshake; keeps nothing of what it received.
class ReplyingDelegate : public RecordingDelegate {
public:
    void serverDidReceiveMessage(WebSocketServer& server, const QByteArray& message) override
    {
        if (const std::optional<IPCMessage> m = IPCMessage::decode(message)) {
            IPCMessage reply = IPCMessage::make("app", "response", m->command, m->request_id, std::nullopt);
            server.send(reply.encode());
        }
        ++answered;
    }
    std::atomic<int> answered {0};
};

// A client that keeps sending but never reads: what it is sent would pile up in the server.
struct FloodCase {
    const char* name;
    QByteArray frame;
};

TEST(WebSocketServerLimits, AClientThatNeverReadsIsClosedAndCostsAFewTensOfMegabytes)
{
    const FloodCase cases[] = {
        {"pings, answered by the socket layer", clientFrame(0x9, QByteArray(125, 'p'))},
        {"requests answered with their 64 KB request id",
            clientFrame(0x1, requestEnvelope("handshake", QString(64 * 1024, u'r')))},
    };
    const WebSocketServerLimits limits;
    for (const FloodCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyingDelegate delegate;
        WebSocketServer server(0, &delegate);
        server.start();
        ASSERT_NE(server.listeningPort(), 0);

        Fd client = connected(server.listeningPort());
        ASSERT_GE(client.get(), 0);
        ASSERT_TRUE(upgrade(client.get()));
        ASSERT_TRUE(waitUntil([&] { return delegate.connectCount() == 1; }));
        const QString id = delegate.lastNewConnectionId();

        // Far past what the server may hold: reaching it means the client was never closed.
        constexpr qint64 ceiling = 512 * MiB;
        std::atomic<qint64> sent {0};
        std::atomic<bool> ended {false};
        const qint64 residentBefore = testsupport::residentBytes();
        std::thread flood([&] {
            while (sent < ceiling && ::send(client.get(), c.frame.constData(), size_t(c.frame.size()), MSG_NOSIGNAL) > 0) {
                sent += c.frame.size();
            }
            ended = true;
        });
        qint64 mostQueued = 0;
        qint64 mostResident = residentBefore;
        const bool stopped = waitUntil(
            [&] {
                mostQueued = std::max(mostQueued, server.queuedBytes());
                mostResident = std::max(mostResident, testsupport::residentBytes());
                return ended.load();
            },
            120s);
        if (!stopped) {
            ::shutdown(client.get(), SHUT_RDWR);
        }
        flood.join();
        ASSERT_TRUE(stopped);

        EXPECT_LT(sent.load(), ceiling);
        EXPECT_TRUE(delegate.waitForLine("Send error: the client is not reading ("));
        EXPECT_TRUE(delegate.waitForLine(QString("Connection [%1] state update: failed: the client is not reading (").arg(id)));
        EXPECT_TRUE(waitUntil([&] { return delegate.disconnectCount() == 1; }));
        EXPECT_EQ(server.queuedBytes(), 0);
        // The limit, plus what one read of the client's bytes can add before it is checked.
        EXPECT_LE(mostQueued, limits.maxQueuedBytes + 16 * MiB) << "sent " << sent.load();
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LE(mostResident - residentBefore, 64 * MiB) << "sent " << sent.load();
#endif
        std::printf("[ figures  ] %s: closed after %.1f MB sent, at most %.1f MB queued, resident +%.1f MB\n", c.name,
            double(sent.load()) / MiB, double(mostQueued) / MiB, double(mostResident - residentBefore) / MiB);
    }
}

TEST(WebSocketServerLimits, AClientThatReadsIsNeverClosedForWhatItIsSent)
{
    RecordingDelegate delegate;
    WebSocketServerLimits limits;
    limits.maxQueuedBytes = 256 * 1024;
    WebSocketServer server(0, &delegate, limits);
    server.start();
    QWebSocket client;
    qint64 received = 0;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& m) { received += m.size(); });
    client.open(QUrl(QString("ws://127.0.0.1:%1").arg(server.listeningPort())));
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState && delegate.connectCount() == 1; }));

    // Each message far below the limit, many times it in all, sent as fast as the client reads.
    const QByteArray message = requestEnvelope("update_ui", QString(16 * 1024, u'u'));
    qint64 expected = 0;
    for (int i = 0; i < 256; ++i) {
        server.send(message);
        expected += message.size();
        if (i % 8 == 7) {
            ASSERT_TRUE(waitUntil([&] { return received == expected; }));
        }
    }
    EXPECT_EQ(delegate.countLines("Send error"), 0);
    EXPECT_EQ(client.state(), QAbstractSocket::ConnectedState);
}

// Connections that never finish their upgrade are closed after the limit; one that finished
// it is left alone however quiet it is afterwards.
struct StallCase {
    const char* name;
    QByteArray first; // sent at once
    bool trickle; // then one more header byte every 20 ms
};

TEST(WebSocketServerLimits, StalledUpgradesAreClosedAfterTheLimit)
{
    const StallCase cases[] = {
        {"silent", "", false},
        {"half a request head", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", false},
        {"a head that trickles in and never ends", "GET / HTTP/1.1\r\n", true},
    };
    RecordingDelegate delegate;
    WebSocketServerLimits limits;
    limits.upgradeTimeout = 300ms;
    WebSocketServer server(0, &delegate, limits);
    server.start();

    Fd upgraded = connected(server.listeningPort());
    ASSERT_TRUE(upgrade(upgraded.get()));
    ASSERT_TRUE(waitUntil([&] { return delegate.connectCount() == 1; }));

    std::vector<Fd> stalled;
    for (const StallCase& c : cases) {
        stalled.push_back(connected(server.listeningPort()));
        ASSERT_GE(stalled.back().get(), 0) << c.name;
        ASSERT_TRUE(writeAll(stalled.back().get(), c.first)) << c.name;
    }
    std::atomic<bool> done {false};
    std::thread trickler([&] {
        while (!done) {
            for (size_t i = 0; i < std::size(cases); ++i) {
                if (cases[i].trickle) {
                    ::send(stalled[i].get(), "X", 1, MSG_NOSIGNAL);
                }
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_TRUE(closedByServer(stalled[i].get(), 20s)) << cases[i].name;
    }
    done = true;
    trickler.join();
    EXPECT_TRUE(delegate.waitForLine("that did not complete their upgrade within 300ms"));
    EXPECT_EQ(server.pendingUpgrades(), 0);

    // The upgraded connection outlived the limit several times over and still works.
    processEventsFor(600ms);
    EXPECT_EQ(delegate.disconnectCount(), 0);
    const QByteArray message = requestEnvelope("ping", "still-here");
    ASSERT_TRUE(writeAll(upgraded.get(), clientFrame(0x1, message)));
    EXPECT_TRUE(waitUntil([&] { return delegate.received().contains(message); }));
}

TEST(WebSocketServerLimits, AnUpgradeRequestPastItsLimitIsClosed)
{
    RecordingDelegate delegate;
    WebSocketServer server(0, &delegate);
    server.start();
    Fd client = connected(server.listeningPort());
    // A head that never ends, far longer than a browser's.
    QByteArray head = "GET / HTTP/1.1\r\n";
    while (head.size() < 256 * 1024) {
        head += "X-Filler: " + QByteArray(1000, 'f') + "\r\n";
    }
    writeAll(client.get(), head); // may fail part way once the server closes
    EXPECT_TRUE(closedByServer(client.get(), 20s));
    EXPECT_TRUE(delegate.waitForLine("Handshake: Closed a connection whose upgrade request passed 65536 bytes"));
    EXPECT_EQ(delegate.connectCount(), 0);
}

// The usual limit of open files for a desktop session, for the life of the test.
class OpenFilesLimit {
public:
    explicit OpenFilesLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(soft, saved_.rlim_cur);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~OpenFilesLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_ {};
};

int openFiles()
{
    int count = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) {
            ++count;
        }
    }
    return count;
}

TEST(WebSocketServerLimits, AThousandSilentConnectionsDoNotLockOutARealClient)
{
    RecordingDelegate delegate;
    const WebSocketServerLimits limits;
    WebSocketServer server(0, &delegate);
    server.start();
    OpenFilesLimit usual(1024);

    constexpr int silent = 1100;
    SilentFlood flood(server.listeningPort(), silent);
    ASSERT_TRUE(flood.started());
    // The real client arrives in the middle of the flood.
    ASSERT_TRUE(waitUntil([&] { return flood.connections() >= silent / 2; }, 60s));
    QWebSocket client;
    QStringList replies;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& m) { replies.append(m); });
    client.open(QUrl(QString("ws://127.0.0.1:%1").arg(server.listeningPort())));
    ASSERT_TRUE(waitUntil(
        [&] { return client.state() == QAbstractSocket::ConnectedState && delegate.connectCount() == 1; }, 30s));
    const QByteArray message = requestEnvelope("handshake", "real");
    client.sendTextMessage(QString::fromUtf8(message));
    ASSERT_TRUE(waitUntil([&] { return delegate.received().contains(message); }))
        << delegate.lines().mid(delegate.lines().size() - 20).join('\n').toStdString();
    server.send(requestEnvelope("update_ui", "answer"));
    ASSERT_TRUE(waitUntil([&] { return replies.size() == 1; }));

    ASSERT_TRUE(waitUntil([&] { return flood.connections() == silent; }, 60s));
    ASSERT_TRUE(waitUntil([&] { return server.pendingUpgrades() <= limits.maxPendingUpgrades; }));
    EXPECT_TRUE(delegate.waitForLine("oldest connection(s) still in their upgrade to make room for new ones"));
    EXPECT_EQ(client.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(delegate.disconnectCount(), 0);
    EXPECT_LT(openFiles(), 1024 - 64);
}

// Past the limit of open files the listener cannot accept; it frees one by closing the oldest
// connection still in its upgrade instead of giving up on accepting.
TEST(WebSocketServerLimits, OutOfOpenFilesTheOldestPendingUpgradeMakesRoom)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks open files (a pipe to test memory): with none left they
    // report faults that are not there.
    GTEST_SKIP() << "the sanitizers need open files of their own";
#endif
    RecordingDelegate delegate;
    WebSocketServerLimits limits;
    limits.maxPendingUpgrades = 100000; // the table of open files fills first
    WebSocketServer server(0, &delegate, limits);
    server.start();
    // Made before the table is full: a socket needs a file of its own.
    Fd real(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_GE(real.get(), 0);

    constexpr int silent = 200;
    SilentFlood flood(server.listeningPort(), silent);
    ASSERT_TRUE(flood.started());
    {
        OpenFilesLimit tight(rlim_t(openFiles() + 40));
        ASSERT_TRUE(waitUntil([&] { return flood.connections() == silent; }, 60s));
        ASSERT_TRUE(connectTo(real.get(), server.listeningPort()));
        ASSERT_TRUE(upgrade(real.get())) << delegate.lines().join('\n').toStdString();
        const QByteArray message = requestEnvelope("handshake", "real");
        ASSERT_TRUE(writeAll(real.get(), clientFrame(0x1, message)));
        EXPECT_TRUE(waitUntil([&] { return delegate.received().contains(message); }));
    }
    EXPECT_TRUE(delegate.waitForLine("oldest connection(s) still in their upgrade to make room for new ones"));
}

// A capture far larger than any real page, in messages at the size limit, passes every limit
// with the defaults; the client pings while it sends, as a browser's keep-alive may.
class CaptureDelegate : public RecordingDelegate {
public:
    explicit CaptureDelegate(ChunkAssembler& store)
        : store_(store)
    {
    }
    void serverDidReceiveDecodedMessage(WebSocketServer& server, const QByteArray&, const IPCMessage& m,
        const std::optional<QByteArray>& chunk) override
    {
        // Chunks of the usual shape come decoded.
        if (!chunk || !m.args || !m.args->chunkIndex || !m.args->totalChunks) {
            return;
        }
        if (store_.addChunk(m.request_id, *m.args->chunkIndex, *m.args->totalChunks, *chunk)) {
            ++chunks;
        }
        server.send(requestEnvelope("update_ui", m.request_id)); // progress, as the export sends
    }
    std::atomic<int> chunks {0};

private:
    ChunkAssembler& store_;
};

TEST(WebSocketServerLimits, ACaptureOf200MBIn4MiBMessagesStillArrivesWhole)
{
    ChunkAssembler store;
    CaptureDelegate delegate(store);
    WebSocketServer server(0, &delegate);
    server.start();

    constexpr qsizetype captureSize = 200 * 1000 * 1000;
    constexpr qsizetype rawPerChunk = (4 * MiB - 1024) / 4 * 3; // base64 plus envelope just under 4 MiB
    constexpr qint64 total = (captureSize + rawPerChunk - 1) / rawPerChunk;
    QByteArray capture(captureSize, Qt::Uninitialized);
    char* bytes = capture.data();
    for (qsizetype i = 0; i < captureSize; ++i) {
        bytes[i] = char((i * 7919) >> 3);
    }

    // The extension's side: its own thread and event loop, reading what it is sent.
    QThread extension;
    extension.start();
    auto* socket = new QWebSocket;
    socket->moveToThread(&extension);
    std::atomic<int> progress {0};
    std::atomic<bool> open {false};
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [&](const QString&) { ++progress; });
    // The server may count the connection before the client has read the upgrade's answer,
    // and a client still connecting drops what it is asked to send.
    QObject::connect(socket, &QWebSocket::connected, socket, [&] { open = true; });
    QMetaObject::invokeMethod(socket, [socket, port = server.listeningPort()] {
        socket->open(QUrl(QString("ws://127.0.0.1:%1").arg(port)));
    });
    ASSERT_TRUE(waitUntil([&] { return delegate.connectCount() == 1 && open; }));
    QMetaObject::invokeMethod(socket, [&] {
        for (qint64 i = 0; i < total; ++i) {
            IPCMessage m = IPCMessage::make("extension", "command", "saveDomHtmlChunk", "capture", IPCArgs {});
            m.args->chunkBase64 = QString::fromLatin1(capture.mid(i * rawPerChunk, rawPerChunk).toBase64());
            m.args->chunkIndex = i;
            m.args->totalChunks = total;
            const QByteArray bytes = m.encode();
            socket->sendTextMessage(QString::fromLatin1(bytes));
            socket->ping("keep-alive");
            socket->flush();
        }
    });
    ASSERT_TRUE(waitUntil([&] { return store.getData("capture").has_value(); }, 240s))
        << delegate.chunks.load() << " of " << total << " chunks, " << delegate.disconnectCount() << " disconnects\n"
        << delegate.lines().join('\n').toStdString();
    EXPECT_TRUE(store.getData("capture") == capture);
    EXPECT_EQ(delegate.chunks.load(), total);
    EXPECT_TRUE(waitUntil([&] { return progress.load() == total; }));
    EXPECT_EQ(delegate.disconnectCount(), 0);
    EXPECT_EQ(delegate.countLines("Send error"), 0);
    QMetaObject::invokeMethod(socket, [socket] { delete socket; }, Qt::BlockingQueuedConnection);
    extension.quit();
    extension.wait();
}

} // namespace
