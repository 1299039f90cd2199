/*
 * Tests WebSocketServer end to end through real loopback clients. Each test gets a fresh server on
 * a port the system picks, with a RecordingDelegate. It connects QWebSocket or raw QTcpSocket
 * clients on the main thread and checks the delegate's counts, received messages and log lines.
 * Helpers build request envelopes and hand-written upgrade requests, and one sends an upgrade from
 * a forked child running under another user id. Most checks poll through waitUntil, because the
 * server reports from its own thread.
 */
#include "link/IpcMessage.h"
#include "link/WebSocketServer.h"
#include "link/WebSocketServerDelegate.h"

#include "RecordingDelegate.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

using testsupport::processEventsFor;
using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

QByteArray envelope(const QString& command = "ping", const QString& requestId = "r")
{
    // A minimal request with only version defaults, id, type and command set. The default
    // arguments give the "ping"/"r" request most tests send.
    IPCMessage m;
    m.request_id = requestId;
    m.type = "request";
    m.command = command;
    return m.encode();
}

// A message of exactly `size` bytes that is a valid envelope.
QByteArray paddedEnvelope(qsizetype size)
{
    // The padding goes inside the chunkBase64 string so the whole message stays valid JSON. `size`
    // must be at least the head and tail lengths together. For example, paddedEnvelope(4194304) is
    // head, then 4194304 minus both lengths of 'A', then tail.
    const QByteArray head = R"({"version":"1","request_id":"big","type":"request","command":"saveDomHtmlChunk","args":{"chunkBase64":")";
    const QByteArray tail = R"("}})";
    return head + QByteArray(size - head.size() - tail.size(), 'A') + tail;
}

QByteArray upgradeRequest(const char* origin)
{
    // The key is fixed, so the Sec-WebSocket-Accept value in a 101 answer is fixed as well and can
    // be compared literally.
    QByteArray request = "GET / HTTP/1.1\r\n"
                         "Host: 127.0.0.1\r\n"
                         "Upgrade: websocket\r\n"
                         "Connection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\n";
    // A null origin leaves the header out entirely, which is not the same as an empty Origin
    // header.
    if (origin) {
        request += QByteArray("Origin: ") + origin + "\r\n";
    }
    // The blank line ends the request head.
    return request + "\r\n";
}

// Sends a hand-written upgrade request and returns the response head ("" on time-out).
QByteArray rawUpgrade(QTcpSocket& socket, quint16 port, const char* origin,
    const QHostAddress& host = QHostAddress::LocalHost)
{
    socket.connectToHost(host, port);
    // Empty when no connection is made within 5 s, the same result a silent server gives.
    if (!socket.waitForConnected(5000)) {
        return {};
    }
    socket.write(upgradeRequest(origin));

    QByteArray response;
    // Reads in steps of at most 10 ms until the end of the head shows up. The result of waitUntil
    // is ignored because the check below decides.
    waitUntil([&] {
        socket.waitForReadyRead(10);
        response += socket.readAll();
        return response.contains("\r\n\r\n");
    });
    // Anything read past the head stays in the returned bytes.
    return response.contains("\r\n\r\n") ? response : QByteArray();
}

// The exit code the child uses when it cannot become the other account; the caller turns it into a
// skip. The other codes are 4 for a failed connect or write and 5 for a failed write to the pipe.
constexpr int cannotChangeUser = 3;

// Sends the upgrade request from a child process running as `uid` and returns the response it
// read, or the child's exit status when it could not get that far.
struct ForeignResponse {
    QByteArray response;
    // Stays -1 when fork fails or the child does not exit normally.
    int exitCode = -1;
};

ForeignResponse upgradeAsUser(uid_t uid, const QHostAddress& host, quint16 port)
{
    // Everything the child needs is made before the fork: the child of a threaded process may
    // only make plain system calls.
    const QByteArray request = upgradeRequest(nullptr);
    // sockaddr_storage is large enough for either family, and targetSize tells connect which one
    // was filled.
    sockaddr_storage target {};
    socklen_t targetSize = 0;
    if (host.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&target);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(host.toIPv4Address());
        targetSize = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = host.toIPv6Address();
        // Q_IPV6ADDR holds the 16 address bytes in network order, so they are copied unchanged.
        std::memcpy(&v6->sin6_addr, bytes.c, sizeof bytes.c);
        targetSize = sizeof *v6;
    }
    // The child writes the server's answer into this pipe and the parent reads it.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return {};
    }

    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // The group takes the same number as the user. The groups and group id are set before
        // setuid, because once the user is no longer privileged it can no longer change them.
        // getuid confirms the switch took effect.
        const gid_t gid = gid_t(uid);
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::getuid() != uid) {
            ::_exit(cannotChangeUser);
        }
        // Made after the change of user, so the socket is that user's.
        const int fd = ::socket(target.ss_family, SOCK_STREAM, 0);
        // Any failure to create the socket, connect or send the whole request exits with 4.
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&target), targetSize) != 0
            || ::write(fd, request.constData(), size_t(request.size())) != request.size()) {
            ::_exit(4);
        }
        char buffer[1024];
        ssize_t got = 0;
        // Copies until the server closes its end (read returns 0) or reading fails. A refusing
        // server hangs up after its 403, which ends the loop.
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
            if (::write(pipeFds[1], buffer, size_t(got)) != got) {
                ::_exit(5);
            }
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    ForeignResponse result;
    // fork failed: the result has an empty response and exit code -1.
    if (child < 0) {
        ::close(pipeFds[0]);
        return result;
    }
    // Bounded: a server that never answers must not hang the suite.
    pollfd readable {pipeFds[0], POLLIN, 0};
    char buffer[1024];
    // Each poll waits at most 10 s. The loop ends when the child closes its end or nothing arrives
    // for 10 s.
    while (::poll(&readable, 1, 10000) > 0) {
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        result.response.append(buffer, got);
    }
    ::close(pipeFds[0]);
    int status = 0;
    // An exit code is only recorded when the child exited normally.
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else {
        ::kill(child, SIGKILL);
    }
    return result;
}

// Each test gets its own server and delegate. The clients vector owns every client that
// connectClient makes.
class WebSocketServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, read back through listeningPort. Zero after
        // start means the start failed.
        server = std::make_unique<WebSocketServer>(0, &delegate);
        server->start();
        ASSERT_NE(server->listeningPort(), 0);
    }

    void TearDown() override
    {
        // Clients are destroyed before the server, so none outlives the server it is connected to.
        clients.clear();
        server.reset();
    }

    QUrl url(const QString& host = "127.0.0.1") const
    {
        // The host is put into the URL as given, so an IPv6 host must come bracketed, as "[::1]".
        return QUrl(QString("ws://%1:%2").arg(host).arg(server->listeningPort()));
    }

    // A client on the main thread, connected and reported to the delegate.
    QWebSocket* connectClient(const QString& host = "127.0.0.1")
    {
        // Compared against the count before, so a second or third client on the same server is
        // detected by the increase.
        const int before = delegate.connectCount();
        auto client = std::make_unique<QWebSocket>();
        client->open(url(host));
        // EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a
        // value. On failure the unconnected client is still stored and returned.
        EXPECT_TRUE(waitUntil([&] {
            return client->state() == QAbstractSocket::ConnectedState && delegate.connectCount() > before;
        })) << "client did not connect";
        clients.push_back(std::move(client));
        // Owned by clients and valid until TearDown.
        return clients.back().get();
    }

    bool waitForMessages(int n)
    {
        // At least n, so extra messages do not make the wait fail.
        return waitUntil([&] { return delegate.received().size() >= n; });
    }

    RecordingDelegate delegate;
    std::unique_ptr<WebSocketServer> server;
    std::vector<std::unique_ptr<QWebSocket>> clients;
};

TEST_F(WebSocketServerTest, LogsListeningAndRunsOnItsOwnThread)
{
    EXPECT_EQ(delegate.countLines(
                  QString("WebSocketServer listening on port %1 (Loopback only)").arg(server->listeningPort())),
        1);
    // The test body runs on the main thread, which must not count as the server thread.
    EXPECT_FALSE(server->isServerThread());

    QWebSocket* client = connectClient();
    client->sendTextMessage(QString::fromUtf8(envelope()));
    ASSERT_TRUE(waitForMessages(1));
    // The name the server gives its own thread. Together with the next check it shows messages are
    // delivered there.
    EXPECT_EQ(delegate.messageThreadName(), "app.mossbridge.Mossbridge.websocket.server");
    EXPECT_FALSE(delegate.calledOffServerThread());
}

TEST_F(WebSocketServerTest, ConnectionLinesNameTheClient)
{
    connectClient();
    const QString id = delegate.lastNewConnectionId();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(delegate.countLines(QString("New connection [%1] from 127.0.0.1:").arg(id)), 1);
    EXPECT_EQ(delegate.countLines("No existing connections."), 1);
    // No extension id is pinned in this fixture, so the check is skipped and logged once for the
    // connection.
    EXPECT_EQ(delegate.countLines("Handshake: Check skipped (pinnedChromeExtensionId is empty)"), 1);
    EXPECT_EQ(delegate.countLines(QString("Connection [%1] ready. Handshake validated.").arg(id)), 1);
}

TEST_F(WebSocketServerTest, ServesTheIpv6Loopback)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHostIPv6, server->listeningPort());
    // A listener on ::1 only answers if the machine has that address; 2 s without a connection
    // means the test is skipped.
    if (!probe.waitForConnected(2000)) {
        GTEST_SKIP() << "no ::1 on this machine";
    }
    probe.abort();
    QWebSocket* client = connectClient("[::1]");
    client->sendBinaryMessage(envelope("handshake"));
    ASSERT_TRUE(waitForMessages(1));
    EXPECT_EQ(delegate.countLines(QString("New connection [%1] from [::1]:").arg(delegate.lastNewConnectionId())), 1);
}

TEST_F(WebSocketServerTest, SecondClientReplacesTheFirst)
{
    QWebSocket* first = connectClient();
    const QString firstId = delegate.lastNewConnectionId();
    QWebSocket* second = connectClient();
    const QString secondId = delegate.lastNewConnectionId();
    // Each connection gets its own identifier.
    ASSERT_NE(firstId, secondId);

    EXPECT_TRUE(waitUntil([&] { return first->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(delegate.countLines(QString("Disconnecting 1 old connection(s) [%1] for new client [%2] from 127.0.0.1:")
                                      .arg(firstId, secondId)),
        1);
    // A replaced client ends as "cancelled". The 100 ms pause gives any late disconnect callback
    // time to arrive before counting zero.
    ASSERT_TRUE(delegate.waitForLine(QString("Connection [%1] state update: cancelled").arg(firstId)));
    processEventsFor(100ms);
    EXPECT_EQ(delegate.disconnectCount(), 0);
    EXPECT_EQ(delegate.connectCount(), 2);

    // The new client is served; a third one replaces it in turn.
    second->sendTextMessage(QString::fromUtf8(envelope()));
    EXPECT_TRUE(waitForMessages(1));
    connectClient();
    // Matches part of the replacement line, which now names the second client as the old one.
    EXPECT_TRUE(delegate.waitForLine(QString("old connection(s) [%1]").arg(secondId)));
    EXPECT_EQ(delegate.disconnectCount(), 0);
}

// The only client goes away in different ways; each is reported once.
struct GoneCase {
    const char* name;
    // How the client goes away.
    std::function<void(QWebSocket&)> leave;
    // The state text expected in the server's line for that connection.
    const char* stateLine;
};

TEST_F(WebSocketServerTest, OnlyClientLeavingIsReportedOnce)
{
    const GoneCase cases[] = {
        {"closing handshake", [](QWebSocket& c) { c.close(); }, "cancelled"},
        {"dropped connection", [](QWebSocket& c) { c.abort(); }, "cancelled"},
    };
    for (const GoneCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts are relative because the same server and delegate serve both cases.
        const int before = delegate.disconnectCount();
        QWebSocket* client = connectClient();
        const QString id = delegate.lastNewConnectionId();
        c.leave(*client);
        ASSERT_TRUE(waitUntil([&] { return delegate.disconnectCount() == before + 1; }));
        EXPECT_EQ(delegate.countLines(QString("Connection [%1] state update: %2").arg(id, c.stateLine)), 1);
        // Each case adds exactly one EOF line, so the total equals the disconnects seen so far.
        EXPECT_EQ(delegate.countLines("Client disconnected (EOF)"), before + 1);
        // Waits to catch a second report of the same departure.
        processEventsFor(100ms);
        EXPECT_EQ(delegate.disconnectCount(), before + 1);
    }
}

TEST_F(WebSocketServerTest, ProtocolViolationFailsTheConnection)
{
    QTcpSocket socket;
    // A raw socket, so the test can write a frame that QWebSocket would never send.
    ASSERT_TRUE(rawUpgrade(socket, server->listeningPort(), nullptr).startsWith("HTTP/1.1 101"));
    ASSERT_TRUE(waitUntil([&] { return delegate.connectCount() == 1; }));
    const QString id = delegate.lastNewConnectionId();

    // A final frame with the reserved opcode 0x3, masked, empty.
    socket.write(QByteArray("\x83\x80\x01\x02\x03\x04", 6));
    ASSERT_TRUE(waitUntil([&] { return delegate.disconnectCount() == 1; }));
    // A violation fails the connection: one receive error, a "failed" state, no EOF line and
    // exactly one disconnect.
    EXPECT_EQ(delegate.countLines("Receive error: "), 1);
    EXPECT_EQ(delegate.countLines(QString("Connection [%1] state update: failed: ").arg(id)), 1);
    EXPECT_EQ(delegate.countLines("Client disconnected (EOF)"), 0);
    processEventsFor(100ms);
    EXPECT_EQ(delegate.disconnectCount(), 1);
}

TEST_F(WebSocketServerTest, InvalidEnvelopesAreDroppedAndReadingGoesOn)
{
    QWebSocket* client = connectClient();
    // Each of these is logged as an invalid envelope and never reaches the delegate.
    const QByteArray invalid[] = {
        "not json at all",
        R"({"version":"1","request_id":"r","type":"request","command":"c","args":{"chunkIndex":"3"}})",
        R"({"version":"1","request_id":"r","type":"response","result":{"status":"ok"}})",
    };
    for (const QByteArray& bytes : invalid) {
        client->sendTextMessage(QString::fromUtf8(bytes));
    }
    const QByteArray valid = envelope("handshake");
    client->sendTextMessage(QString::fromUtf8(valid));

    // The valid message arriving after the three bad ones shows that reading went on. received
    // holds only that message.
    ASSERT_TRUE(waitForMessages(1));
    EXPECT_EQ(delegate.received(), QList<QByteArray> {valid});
    EXPECT_EQ(delegate.countLines("Invalid JSON envelope. Ignored."), 3);
    for (const QByteArray& bytes : invalid) {
        // At least once, since another message of the same size would produce an identical line.
        EXPECT_GE(delegate.countLines(QString("ReadLoop: Received %1 bytes. isComplete=true").arg(bytes.size())), 1);
        EXPECT_GE(delegate.countLines(QString("ProcessMessage: Decoding %1 bytes").arg(bytes.size())), 1);
    }
    EXPECT_EQ(client->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(delegate.disconnectCount(), 0);
}

TEST_F(WebSocketServerTest, BinaryFramesAreHandledLikeText)
{
    QWebSocket* client = connectClient();
    const QByteArray message = envelope("saveDomHtmlChunk", "bin");
    client->sendBinaryMessage(message);
    // Bytes that are neither UTF-8 nor JSON. They are dropped like an invalid text message, and
    // the connection stays up.
    client->sendBinaryMessage("\xff\xfe not an envelope");
    ASSERT_TRUE(waitForMessages(1));
    EXPECT_TRUE(delegate.waitForLine("Invalid JSON envelope. Ignored."));
    EXPECT_EQ(delegate.received(), QList<QByteArray> {message});
}

TEST_F(WebSocketServerTest, TextIsHandedOnAsUtf8)
{
    QWebSocket* client = connectClient();
    // The default envelope plus a title with non-ASCII letters and a character outside the Basic
    // Multilingual Plane. Messages are compared after decoding, so the check is on content, not on
    // how the JSON is written.
    IPCMessage m = IPCMessage::decode(envelope()).value();
    m.args = IPCArgs {};
    m.args->chatTitle = QString::fromUtf8("Grüße 😀");
    client->sendTextMessage(QString::fromUtf8(m.encode()));
    ASSERT_TRUE(waitForMessages(1));
    EXPECT_EQ(IPCMessage::decode(delegate.received().value(0)), m);
}

TEST_F(WebSocketServerTest, MessageAtTheLimitPassesAndAboveItClosesTheConnection)
{
    // 4194304 bytes. A message of exactly this size passes, and one byte more closes the
    // connection.
    constexpr qsizetype limit = 4 * 1024 * 1024;
    QWebSocket* client = connectClient();
    const QByteArray atLimit = paddedEnvelope(limit);
    // The envelope is all ASCII, so Latin-1 conversion keeps it byte for byte.
    client->sendTextMessage(QString::fromLatin1(atLimit));
    ASSERT_TRUE(waitUntil([&] { return delegate.received().size() == 1; }, 30s));
    EXPECT_EQ(delegate.received().value(0).size(), limit);

    const QString id = delegate.lastNewConnectionId();
    client->sendBinaryMessage(paddedEnvelope(limit + 1));
    ASSERT_TRUE(waitUntil([&] { return delegate.disconnectCount() == 1; }, 30s));
    EXPECT_EQ(delegate.countLines("Receive error: "), 1);
    EXPECT_EQ(delegate.countLines(QString("Connection [%1] state update: failed: ").arg(id)), 1);
    EXPECT_TRUE(waitUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    // The oversized message was never handed on.
    EXPECT_EQ(delegate.received().size(), 1);

    // The server keeps accepting.
    QWebSocket* next = connectClient();
    next->sendTextMessage(QString::fromUtf8(envelope()));
    EXPECT_TRUE(waitForMessages(2));
}

TEST_F(WebSocketServerTest, SendReachesTheClientInOrderFromAnyThread)
{
    QWebSocket* client = connectClient();
    QStringList got;
    QObject::connect(client, &QWebSocket::textMessageReceived, [&](const QString& m) { got.append(m); });

    constexpr int count = 200;
    // All 200 sends come from a thread other than the server's. Their order is checked through
    // request ids 0 to 199.
    std::thread worker([&] {
        for (int i = 0; i < count; ++i) {
            server->send(envelope("update_ui", QString::number(i)));
        }
    });
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return got.size() == count; }));
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(IPCMessage::decode(got[i].toUtf8())->request_id, QString::number(i));
    }
}

TEST_F(WebSocketServerTest, SendWithoutClientDoesNothing)
{
    // With no client, send must not even log; the line count is compared after 50 ms.
    const int linesBefore = int(delegate.lines().size());
    server->send(envelope());
    processEventsFor(50ms);
    EXPECT_EQ(delegate.lines().size(), linesBefore);
}

TEST_F(WebSocketServerTest, DisconnectAllClientsClosesWithoutDisconnectCall)
{
    QWebSocket* client = connectClient();
    const QString id = delegate.lastNewConnectionId();
    // Called from another thread and joined before the checks.
    std::thread([&] { server->disconnectAllClients(); }).join();
    EXPECT_TRUE(waitUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(delegate.waitForLine(QString("Connection [%1] state update: cancelled").arg(id)));
    processEventsFor(100ms);
    // Closing all clients reports a "cancelled" state but no disconnect callback.
    EXPECT_EQ(delegate.disconnectCount(), 0);

    // Nothing is left to send to, and new clients are served.
    const int linesBefore = int(delegate.lines().size());
    server->send(envelope());
    processEventsFor(50ms);
    EXPECT_EQ(delegate.lines().size(), linesBefore);
    connectClient()->sendTextMessage(QString::fromUtf8(envelope()));
    EXPECT_TRUE(waitForMessages(1));
}

TEST_F(WebSocketServerTest, StopClosesEverythingSilently)
{
    QWebSocket* client = connectClient();
    const int linesBefore = int(delegate.lines().size());
    server->stop();
    // The port reads 0 as soon as stop returns, without waiting.
    EXPECT_EQ(server->listeningPort(), 0);
    EXPECT_TRUE(waitUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    processEventsFor(100ms);
    EXPECT_EQ(delegate.disconnectCount(), 0);
    // stop logs nothing and reports no disconnect.
    EXPECT_EQ(delegate.lines().size(), linesBefore);
}

TEST_F(WebSocketServerTest, ClearedDelegateHearsNothing)
{
    QWebSocket* client = connectClient();
    // After the delegate is cleared, neither the message nor the close reaches it within 200 ms.
    server->setDelegate(nullptr);
    const int linesBefore = int(delegate.lines().size());
    client->sendTextMessage(QString::fromUtf8(envelope()));
    client->close();
    processEventsFor(200ms);
    EXPECT_EQ(delegate.lines().size(), linesBefore);
    EXPECT_TRUE(delegate.received().isEmpty());
    EXPECT_EQ(delegate.disconnectCount(), 0);
}

TEST_F(WebSocketServerTest, PortInUseIsLoggedAsAFailedStart)
{
    RecordingDelegate other;
    // A second server on the port already in use: its start fails, its port stays 0, and only the
    // failure line is logged.
    WebSocketServer second(server->listeningPort(), &other);
    second.start();
    EXPECT_EQ(second.listeningPort(), 0);
    EXPECT_EQ(other.countLines("WebSocketServer failed to start: "), 1);
    EXPECT_EQ(other.countLines("listening on port"), 0);
}

// Raw upgrade requests, so the test sees the HTTP status the server answers.
struct OriginCase {
    const char* origin; // nullptr: no Origin header
    int status;
};

TEST_F(WebSocketServerTest, UpgradeIsRefusedForWebOrigins)
{
    // No origin and the two extension schemes are upgraded. Web pages, files, "null" and a scheme
    // that only begins like the extension one get 403.
    const OriginCase cases[] = {
        {nullptr, 101},
        {"chrome-extension://abcdefghijklmnopabcdefghijklmnop", 101},
        {"moz-extension://0b9f6a0e-3f5e-4d7a-9d51-6c2f1f0b7e11", 101},
        {"https://example.com", 403},
        {"http://127.0.0.1:8000", 403},
        {"file://", 403},
        {"null", 403},
        {"chrome-extensionx://abc", 403},
    };
    for (const OriginCase& c : cases) {
        SCOPED_TRACE(c.origin ? c.origin : "(no origin)");
        const int connectsBefore = delegate.connectCount();

        QTcpSocket socket;
        const QByteArray response = rawUpgrade(socket, server->listeningPort(), c.origin);
        ASSERT_FALSE(response.isEmpty());
        // The status line is the text up to the first CRLF.
        const QByteArray statusLine = response.left(response.indexOf("\r\n"));
        EXPECT_TRUE(statusLine.startsWith("HTTP/1.1 " + QByteArray::number(c.status))) << statusLine.constData();

        if (c.status == 101) {
            // The fixed key in upgradeRequest always yields this accept value.
            EXPECT_TRUE(response.contains("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
            EXPECT_TRUE(waitUntil([&] { return delegate.connectCount() == connectsBefore + 1; }));
        } else {
            EXPECT_EQ(delegate.countLines(QString("Handshake: Rejected origin ") + c.origin), 1);
            // The server hangs up after the refusal and no connection is made.
            EXPECT_TRUE(waitUntil([&] {
                // waitForReadyRead gives the socket a chance to notice that the server hung up.
                socket.waitForReadyRead(10);
                return socket.state() == QAbstractSocket::UnconnectedState;
            }));
            EXPECT_EQ(delegate.connectCount(), connectsBefore);
        }
        // Drops the connection so the next case starts from none.
        socket.abort();
    }
    // Three is the number of cases answered with 101, each logging one skipped check.
    EXPECT_EQ(delegate.countLines("Handshake: Check skipped (pinnedChromeExtensionId is empty)"), 3);
}

// The kernel knows which account owns the other end of a loopback connection; a client of
// another account is refused before the upgrade, one of our own is served as before.
TEST_F(WebSocketServerTest, ClientsOfAnotherAccountAreRefused)
{
    constexpr uid_t nobody = 65534;
    // The foreign client would be indistinguishable from the suite itself.
    if (::geteuid() == nobody) {
        GTEST_SKIP() << "the suite itself runs as the account the foreign client would use";
    }
    // Counts the foreign attempts over both hosts; the log must show that many refusals in total.
    int refusals = 0;
    for (const QHostAddress& host : {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        SCOPED_TRACE(host.toString().toStdString());
        const int connects = delegate.connectCount();
        const int disconnects = delegate.disconnectCount();
        QTcpSocket ours;
        const QByteArray accepted = rawUpgrade(ours, server->listeningPort(), nullptr, host);
        // Only the IPv6 host is skipped when it gets no answer; an empty IPv4 answer still fails
        // the check below.
        if (accepted.isEmpty() && host.protocol() == QAbstractSocket::IPv6Protocol) {
            continue; // no ::1 on this machine
        }
        EXPECT_TRUE(accepted.startsWith("HTTP/1.1 101")) << accepted.constData();
        EXPECT_TRUE(waitUntil([&] { return delegate.connectCount() == connects + 1; }));

        const ForeignResponse foreign = upgradeAsUser(nobody, host, server->listeningPort());
        if (foreign.exitCode == cannotChangeUser) {
            // Skips the whole test, even if the IPv4 host already passed.
            GTEST_SKIP() << "this process cannot change its user id (not root, or no CAP_SETUID), "
                            "so no client of another account can be made";
        }
        ++refusals;
        // Exit 0 means the child read until the server closed the connection.
        EXPECT_EQ(foreign.exitCode, 0);
        EXPECT_TRUE(foreign.response.startsWith("HTTP/1.1 403")) << foreign.response.constData();
        EXPECT_FALSE(foreign.response.contains("Sec-WebSocket-Accept"));
        EXPECT_EQ(delegate.countLines("Handshake: Rejected connection of another user (uid 65534)"), refusals);

        // Our own client was neither replaced nor disturbed.
        processEventsFor(50ms);
        EXPECT_EQ(delegate.connectCount(), connects + 1);
        EXPECT_EQ(delegate.disconnectCount(), disconnects);
        EXPECT_EQ(ours.state(), QAbstractSocket::ConnectedState);
        // Our own client leaves, which must be reported as exactly one disconnect before the next
        // host is tried.
        ours.abort();
        EXPECT_TRUE(waitUntil([&] { return delegate.disconnectCount() == disconnects + 1; }));
    }
}

} // namespace
