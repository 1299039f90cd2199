/*
 * Tests ChunkAssembler, which collects chunks of a payload per request id by index out of a stated
 * total, and returns the joined payload from getData once it is complete. A parameterised table
 * covers the joining rules and the refusals. Further tests cover clearing, concurrent feeders,
 * idle payloads dropped by a sweep driven either by an injected clock or by a timer on the main
 * loop, drop observers, a byte limit on unfinished payloads that evicts the least recently fed
 * first, and memory going back once payloads are dropped. LogCapture routes the shared activity
 * log into a list, so tests can count the lines each drop writes.
 */
#include "link/ChunkAssembler.h"

#include "core/ActivityLog.h"
#include "core/MemoryTuning.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// One addChunk call of a case, together with the value addChunk must return. accepted defaults to
// true, so only refused chunks need to spell it out.
struct Add {
    qint64 index;
    qint64 total;
    QByteArray data;
    bool accepted = true;
};

struct AssemblyCase {
    const char* name;
    std::vector<Add> adds;
    std::optional<QByteArray> expected; // the completed payload, or nothing
};

// Lets gtest print a parameter by its case name instead of dumping its raw bytes.
void PrintTo(const AssemblyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChunkAssembly : public testing::TestWithParam<AssemblyCase> { };

TEST_P(ChunkAssembly, CompletesExactlyWhenWhole)
{
    const AssemblyCase& c = GetParam();
    ChunkAssembler assembler;
    for (const Add& add : c.adds) {
        EXPECT_EQ(assembler.addChunk("req", add.index, add.total, add.data), add.accepted)
            << "index " << add.index << " total " << add.total;
    }
    // The payload is checked only after all the adds. The unrelated id must stay empty in every
    // case.
    EXPECT_EQ(assembler.getData("req"), c.expected);
    EXPECT_EQ(assembler.getData("other"), std::nullopt);
}

// Each case runs in order through one assembler under the id "req". In the gap case, indices 0, 1
// and 5 give three stored chunks against a total of 3, yet index 2 is absent, so nothing joins.
// Adding index 2 then makes four chunks, which no longer equals 3. The binary case checks that
// zero bytes survive and that chunks join by index: the "\0\xff" chunk is index 1.
const AssemblyCase assemblyCases[] = {
    {"single chunk", {{0, 1, "abc"}}, QByteArray("abc")},
    {"in order", {{0, 3, "a"}, {1, 3, "b"}, {2, 3, "c"}}, QByteArray("abc")},
    {"out of order joins by index", {{2, 3, "c"}, {0, 3, "a"}, {1, 3, "b"}}, QByteArray("abc")},
    {"incomplete", {{0, 3, "a"}, {2, 3, "c"}}, std::nullopt},
    {"repeated index replaces and counts once", {{0, 2, "x"}, {0, 2, "a"}, {1, 2, "b"}}, QByteArray("ab")},
    {"gap in the index range completes nothing", {{0, 3, "a"}, {1, 3, "b"}, {5, 3, "f"}}, std::nullopt},
    {"gap then the missing chunk: count no longer equals total",
        {{0, 3, "a"}, {1, 3, "b"}, {5, 3, "f"}, {2, 3, "c"}}, std::nullopt},
    {"total 0 first: stored, nothing completed", {{0, 0, "a"}}, std::nullopt},
    {"recorded total 0 joins to an empty payload", {{0, 0, "a"}, {1, 2, "b"}}, QByteArray()},
    {"only the first total is recorded", {{0, 2, "a"}, {1, 3, "b"}, {2, 3, "c"}}, QByteArray("ab")},
    {"empty chunks", {{0, 2, ""}, {1, 2, ""}}, QByteArray()},
    {"binary data", {{1, 2, QByteArray("\0\xff", 2)}, {0, 2, QByteArray("\x00", 1)}}, QByteArray("\0\0\xff", 3)},
    {"negative total refused", {{0, -1, "a", false}, {1, -1, "b", false}}, std::nullopt},
    {"negative index refused", {{-1, 1, "a", false}}, std::nullopt},
    {"refused chunk leaves the rest intact", {{0, 2, "a"}, {-1, 2, "x", false}, {1, 2, "b"}}, QByteArray("ab")},
};

// Each entry of the table runs as its own test.
INSTANTIATE_TEST_SUITE_P(Cases, ChunkAssembly, testing::ValuesIn(assemblyCases));

TEST(ChunkAssembler, CompletedPayloadStaysUntilCleared)
{
    ChunkAssembler assembler;
    assembler.addChunk("a", 0, 1, "first");
    assembler.addChunk("b", 0, 2, "partial");
    // getData does not consume the payload: reading it twice returns the same bytes until clear.
    EXPECT_EQ(assembler.getData("a"), QByteArray("first"));
    EXPECT_EQ(assembler.getData("a"), QByteArray("first"));

    assembler.clear("a");
    EXPECT_EQ(assembler.getData("a"), std::nullopt);

    // Clearing forgets partial chunks and the recorded total too: a fresh run starts over.
    assembler.clear("b");
    assembler.addChunk("b", 0, 1, "fresh");
    EXPECT_EQ(assembler.getData("b"), QByteArray("fresh"));
}

TEST(ChunkAssembler, ChunksAfterCompletionStartANewRun)
{
    ChunkAssembler assembler;
    assembler.addChunk("a", 0, 1, "one");
    // A chunk for an id whose payload is already complete starts a new run. The complete payload
    // is kept, and getData keeps returning it until the new run completes and replaces it.
    assembler.addChunk("a", 0, 2, "x");
    EXPECT_EQ(assembler.getData("a"), QByteArray("one"));
    assembler.addChunk("a", 1, 2, "y");
    EXPECT_EQ(assembler.getData("a"), QByteArray("xy"));
}

TEST(ChunkAssembler, ConcurrentFeedersOfSeveralRequests)
{
    ChunkAssembler assembler;
    constexpr int chunks = 200;
    std::vector<std::thread> feeders;
    // Four threads feed four ids at once. Each sends its 200 chunks from the last index down, so
    // every chunk arrives out of order while other threads are calling addChunk.
    for (int t = 0; t < 4; ++t) {
        feeders.emplace_back([&assembler, t] {
            const QString id = QString::number(t);
            for (int i = chunks - 1; i >= 0; --i) {
                assembler.addChunk(id, i, chunks, QByteArray(1, char('a' + i % 26)));
            }
        });
    }
    for (std::thread& f : feeders) {
        f.join();
    }
    // The expected payload is 200 bytes cycling through 'a' to 'z', exactly as the feeders chose
    // by index.
    QByteArray expected;
    for (int i = 0; i < chunks; ++i) {
        expected.append(char('a' + i % 26));
    }
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(assembler.getData(QString::number(t)), expected);
    }
}

using namespace std::chrono_literals;

// Collects the activity log's lines for the life of the test.
class LogCapture {
public:
    // Replaces the shared log's sink. The mutex serialises the sink's appends with the copy that
    // lines() takes.
    LogCapture()
    {
        ActivityLog::shared().setSink([this](const QString& line) {
            std::lock_guard guard(mutex_);
            lines_.append(line);
        });
    }
    // Resets the sink to an empty function, so later lines do not reach a capture that has been
    // destroyed.
    ~LogCapture() { ActivityLog::shared().setSink({}); }

    // The lines so far; runs the main loop first, where the log delivers them.
    QStringList lines()
    {
        QCoreApplication::processEvents();
        std::lock_guard guard(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    QStringList lines_;
};

TEST(ChunkAssembler, IdlePayloadsAreDroppedAfterTheLimit)
{
    LogCapture log;
    ChunkAssembler assembler;
    // The clock starts 1000 s past the epoch and moves only when the test adds to now, so idle
    // times are exact.
    auto now = std::chrono::steady_clock::time_point {} + 1000s;
    assembler.setClock([&now] { return now; });

    assembler.addChunk("partial", 0, 3, "abc");     // never completed
    assembler.addChunk("unread", 0, 1, "done");      // completed, nobody reads it
    assembler.addChunk("read", 0, 1, "in use");      // completed and read now and then
    assembler.addChunk("fed", 0, 2, "x");            // chunks keep coming

    // At 1100 s, reading "read" and feeding "fed" refresh those two ids. "partial" and "unread"
    // keep their times from 1000 s.
    now += 100s;
    EXPECT_EQ(assembler.getData("read"), QByteArray("in use"));
    assembler.addChunk("fed", 2, 3, "z");
    assembler.sweep();
    now += 20s; // exactly the limit since the first chunks: nothing is dropped yet
    assembler.sweep();
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();

    // At 1121 s, "partial" and "unread" have been idle for 121 s, one second over the 120 s that
    // the log lines name.
    now += 1s;
    // The sweep on an added chunk drops the two idle ones; the chunk itself refreshes "fed".
    assembler.addChunk("fed", 1, 3, "y");
    EXPECT_EQ(assembler.getData("unread"), std::nullopt);
    EXPECT_EQ(assembler.getData("read"), QByteArray("in use"));
    // Dropped chunks are gone for good: a new run of the id starts from scratch.
    assembler.addChunk("partial", 1, 3, "b");
    assembler.addChunk("partial", 2, 3, "c");
    EXPECT_EQ(assembler.getData("partial"), std::nullopt);

    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("[CHUNK] Dropped incomplete payload for RID: partial (1 of 3 chunks, 3 bytes), "
                                            "no chunk for 120s")).size() == 1)
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("[CHUNK] Dropped completed payload for RID: unread (4 bytes), "
                                            "not taken within 120s")).size() == 1)
        << lines.join(QLatin1Char('\n')).toStdString();

    // At 1242 s, "read" was last touched at 1100 s, and "fed" and the second "partial" run at 1121
    // s. All three are past 120 s, so three more drops bring the log to five lines.
    now += 121s;
    assembler.sweep();
    EXPECT_EQ(assembler.getData("read"), std::nullopt);
    EXPECT_EQ(assembler.getData("fed"), std::nullopt);
    EXPECT_EQ(log.lines().size(), 5);
}

TEST(ChunkAssembler, AnIdleProcessStillDropsAbandonedPayloads)
{
    LogCapture log;
    ChunkAssembler assembler;
    // With a 50 ms limit and no later calls, only the assembler's own timer can drop the payloads.
    assembler.setIdleLimit(50ms);
    assembler.addChunk("abandoned", 0, 2, "half");
    assembler.addChunk("finished", 0, 1, "whole");

    // No further call reaches the assembler: only its timer on the main loop can drop them.
    QElapsedTimer waited;
    waited.start();
    // Runs the main loop in waits of up to 20 ms until two drop lines arrive or 5 s pass.
    while (log.lines().size() < 2 && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    EXPECT_EQ(log.lines().size(), 2) << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(assembler.getData("finished"), std::nullopt);
}

TEST(ChunkAssembler, ATimerOutlivingItsAssemblerDoesNothing)
{
    {
        ChunkAssembler assembler;
        assembler.setIdleLimit(10ms);
        assembler.addChunk("a", 0, 2, "x");
    }
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 100) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
}

TEST(ChunkAssembler, ObserversLearnWhichPayloadsWereDroppedUntilRemoved)
{
    LogCapture log;
    ChunkAssembler assembler;
    auto now = std::chrono::steady_clock::time_point {} + 1000s;
    assembler.setClock([&now] { return now; });
    QStringList seenByFirst;
    QStringList seenBySecond;
    // addDropObserver returns an id that removeDropObserver takes later. Each notice carries the
    // dropped ids and, as its second list, the ones dropped for room.
    const int first = assembler.addDropObserver([&](const QStringList& ids, const QStringList& forRoom) {
        seenByFirst += ids;
        EXPECT_TRUE(forRoom.isEmpty()); // they waited too long
    });
    assembler.addDropObserver([&](const QStringList& ids, const QStringList&) { seenBySecond += ids; });

    assembler.addChunk("partial", 0, 3, "abc");
    assembler.addChunk("unread", 0, 1, "done");
    now += 121s;
    assembler.sweep();
    // The order of ids within one notice is not checked, hence the sort.
    seenByFirst.sort();
    EXPECT_EQ(seenByFirst, (QStringList {QStringLiteral("partial"), QStringLiteral("unread")}));
    EXPECT_EQ(seenBySecond.size(), 2);

    assembler.removeDropObserver(first);
    assembler.addChunk("later", 0, 2, "x");
    now += 121s;
    assembler.sweep();
    EXPECT_EQ(seenByFirst.size(), 2);
    EXPECT_EQ(seenBySecond.last(), QStringLiteral("later"));
    // A sweep that drops nothing tells nobody.
    assembler.sweep();
    // seenBySecond holds the first two drops plus "later"; the empty sweep adds nothing to it.
    EXPECT_EQ(seenBySecond.size(), 3);
}

// Unfinished payloads share one limit (10 bytes here). Each case feeds chunks in order and
// names the payloads dropped for room, in the order they went.
struct Feed {
    const char* id;
    qint64 index;
    qint64 total;
    QByteArray data;
};

// One scenario: the feeds in order, the ids expected to be dropped for room in that order, the
// unfinished bytes left at the end, and the ids that must then have a complete payload.
struct RoomCase {
    const char* name;
    std::vector<Feed> feeds;
    QStringList dropped;
    qint64 unfinishedAfter;
    QStringList completeAfter;
};

TEST(ChunkAssembler, UnfinishedPayloadsMakeRoomLeastRecentlyFedFirst)
{
    // In the first case, a and b take 4 bytes each, for 8. a's second chunk adds 1, making 9 and
    // making a the most recently fed. c's 3 bytes would make 12, so b, the least recently fed,
    // goes, leaving a's 5 and c's 3, which is 8.
    const RoomCase cases[] = {
        {"the least recently fed goes, not the first started",
            {{"a", 0, 3, "aaaa"}, {"b", 0, 3, "bbbb"}, {"a", 1, 3, "a"}, {"c", 0, 3, "ccc"}},
            {"b"}, 8, {}},
        {"up to the limit nothing goes",
            {{"a", 0, 2, "aaaaaa"}, {"b", 0, 2, "bbbb"}}, {}, 10, {}},
        {"a complete payload is never dropped for room",
            {{"done", 0, 1, "dddddddddddd"}, {"a", 0, 2, "aaaa"}, {"b", 0, 2, "bbbb"}, {"c", 0, 2, "cccc"}},
            {"a"}, 8, {"done"}},
        {"a payload alone above the limit goes itself, after the others",
            {{"a", 0, 2, "aaaa"}, {"big", 0, 3, "xxxxxxxx"}, {"big", 1, 3, "xxxxxxxx"}},
            {"a", "big"}, 0, {}},
        {"the chunk that completes a payload takes nothing from the others",
            {{"a", 0, 2, "aaaaaa"}, {"b", 0, 2, "bbbb"}, {"a", 1, 2, "aaaaaa"}}, {}, 4, {"a"}},
        {"a repeated index counts once",
            {{"a", 0, 2, "aaaaaa"}, {"a", 0, 2, "AAAAAA"}, {"b", 0, 2, "bbbb"}}, {}, 10, {}},
        {"a new run beside a complete payload of the same id keeps the complete one",
            {{"a", 0, 1, "done"}, {"a", 0, 2, "aaaaaa"}, {"b", 0, 2, "bbbbbb"}}, {"a"}, 6, {"a"}},
    };
    for (const RoomCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ChunkAssembler assembler;
        assembler.setUnfinishedLimit(10);
        QStringList seen;
        assembler.addDropObserver([&](const QStringList& ids, const QStringList& forRoom) {
            seen += ids;
            EXPECT_EQ(forRoom, ids);
        });
        for (const Feed& feed : c.feeds) {
            EXPECT_TRUE(assembler.addChunk(feed.id, feed.index, feed.total, feed.data));
            // The total must stay at or under the limit after every single add, not only at the
            // end.
            EXPECT_LE(assembler.unfinishedBytes(), 10);
        }
        // In the "big" case, a's 4 bytes plus big's 8 make 12, so a goes. big's second chunk makes
        // 16 with big alone, so big goes too, leaving 0.
        EXPECT_EQ(seen, c.dropped);
        EXPECT_EQ(assembler.unfinishedBytes(), c.unfinishedAfter);
        for (const QString& id : c.completeAfter) {
            EXPECT_TRUE(assembler.getData(id).has_value()) << id.toStdString();
        }
        // Each drop for room writes one log line ending in this phrase, so the line count must
        // equal the number of drops.
        EXPECT_EQ(log.lines().filter(QStringLiteral("), unfinished payloads above 10 bytes")).size(), c.dropped.size())
            << log.lines().join(QLatin1Char('\n')).toStdString();
    }
}

TEST(ChunkAssembler, ManyAbandonedPayloadsHoldOnlyTheNewestThatFit)
{
    LogCapture log;
    ChunkAssembler assembler;
    constexpr qsizetype chunk = 1000;
    assembler.setUnfinishedLimit(10 * chunk);
    QStringList dropped;
    assembler.addDropObserver([&](const QStringList& ids, const QStringList&) { dropped += ids; });
    // The 50000-byte page is complete, so it is not counted as unfinished and is never dropped for
    // room, even though it is larger than the limit.
    assembler.addChunk("page", 0, 1, QByteArray(50 * chunk, 'p')); // complete, and larger than the limit

    for (int i = 0; i < 300; ++i) {
        assembler.addChunk(QStringLiteral("capture-%1").arg(i), 0, 2, QByteArray(chunk, 'x'));
        ASSERT_LE(assembler.unfinishedBytes(), 10 * chunk);
    }
    // Only ten 1000-byte halves fit under 10000 bytes, so each capture past the tenth evicts the
    // oldest one. Captures 0 to 289 go in that order, and 290 to 299 survive.
    ASSERT_EQ(dropped.size(), 290);
    for (int i = 0; i < 290; ++i) {
        ASSERT_EQ(dropped[i], QStringLiteral("capture-%1").arg(i));
    }
    EXPECT_EQ(log.lines()
                  .filter(QStringLiteral("[CHUNK] Dropped incomplete payload for RID: capture-0 (1 of 2 chunks, "
                                         "1000 bytes), unfinished payloads above 10000 bytes"))
                  .size(),
        1);
    // The survivors still complete, and so does the page nobody has read yet.
    for (int i = 290; i < 300; ++i) {
        // The second chunk completes each survivor at 1000 + 1 bytes, which brings the unfinished
        // bytes down to zero.
        assembler.addChunk(QStringLiteral("capture-%1").arg(i), 1, 2, "y");
        EXPECT_EQ(assembler.getData(QStringLiteral("capture-%1").arg(i))->size(), chunk + 1);
    }
    EXPECT_EQ(assembler.getData("page")->size(), 50 * chunk);
    EXPECT_EQ(assembler.unfinishedBytes(), 0);
}

#if !defined(__SANITIZE_ADDRESS__)

// Captures that stop coming hold megabytes each; with the allocator kept as the application
// keeps it (freed buffers held for reuse), their memory must still go back once dropped. The
// chunks are made on another thread, as the server's thread makes them: its heap is not the
// main one.
TEST(ChunkAssembler, DroppedPayloadsGiveTheirMemoryBack)
{
    tuneAllocatorForLargeBuffers();
    ChunkAssembler assembler;
    auto now = std::chrono::steady_clock::time_point {} + 1000s;
    assembler.setClock([&now] { return now; });
    const qint64 before = testsupport::residentBytes();
    ASSERT_GT(before, 0);

    // 40 payloads, each given 2 of its 3 chunks of 1.5 MiB, hold 120 MiB unfinished. The check
    // below requires more than 100 MiB of that to be resident.
    constexpr qsizetype chunk = 1536 * 1024;
    std::promise<void> checked;
    std::promise<void> fed;
    std::thread server([&] {
        for (int payload = 0; payload < 40; ++payload) {
            for (int index = 0; index < 2; ++index) {
                // What receiving a chunk costs besides the chunk: the frame and its text.
                QByteArray frame(3 * chunk, 'f');
                assembler.addChunk(QStringLiteral("capture-%1").arg(payload), index, 3, QByteArray(chunk, char('a' + index)));
            }
        }
        fed.set_value();
        // The thread stays alive until the main thread has measured, so its heap still exists
        // while memory is checked.
        checked.get_future().wait(); // a server thread lives on
    });
    fed.get_future().wait();
    const qint64 holding = testsupport::residentBytes();
    ASSERT_GT(holding - before, 100 * 1024 * 1024);

    // 121 s after the feeds, the sweep drops all 40 incomplete payloads, and resident memory must
    // fall back to within 20 MiB of where it started.
    now += 121s;
    assembler.sweep();
    EXPECT_LT(testsupport::residentBytes() - before, 20 * 1024 * 1024) << "before " << before << ", holding " << holding;
    checked.set_value();
    server.join();
}
#endif

TEST(ChunkAssembler, SharedIsOneInstance)
{
    // shared() returns the same object on every call.
    EXPECT_EQ(&ChunkAssembler::shared(), &ChunkAssembler::shared());
}

} // namespace
