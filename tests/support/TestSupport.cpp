/*
 * Test helpers that pump the Qt event loop on the calling thread until a condition holds or a time
 * passes, read fixture files, repeat strings, and read this process's memory from
 * /proc/self/statm. LogRecorder installs a sink on the shared ActivityLog for as long as it lives
 * and keeps the captured messages behind a mutex, so the sink can append while a test reads. Its
 * waitFor polls contains through waitUntil.
 */
#include "support/TestSupport.h"

#include "core/ActivityLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <unistd.h>

namespace testsupport {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count()) {
            // Checks once more after the deadline, so a condition that came true during the last
            // sleep still counts.
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Each pass handles up to 10 ms of events, then sleeps 1 ms so that an idle wait does not
        // spin.
        QThread::msleep(1);
    }
    return true;
}

void processEventsFor(std::chrono::milliseconds duration)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

QString fixturePath(const QString& relative)
{
    return QStringLiteral(MOSSBRIDGE_FIXTURES_DIR) + QLatin1Char('/') + relative;
}

QString readFixture(const QString& relative)
{
    QFile file(fixturePath(relative));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

QString repeated(const QString& unit, int times)
{
    return unit.repeated(times);
}

QByteArray repeated(const QByteArray& unit, int times)
{
    return unit.repeated(times);
}

namespace {

qint64 statmField(int field)
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // statm fields are page counts, so they are scaled by the page size: with 4096-byte pages, a
    // resident field of 600 gives 2457600 bytes. Too few fields or an unreadable file give -1.
    return fields.size() > field ? fields[field].toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

} // namespace

qint64 residentBytes()
{
    return statmField(1);
}

qint64 mappedBytes()
{
    return statmField(0);
}

LogRecorder::LogRecorder()
{
    ActivityLog::shared().setSink([this](const QString& line) {
        // Drop "[yyyy-MM-dd HH:mm:ss] " and the trailing line feed.
        QString message = line.mid(22);
        if (message.endsWith(QLatin1Char('\n'))) {
            message.chop(1);
        }
        std::lock_guard lock(mutex_);
        lines_.append(message);
    });
}

LogRecorder::~LogRecorder()
{
    // The sink captures this, so it is removed here before lines_ and mutex_ are destroyed.
    ActivityLog::shared().setSink({});
    // Lines already queued for the sink find it empty and are dropped.
}

QStringList LogRecorder::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

bool LogRecorder::contains(const QString& fragment) const
{
    return count(fragment) > 0;
}

// Counts lines that contain the fragment, not how many times it occurs within a line.
int LogRecorder::count(const QString& fragment) const
{
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const QString& line : lines_) {
        if (line.contains(fragment)) {
            ++n;
        }
    }
    return n;
}

bool LogRecorder::waitFor(const QString& fragment, std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return contains(fragment); }, timeout);
}

void LogRecorder::clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
}

} // namespace testsupport
