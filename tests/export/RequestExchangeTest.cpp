/*
 * Tests the exchange the export controller uses to send the extension a request and block until
 * the reply comes. The cases cover which arguments go out, how replies to two requests in flight
 * are routed, that error replies are returned, that a late reply is dropped after a timeout, and
 * that waiting on the main thread is refused. Requests run on worker threads, and the test's main
 * thread polls through waitUntil so that replies can be delivered. The fake extension's script
 * decides how and when each request is answered. leaveLastExportIds prepares controller state
 * through a refused export before the argument cases that need it.
 */
#include "ExportFixture.h"

#include "export/RequestExchange.h"
#include "support/ExportControllerProbe.h"

#include <QTimer>

#include <future>
#include <thread>

namespace {

// Runs a request on a worker thread while the main thread keeps serving the event loop.
std::optional<IPCMessage> requestFromWorker(RequestExchange& exchange, const QString& command,
    std::optional<IPCArgs> args, double timeout)
{
    // The lambda captures the exchange and the arguments by reference. This holds only because the
    // worker is joined before the function returns.
    std::packaged_task<std::optional<IPCMessage>()> task([&] {
        return exchange.sendRequestAndWait(command, args, timeout);
    });
    std::future<std::optional<IPCMessage>> result = task.get_future();
    std::thread worker(std::move(task));
    // A zero-length wait only checks the future, so this thread stays with waitUntil rather than
    // blocking on the worker. The 20 s bound only stops a hung test from waiting forever.
    testsupport::waitUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(20));
    // The worker is joined before get() so its reference captures never outlive this frame. If
    // waitUntil gave up, join still waits until the request's own timeout returns.
    worker.join();
    return result.get();
}

} // namespace

class RequestExchangeTest : public ExportFixture {
public:
    // Leaves last-export ids 5/9 and no session: the export is refused for want of a vault.
    void leaveLastExportIds()
    {
        IPCArgs args;
        args.tabId = 5;
        args.windowId = 9;
        // No vault is configured, so the controller answers with abort_export. What matters here
        // is the side effect: tab 5 and window 9 stay recorded as the last export.
        extension_.send(command(QStringLiteral("invoke_export"), args));
        ASSERT_TRUE(extension_.waitForCommand(QStringLiteral("abort_export")));
        // Waiting until currentExport is empty ensures the refused export is fully torn down
        // before the ids are read.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !controller_->state().currentExport().has_value(); }));
        ASSERT_EQ(controller_->state().lastExportTabId(), 5);
        ASSERT_EQ(controller_->state().lastExportWindowId(), 9);
        // Clears the abort_export so that later lookups of received messages see only the probe.
        extension_.clearReceived();
    }
};

TEST_F(RequestExchangeTest, SessionContextRules)
{
    // Each case sets whether last-export ids exist by then, the args passed to the request, and
    // the args expected on the wire.
    struct Case {
        const char* name;
        bool lastIds;
        std::optional<IPCArgs> args;
        std::optional<IPCArgs> expected;
    };
    IPCArgs own;
    own.session = SessionContext {1, 2, QStringLiteral("mine")};
    IPCArgs selector;
    selector.selector = QStringLiteral("p");
    IPCArgs lastOnly;
    // This session has tab 5 and window 9 with no third field. It is what the exchange is expected
    // to add when the caller gave no session.
    lastOnly.session = SessionContext {5, 9, std::nullopt};
    IPCArgs selectorWithLast = selector;
    selectorWithLast.session = lastOnly.session;

    // The order of cases matters. Cases without last ids must come first, because once
    // leaveLastExportIds has run, the ids stay for the rest of the test.
    const std::vector<Case> cases {
        {"nothing known: sent as given", false, std::nullopt, std::nullopt},
        {"nothing known: args as given", false, selector, selector},
        {"last ids without a session", true, std::nullopt, lastOnly},
        {"last ids added to args", true, selector, selectorWithLast},
        {"the caller's own session kept", true, own, own},
    };
    bool haveLastIds = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lastIds && !haveLastIds) {
            leaveLastExportIds();
            haveLastIds = true;
        }
        extension_.clearReceived();
        // Nothing answers the probe, so each request ends on its 0.2 s timeout with an empty
        // result. Only the message that went out is checked.
        EXPECT_FALSE(requestFromWorker(ExportControllerProbe::exchange(*controller_), QStringLiteral("probe"), c.args, 0.2).has_value());
        ASSERT_TRUE(extension_.waitForCommand(QStringLiteral("probe")));
        const IPCMessage sent = extension_.receivedWithCommand(QStringLiteral("probe")).first();
        EXPECT_EQ(sent.type, QStringLiteral("request"));
        EXPECT_EQ(sent.source, QStringLiteral("app"));
        // For example, with last ids set and args holding only selector p, the sent args hold
        // selector p plus session {5, 9, none}. A caller's own session {1, 2, mine} is sent
        // unchanged.
        EXPECT_EQ(sent.args, c.expected);
    }
}

TEST_F(RequestExchangeTest, TwoRequestsInFlightEachGetTheirOwnReply)
{
    // The extension holds the first request until the second arrives, then answers in reverse.
    std::mutex mutex;
    QList<IPCMessage> held;
    // The script and the polling below both touch held, so every access takes the mutex.
    extension_.setScript([&](FakeExtension& ext, const IPCMessage& m) {
        if (m.type != QStringLiteral("request")) {
            return;
        }
        std::lock_guard lock(mutex);
        held.append(m);
        if (held.size() == 2) {
            // The replies go out in reverse order, second request first. Each answer names its own
            // command, so a reply matched to the wrong waiter would swap the two answers.
            for (int i = 1; i >= 0; --i) {
                ext.respond(held[i], {{QStringLiteral("answer"), held[i].command}});
            }
        }
    });
    std::optional<IPCMessage> first;
    std::optional<IPCMessage> second;
    // Both threads call sendRequestAndWait directly. Meanwhile the main thread stays in waitUntil
    // below.
    std::thread a([&] { first = ExportControllerProbe::exchange(*controller_).sendRequestAndWait(QStringLiteral("first"), std::nullopt, 5.0); });
    std::thread b([&] { second = ExportControllerProbe::exchange(*controller_).sendRequestAndWait(QStringLiteral("second"), std::nullopt, 5.0); });
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard lock(mutex);
        return held.size() == 2;
    }));
    // Each thread returns once its reply is routed, or after its 5 s timeout.
    a.join();
    b.join();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->request_id, second->request_id);
    EXPECT_EQ(first->result->value(QStringLiteral("answer")), QStringLiteral("first"));
    EXPECT_EQ(second->result->value(QStringLiteral("answer")), QStringLiteral("second"));
    // The absence of a timeout line shows that both replies arrived within the wait and that
    // neither thread gave up.
    EXPECT_FALSE(log_.contains(QStringLiteral("Request timed out")));
}

TEST_F(RequestExchangeTest, ErrorRepliesAreReturnedToo)
{
    extension_.setScript([](FakeExtension& ext, const IPCMessage& m) {
        if (m.type == QStringLiteral("request")) {
            // The error reuses the request's command and request_id, which lets the exchange pair
            // it with the waiting caller.
            IPCMessage error = FakeExtension::message(QStringLiteral("error"), m.command, m.request_id);
            error.error = IPCError {QStringLiteral("no such element")};
            ext.send(error);
        }
    });
    const std::optional<IPCMessage> reply = requestFromWorker(ExportControllerProbe::exchange(*controller_), QStringLiteral("domClick"), std::nullopt, 5.0);
    // An error reply still counts as a reply, so the caller gets the message rather than an empty
    // result.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, QStringLiteral("error"));
    EXPECT_EQ(reply->error, IPCError {QStringLiteral("no such element")});
}

TEST_F(RequestExchangeTest, ReplyAfterTheTimeOutIsNotDelivered)
{
    extension_.setScript([](FakeExtension& ext, const IPCMessage& m) {
        if (m.type == QStringLiteral("request")) {
            // The reply is sent 500 ms later, after the 0.2 s timeout. The message is captured by
            // value because the script's argument is gone by then.
            QTimer::singleShot(500, [&ext, m] { ext.respond(m, {{QStringLiteral("late"), QStringLiteral("true")}}); });
        }
    });
    EXPECT_FALSE(requestFromWorker(ExportControllerProbe::exchange(*controller_), QStringLiteral("slowCommand"), std::nullopt, 0.2).has_value());
    EXPECT_TRUE(log_.waitFor(QStringLiteral("⏱️ Request timed out: slowCommand")));
    // The late reply finds no waiter and is handled as a command.
    EXPECT_TRUE(log_.waitFor(QStringLiteral("RCV CMD: slowCommand")));
}

TEST(RequestExchangeDeathTest, WaitingOnTheMainThreadIsRefused)
{
    // The threadsafe style runs the death test by re-executing the test binary, which is the style
    // gtest recommends when the process may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RecordingShell shell;
    ExportStores stores;
    // The controller is built here, so the request below is made on this test's main thread.
    ExportController controller(&shell, stores.services());
    // Asserts in debug builds; elsewhere it returns at once instead of deadlocking.
    EXPECT_DEBUG_DEATH(
        EXPECT_FALSE(ExportControllerProbe::exchange(controller).sendRequestAndWait(QStringLiteral("validatePage"), std::nullopt, 60.0).has_value()),
        "main or server thread");
}
