// No export keeps the session forever: each way an export can be left waiting ends it as a
// failure, and the next export works. Everything over the real socket, with the scripted chat
// as the extension.

#include "SessionLifetimeFixture.h"

#include <functional>

namespace {

// Builds one saveDomHtmlChunk request for the given request id. It carries the index-th of total
// equal slices of the page, base64-encoded.
IPCMessage pageChunk(const QString& requestId, const QByteArray& page, qint64 index, qint64 total)
{
    // The slice size rounds up so that total slices cover the whole page. For example, a 1000-byte
    // page in 3 chunks gives slices of 334 bytes, and the last slice holds 332.
    const qsizetype size = (page.size() + total - 1) / total;
    IPCArgs args;
    args.chunkBase64 = QString::fromLatin1(page.mid(index * size, size).toBase64());
    args.chunkIndex = index;
    args.totalChunks = total;
    return FakeExtension::message(QStringLiteral("request"), QStringLiteral("saveDomHtmlChunk"), requestId, args);
}

} // namespace

// Each way an export can be left waiting for something that will not come ends the export as
// failed: an error reply to the message that waits, a failed history entry with the reason,
// the failure notification, and the session ends, so the next export works at once.
struct StuckCase {
    // name is the readable label that PrintTo shows. id becomes the instance's name suffix.
    const char* name;
    const char* id;
    // Brings the started export (tab 5, window 9) into its stuck state.
    std::function<void(SessionLifetimeFixture& test, const QString& captureId)> strand;
    // The exact error text expected in the log line, the error reply, the history entry and the
    // notification body.
    QString reason;
    bool repliesToTheCapture; // else to the "invoke_export"
    // The title expected in the failed history entry and in the notification.
    QString title;
    // When set, no error reply is checked, and the extension reconnects before the next export is
    // tried.
    bool extensionGone;
};

// gtest uses this to print the parameter in test output instead of a byte dump of the struct.
void PrintTo(const StuckCase& c, std::ostream* os)
{
    *os << c.name;
}

class StuckExport : public SessionLifetimeFixture, public testing::WithParamInterface<StuckCase> { };

TEST_P(StuckExport, EndsAsAFailureAndTheNextExportWorks)
{
    const StuckCase& c = GetParam();
    configureVault();
    const QString invokeId = QStringLiteral("invoke-") + freshId();
    const QString captureId = QStringLiteral("capture-") + freshId();
    // captureOnRequest is false, so the scripted chat does not send the page on its own. Each
    // case's strand decides what capture data arrives.
    chat_.captureRequestId = captureId;
    chat_.captureOnRequest = false;
    invoke(5, 9, invokeId);
    ASSERT_TRUE(extension_.waitForCommand(QStringLiteral("capture_start")));
    // Stops the test here if an assertion inside strand failed, such as the incomplete-data log
    // check in the first case.
    ASSERT_NO_FATAL_FAILURE(c.strand(*this, captureId));

    ASSERT_TRUE(log_.waitFor(QStringLiteral("❌ Export failed: ") + c.reason));
    if (!c.extensionGone) {
        // The error reply goes to the capture request when the case expects it there. Otherwise it
        // goes to the original invoke_export.
        const std::optional<IPCMessage> reply = waitForExportReply(c.repliesToTheCapture ? captureId : invokeId);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->type, QStringLiteral("error"));
        EXPECT_EQ(reply->error, IPCError {c.reason});
    }
    const QList<ExportHistoryItem> history = stores_.history.history();
    ASSERT_FALSE(history.isEmpty());
    EXPECT_FALSE(history.first().success);
    EXPECT_EQ(history.first().title, c.title);
    EXPECT_EQ(history.first().errorMessage, c.reason);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !shell_.notifications.isEmpty(); }));
    EXPECT_EQ(shell_.notifications.last().title, QStringLiteral("Mossbridge: \"") + c.title + QStringLiteral("\""));
    EXPECT_EQ(shell_.notifications.last().body, QStringLiteral("Export failed: ") + c.reason);
    // The notification's user info carries the started export's tab 5 and window 9 as strings.
    EXPECT_EQ(shell_.notifications.last().userInfo,
        (QVariantMap {{QStringLiteral("focusTabId"), QStringLiteral("5")}, {QStringLiteral("focusWindowId"), QStringLiteral("9")}}));
    // Ready status and an empty current export show that the session itself was released, not
    // merely that the failure was reported.
    ASSERT_TRUE(waitForStatus(QStringLiteral("Ready")));
    EXPECT_FALSE(controller_->state().currentExport().has_value());

    if (c.extensionGone) {
        // Reconnects to the same listening port that the closed extension used.
        ASSERT_TRUE(extension_.connectTo(server_->listeningPort()));
    }
    // Answers pending downloads, so a download held back by a case does not stall the next export.
    chat_.answerAllDownloads();
    // Another tab: a session left behind would refuse it.
    expectAnExportToSucceed(7, QStringLiteral("next-") + freshId());
}

const StuckCase stuckCases[] = {
    {"chunks 0 and 2 of 3, then capture_complete", "IncompleteCapture",
        [](SessionLifetimeFixture& t, const QString& captureId) {
            // Chunk 1 is never sent. capture_complete therefore finds a gap, which is logged as
            // incomplete data before the export fails.
            t.extension_.send(pageChunk(captureId, t.chat_.page, 0, 3));
            t.extension_.send(pageChunk(captureId, t.chat_.page, 2, 3));
            t.extension_.send(FakeExtension::message(QStringLiteral("request"), QStringLiteral("capture_complete"), captureId));
            ASSERT_TRUE(t.log_.waitFor(QStringLiteral("[ERR] capture_complete called but data incomplete for RID: ") + captureId));
        },
        QStringLiteral("Capture incomplete: chunks of the page are missing."), true, QStringLiteral("Current Chat"), false},
    {"chunks stop coming until the chunk store drops them", "AbandonedCapture",
        [](SessionLifetimeFixture& t, const QString& captureId) { t.extension_.send(pageChunk(captureId, t.chat_.page, 0, 3)); },
        QStringLiteral("Capture incomplete: no page data for 1s."), true, QStringLiteral("Current Chat"), false},
    {"a page past what the chunk store holds for unfinished payloads", "OversizedCapture",
        [](SessionLifetimeFixture& t, const QString& captureId) {
            // Lowers the unfinished-payload limit to 1 MiB (1 << 20). The 6 MiB page split in 3
            // makes the first chunk alone 2 MiB of raw bytes, which is past that limit.
            t.stores_.chunks.setUnfinishedLimit(qint64(1) << 20);
            t.extension_.send(pageChunk(captureId, QByteArray(6 << 20, 'x'), 0, 3));
        },
        QStringLiteral("Capture incomplete: the page went past the 1 MiB held for unfinished captures."), true,
        QStringLiteral("Current Chat"), false},
    {"no page data at all after capture_start", "NoCapture", [](SessionLifetimeFixture&, const QString&) {},
        QStringLiteral("Capture not started: no page data for 1s."), false, QStringLiteral("Current Chat"), false},
    {"the extension goes away during the capture", "ExtensionGone",
        [](SessionLifetimeFixture& t, const QString&) { t.extension_.close(); },
        QStringLiteral("Capture stopped: no extension connected for 1s."), false, QStringLiteral("Current Chat"), true},
    {"processing waits on a download that never comes", "EndlessProcessing",
        [](SessionLifetimeFixture& t, const QString& captureId) {
            // The download for kGoneImage is held back, so the processing that capture_complete
            // starts cannot finish. This page's title is Trip plan, which the case expects.
            t.chat_.holdDownload(kGoneImage);
            t.extension_.sendChunks(QStringLiteral("saveDomHtmlChunk"), captureId, t.chat_.page, 700);
            t.extension_.send(FakeExtension::message(QStringLiteral("request"), QStringLiteral("capture_complete"), captureId));
        },
        QStringLiteral("Processing did not finish within 1s."), true, QStringLiteral("Trip plan"), false},
};

// Each instance is named by its case id, since gtest instance names allow only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StuckExport, testing::ValuesIn(stuckCases),
    [](const testing::TestParamInfo<StuckCase>& info) { return std::string(info.param.id); });
