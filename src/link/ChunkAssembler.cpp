/*
 * Stores chunks per request id under one mutex and joins them into a completed payload once a call
 * finds every index from 0 up to the recorded total present. lastUse times each id by its last
 * chunk or read; sweepLocked drops entries idle past idleLimit_, and makeRoomLocked drops the
 * least recently fed partials once unfinishedBytes_ exceeds the cap. What is dropped is gathered
 * in a Dropped while the lock is held and passed to reportDropped after the lock is released,
 * which logs, releases memory and calls the observers. While anything is tracked, a single-shot
 * timer on the main thread sweeps again, reaching the assembler only through the shared Life.
 */
#include "link/ChunkAssembler.h"

#include "core/ActivityLog.h"
#include "core/Dispatch.h"
#include "core/MemoryTuning.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstring>

// Shared with every pending timer callback; the destructor clears owner under mutex, so a callback
// either runs before destruction finishes or finds owner null.
struct ChunkAssembler::Life {
    std::mutex mutex;
    ChunkAssembler* owner = nullptr;
};

ChunkAssembler& ChunkAssembler::shared()
{
    static ChunkAssembler instance;
    return instance;
}

ChunkAssembler::ChunkAssembler()
    : clock_([] { return std::chrono::steady_clock::now(); })
    , life_(std::make_shared<Life>())
{
    life_->owner = this;
}

ChunkAssembler::~ChunkAssembler()
{
    std::lock_guard guard(life_->mutex);
    life_->owner = nullptr;
}

bool ChunkAssembler::addChunk(const QString& requestId, qint64 index, qint64 total, const QByteArray& data)
{
    // A negative total would never be matched by the join below, and a negative index can
    // never be part of a payload: both would only pile up unreachable chunks.
    if (index < 0 || total < 0) {
        return false;
    }

    // Drops gathered while locked are reported only after the lock scope ends, since observers run
    // with no store lock held.
    Dropped dropped;
    {
        std::lock_guard guard(lock);
        // Sweeping before lastUse is updated means that if this id had itself gone idle too long,
        // its old chunks are dropped and it starts over with this chunk.
        sweepLocked(dropped);
        lastUse.insert(requestId, clock_());
        armSweepLocked();

        auto entry = partials.find(requestId);
        if (entry == partials.end()) {
            // Only the first chunk of an id sets total; later totals take part only in the count
            // test below.
            entry = partials.insert(requestId, {});
            entry->total = total;
        }
        entry->lastFed = ++feeds_;
        // A repeated index replaces the earlier chunk, whose size is subtracted first so both byte
        // counts cover only stored data.
        if (const auto replaced = entry->parts.constFind(index); replaced != entry->parts.constEnd()) {
            entry->bytes -= replaced->size();
            unfinishedBytes_ -= replaced->size();
        }
        entry->parts.insert(index, data);
        entry->bytes += data.size();
        unfinishedBytes_ += data.size();

        // The count is compared with this call's total, the join uses the recorded one.
        bool whole = false;
        // If the first chunk said 3 and this one says 2 with two parts stored, the count matches
        // but the join finds index 2 missing and keeps waiting.
        if (entry->parts.size() == total) {
            const QMap<qint64, QByteArray>& parts = entry->parts;
            const qint64 recorded = entry->total;
            QByteArray joined;
            whole = true;
            // With a recorded total of 0 the loop is skipped and the payload completes as empty.
            if (recorded > 0) {
                qsizetype size = 0;
                // Sizes are summed first so the joined payload is allocated once.
                for (qint64 i = 0; i < recorded && whole; ++i) {
                    const auto part = parts.constFind(i);
                    whole = part != parts.constEnd(); // a gap: keep waiting, leave everything as it is
                    if (whole) {
                        size += part->size();
                    }
                }
                if (whole && recorded == 1) {
                    joined = *parts.constFind(0); // a payload of one chunk is that chunk, shared
                } else if (whole) {
                    joined.resize(size);
                    adviseHugePages(joined.data(), static_cast<std::size_t>(size));
                    char* out = joined.data();
                    // Parts with an index at or past the recorded total stay out of the payload
                    // and are discarded with the partial.
                    for (qint64 i = 0; i < recorded; ++i) {
                        const QByteArray& part = *parts.constFind(i);
                        std::memcpy(out, part.constData(), static_cast<std::size_t>(part.size()));
                        out += part.size();
                    }
                }
            }
            if (whole) {
                completed.insert(requestId, joined);
                unfinishedBytes_ -= entry->bytes;
                partials.erase(entry);
            }
        }
        // Room is made only when this call did not complete a payload.
        if (!whole && unfinishedBytes_ > unfinishedLimit_) {
            makeRoomLocked(requestId, dropped);
        }
    }
    reportDropped(dropped);
    return true;
}

std::optional<QByteArray> ChunkAssembler::getData(const QString& requestId) const
{
    std::lock_guard guard(lock);
    const auto it = completed.constFind(requestId);
    if (it == completed.constEnd()) {
        return std::nullopt;
    }
    // A read keeps the payload in use.
    lastUse.insert(requestId, clock_());
    return *it;
}

// Forgets the id quietly: nothing is logged and no observer is called.
void ChunkAssembler::clear(const QString& requestId)
{
    std::lock_guard guard(lock);
    if (const auto partial = partials.constFind(requestId); partial != partials.constEnd()) {
        unfinishedBytes_ -= partial->bytes;
        partials.erase(partial);
    }
    completed.remove(requestId);
    lastUse.remove(requestId);
}

void ChunkAssembler::sweep()
{
    Dropped dropped;
    {
        std::lock_guard guard(lock);
        sweepLocked(dropped);
    }
    reportDropped(dropped);
}

void ChunkAssembler::sweepLocked(Dropped& dropped)
{
    const TimePoint now = clock_();
    for (auto it = lastUse.begin(); it != lastUse.end();) {
        // An entry idle exactly the limit is kept; the timer's extra millisecond in armSweepLocked
        // relies on this.
        if (now - it.value() <= idleLimit_) {
            ++it;
            continue;
        }
        const QString& id = it.key();
        const QString seconds = QString::number(
            std::chrono::duration_cast<std::chrono::seconds>(idleLimit_).count());
        // An idle id loses its completed payload and its partial together.
        if (const auto done = completed.constFind(id); done != completed.constEnd()) {
            dropped.lines.append(QStringLiteral("[CHUNK] Dropped completed payload for RID: ") + id + QStringLiteral(" (")
                + QString::number(done->size()) + QStringLiteral(" bytes), not taken within ") + seconds
                + QStringLiteral("s"));
            completed.erase(done);
        }
        if (const auto partial = partials.find(id); partial != partials.end()) {
            dropped.lines.append(dropPartialLocked(partial, QStringLiteral("no chunk for ") + seconds + QStringLiteral("s")));
        }
        dropped.requestIds.append(id);
        it = lastUse.erase(it);
    }
}

// Each pass scans all partials for the smallest lastFed other than keep: with partials fed at 3
// and 7 and keep at 9, 3 goes first, then 7, and keep only if the total is still too high.
void ChunkAssembler::makeRoomLocked(const QString& keep, Dropped& dropped)
{
    const QString why = QStringLiteral("unfinished payloads above ") + QString::number(unfinishedLimit_) + QStringLiteral(" bytes");
    while (unfinishedBytes_ > unfinishedLimit_ && !partials.isEmpty()) {
        // The one being fed goes last: it alone may be too large to ever fit.
        auto victim = partials.end();
        for (auto it = partials.begin(); it != partials.end(); ++it) {
            if (it.key() != keep && (victim == partials.end() || it->lastFed < victim->lastFed)) {
                victim = it;
            }
        }
        if (victim == partials.end()) {
            victim = partials.find(keep);
        }
        const QString id = victim.key();
        dropped.lines.append(dropPartialLocked(victim, why));
        dropped.requestIds.append(id);
        dropped.forRoom.append(id);
        // An id that still has a completed payload keeps its lastUse entry, so that payload can
        // still expire.
        if (!completed.contains(id)) {
            lastUse.remove(id);
        }
    }
}

// The line is built before erase, which leaves the iterator unusable.
QString ChunkAssembler::dropPartialLocked(QHash<QString, Partial>::iterator partial, const QString& why)
{
    const QString line = QStringLiteral("[CHUNK] Dropped incomplete payload for RID: ") + partial.key() + QStringLiteral(" (")
        + QString::number(partial->parts.size()) + QStringLiteral(" of ") + QString::number(partial->total)
        + QStringLiteral(" chunks, ") + QString::number(partial->bytes) + QStringLiteral(" bytes), ") + why;
    unfinishedBytes_ -= partial->bytes;
    partials.erase(partial);
    return line;
}

// sweepArmed_ allows at most one pending timer; onSweepTimer clears it when the timer fires.
void ChunkAssembler::armSweepLocked()
{
    // Without an application (a tool, a fuzzer) there is no main loop: the sweep on each
    // added chunk is all there is.
    if (sweepArmed_ || lastUse.isEmpty() || QCoreApplication::instance() == nullptr) {
        return;
    }
    // With the oldest use 100 s ago and a 120 s limit, due is 20 s and the delay 20.001 s; an
    // entry already overdue gives a delay of 1 ms.
    TimePoint earliest = lastUse.cbegin().value();
    for (const TimePoint& used : lastUse) {
        earliest = std::min(earliest, used);
    }
    const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(earliest + idleLimit_ - clock_());
    // Just past the limit, so the oldest entry is then idle for longer than the limit.
    const auto delay = std::max(due, std::chrono::milliseconds(0)) + std::chrono::milliseconds(1);
    sweepArmed_ = true;
    // The callback captures the shared Life and never this, so a late timer cannot reach a
    // destroyed assembler.
    dispatchMainAsync([life = life_, delay] {
        QTimer::singleShot(delay, QCoreApplication::instance(), [life] {
            std::lock_guard guard(life->mutex);
            if (life->owner) {
                life->owner->onSweepTimer();
            }
        });
    });
}

// The flag is cleared before sweeping so that armSweepLocked can arm a new timer for whatever is
// still tracked.
void ChunkAssembler::onSweepTimer()
{
    Dropped dropped;
    {
        std::lock_guard guard(lock);
        sweepArmed_ = false;
        sweepLocked(dropped);
        armSweepLocked();
    }
    reportDropped(dropped);
}

// Runs with the store lock released; nothing happens when no id was dropped.
void ChunkAssembler::reportDropped(const Dropped& dropped)
{
    if (dropped.requestIds.isEmpty()) {
        return;
    }
    for (const QString& line : dropped.lines) {
        appendLog(line);
    }
    // Abandoned payloads are often megabytes each and nothing may come to reuse their memory.
    releaseFreeMemory();
    // Called under their lock, so that an observer once removed is never called again.
    std::lock_guard guard(observersLock_);
    for (const DropObserver& observer : std::as_const(observers_)) {
        observer(dropped.requestIds, dropped.forRoom);
    }
}

// Tokens start at 1 and only increase, so a removed token is never handed out again.
int ChunkAssembler::addDropObserver(DropObserver observer)
{
    std::lock_guard guard(observersLock_);
    const int token = nextObserverToken_++;
    observers_.insert(token, std::move(observer));
    return token;
}

void ChunkAssembler::removeDropObserver(int token)
{
    std::lock_guard guard(observersLock_);
    observers_.remove(token);
}

void ChunkAssembler::setClock(Clock clock)
{
    std::lock_guard guard(lock);
    clock_ = std::move(clock);
}

qint64 ChunkAssembler::unfinishedBytes() const
{
    std::lock_guard guard(lock);
    return unfinishedBytes_;
}

qint64 ChunkAssembler::unfinishedLimit() const
{
    std::lock_guard guard(lock);
    return unfinishedLimit_;
}

// Does not drop anything by itself; the new limit is applied on the next chunk that does not
// complete a payload.
void ChunkAssembler::setUnfinishedLimit(qint64 bytes)
{
    std::lock_guard guard(lock);
    unfinishedLimit_ = bytes;
}

std::chrono::milliseconds ChunkAssembler::idleLimit() const
{
    std::lock_guard guard(lock);
    return idleLimit_;
}

// A timer already pending keeps its delay; the next sweep compares against the new limit.
void ChunkAssembler::setIdleLimit(std::chrono::milliseconds limit)
{
    std::lock_guard guard(lock);
    idleLimit_ = limit;
}
