#include "core/LocalTimeStamp.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QHash>

#include <atomic>
#include <chrono>
#include <cstdlib>

namespace {

std::atomic<quint64> nextId {1};

// The stamp each thread last wrote, with the second and zone it was written for.
struct CachedStamp {
    quint64 owner = 0;
    qint64 second = 0;
    quint64 zone = 0;
    QString text;
};
thread_local CachedStamp cached;

} // namespace

LocalTimeStamp::Source LocalTimeStamp::system()
{
    Source source;
    source.utcMSecs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    // The C library takes its zone from TZ when it is set; otherwise from the system zone file,
    // whose replacement the offset looked up at the next second picks up. TZ is read without the
    // lock Qt takes around its own reads of the environment: from several threads that lock costs
    // more than the rest of the line, and the program sets no variable once its threads run.
    source.zoneKey = []() -> quint64 {
        const char* tz = std::getenv("TZ");
        return tz == nullptr ? 0 : (quint64(qHash(QByteArrayView(tz))) << 1) | 1;
    };
    source.offsetFromUtc = [](qint64 utcSecs) {
        return QDateTime::fromSecsSinceEpoch(utcSecs, Qt::LocalTime).offsetFromUtc();
    };
    return source;
}

LocalTimeStamp::LocalTimeStamp(Source source)
    : source_(std::move(source))
    , id_(nextId.fetch_add(1))
{
}

const QString& LocalTimeStamp::now() const
{
    using namespace std::chrono;
    const qint64 second = floor<seconds>(milliseconds(source_.utcMSecs())).count();
    // The key is read before the offset: a zone that changes in between is looked up again at
    // the next stamp, never kept under the new key with the old offset.
    const quint64 zone = source_.zoneKey();
    if (cached.owner != id_ || cached.second != second || cached.zone != zone) {
        // The local wall-clock time, written by Qt as though it were UTC.
        cached.text = QDateTime::fromSecsSinceEpoch(second + source_.offsetFromUtc(second), Qt::UTC)
                          .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        cached.owner = id_;
        cached.second = second;
        cached.zone = zone;
    }
    return cached.text;
}
