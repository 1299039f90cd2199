/*
 * Tests the update check in two layers: the pure evaluation of a feed's bytes against the running
 * version, and the full asynchronous check that fetches the feed from an address. The feed helper
 * builds an RSS document with one item per given version. A one-shot HTTP server on the loopback
 * interface hands that document to a real Updater, so the network path runs without leaving the
 * machine. The check helper turns the callback-based checkForUpdates into a blocking call by
 * processing events until the callback has stored a result.
 */
#include "platform/Updater.h"

#include "support/TestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <optional>

namespace {

QByteArray feed(const QStringList& versions)
{
    // Each version becomes one item whose title, release link and enclosure all carry it; an empty
    // list yields a channel with no items, which the evaluation must report as a failure.
    QByteArray xml = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><title>Mossbridge</title>";
    for (const QString& version : versions) {
        xml += "<item><title>Mossbridge " + version.toUtf8() + "</title><link>https://mossbridge.example/releases/" + version.toUtf8()
            + "</link><enclosure url=\"https://mossbridge.example/mossbridge-" + version.toUtf8() + ".tar.gz\" sparkle:version=\""
            + version.toUtf8() + "\" length=\"1\" type=\"application/octet-stream\"/></item>";
    }
    return xml + "</channel></rss>";
}

// Serves one HTTP answer on the loopback interface.
class OneShotHttpServer {
public:
    explicit OneShotHttpServer(QByteArray body)
    {
        server_.listen(QHostAddress::LocalHost);
        // The body is captured by value, so every accepted connection answers with its own copy;
        // the server is reached through this, so the object must outlive its connections.
        QObject::connect(&server_, &QTcpServer::newConnection, [this, body] {
            QTcpSocket* socket = server_.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, body] {
                // Answers only when a single read contains the blank line that ends the request
                // headers; a read without it is consumed and dropped.
                if (!socket->readAll().contains("\r\n\r\n")) {
                    return;
                }
                // Content-Length and Connection: close tell the client where the body ends;
                // disconnectFromHost lets the buffered reply be written before the socket closes.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nConnection: close\r\nContent-Length: "
                    + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        });
    }
    // listen was called without a port, so the system picked a free one; the address is built from
    // that port after the fact.
    QString address() const { return QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(server_.serverPort()); }

private:
    QTcpServer server_;
};

std::optional<UpdateCheckResult> check(const QString& feedAddress, const QString& currentVersion)
{
    Updater updater(feedAddress, currentVersion);
    std::optional<UpdateCheckResult> result;
    updater.checkForUpdates([&result](const UpdateCheckResult& outcome) { result = outcome; });
    // If the callback never runs, the optional comes back empty, and the callers' ASSERT_TRUE
    // reports it.
    testsupport::waitUntil([&result] { return result.has_value(); });
    return result;
}

} // namespace

TEST(Updater, ComparesTheFeedsNewestReleaseNumerically)
{
    using Kind = UpdateCheckResult::Kind;
    // The first case checks numeric comparison: 0.10.0 is newer than 0.9.5 although it sorts lower
    // as text. An older feed still reports upToDate, with latestVersion taken from the feed, not
    // from the current version.
    const struct {
        const char* name;
        QByteArray feed;
        QString current;
        Kind kind;
        QString latest;
    } cases[] = {
        {"a newer release", feed({"0.9.0", "0.10.0"}), "0.9.5", Kind::newerAvailable, "0.10.0"},
        {"the same version", feed({"0.10.0"}), "0.10.0", Kind::upToDate, "0.10.0"},
        {"an older feed", feed({"0.8.1"}), "0.10.0", Kind::upToDate, "0.8.1"},
        {"no release in it", feed({}), "0.1.0", Kind::failed, ""},
        {"not a feed", "<html><body>Not found</body></html>", "0.1.0", Kind::failed, ""},
        {"broken XML", "<rss><channel><item>", "0.1.0", Kind::failed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateCheckResult result = Updater::evaluate(c.feed, c.current);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.latestVersion, c.latest);
        // Every kind, failures included, must come with a message.
        EXPECT_FALSE(result.message().isEmpty());
    }
    // The release page comes from the item's link element, not from its enclosure.
    const UpdateCheckResult newer = Updater::evaluate(feed({"0.10.0"}), QStringLiteral("0.9.5"));
    EXPECT_EQ(newer.releasePage, QUrl(QStringLiteral("https://mossbridge.example/releases/0.10.0")));
    EXPECT_EQ(newer.message(), QStringLiteral("Mossbridge 0.10.0 is available; you have 0.9.5."));
}

TEST(Updater, ReadsTheFeedOverTheNetwork)
{
    OneShotHttpServer server(feed({"1.2.0"}));
    const std::optional<UpdateCheckResult> result = check(server.address(), QStringLiteral("1.1.9"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, UpdateCheckResult::Kind::newerAvailable) << result->error.toStdString();
    EXPECT_EQ(result->latestVersion, QStringLiteral("1.2.0"));
}

TEST(Updater, SaysWhenItCannotCheck)
{
    using Kind = UpdateCheckResult::Kind;
    // An empty address means no feed was configured and is a kind of its own, not a failure; plain
    // HTTP to a host other than the loopback and a port with nobody listening must both fail.
    const struct {
        const char* name;
        QString address;
        Kind kind;
    } cases[] = {
        {"no feed in this build", "", Kind::noFeed},
        {"plain HTTP off the loopback", "http://updates.mossbridge.example/appcast.xml", Kind::failed},
        {"nobody listening", "http://127.0.0.1:1/appcast.xml", Kind::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<UpdateCheckResult> result = check(c.address, QStringLiteral("1.0.0"));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->kind, c.kind);
        // Only failures are required to carry an error text.
        if (c.kind == Kind::failed) {
            EXPECT_FALSE(result->error.isEmpty());
        }
    }
}
