/*
 * Tests LeftoverFiles::sweep, which removes from a single folder the temporary files and staging
 * folders this program left behind and returns their full paths. Each removal has to match four
 * things: the name pattern for the kind (notes or settings), the right type (a file for temporary
 * names, a folder for staging names, never a link), a last-change time before the given moment,
 * and a place directly in the swept folder. The last test ties the pattern to its source: names
 * made by temporaryName and stagingName are exactly the ones a sweep removes.
 */
#include "core/LeftoverFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kind = LeftoverFiles::Kind;

// Includes hidden entries, since every leftover name starts with a dot.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Sets a file's or folder's last change (not following a link) to `when`.
void touch(const QString& path, const QDateTime& when)
{
    // In utimensat, index 0 is the access time and index 1 the modification time; both are set to
    // the same whole second.
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = when.toSecsSinceEpoch();
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

enum class Type { file, folder, link };

// A staged folder is made non-empty, with assets/a.png inside, so sweep has to remove a whole
// tree. A link points at "/" and has to survive the sweep.
void make(const QString& path, Type type)
{
    if (type == Type::folder) {
        ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/assets")));
        QFile inner(path + QStringLiteral("/assets/a.png"));
        ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
    } else if (type == Type::link) {
        ASSERT_EQ(::symlink("/", QFile::encodeName(path).constData()), 0);
    } else {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
    }
}

// Only this program's names, only of the right type, only from before the moment given; the
// rest of a folder is the user's and stays.
TEST(LeftoverFiles, ASweepRemovesOnlyThisProgramsOwnLeftoversFromBefore)
{
    struct Case {
        const char* name;
        Type type;
        Kind kind;
        bool old;
        bool removed;
    };
    // Six lowercase letters after the last dot mark a temporary name. Upper case, five or seven
    // letters, or a missing leading dot all leave the file alone. ".notes.backup" stays even
    // though "backup" is six lowercase letters.
    const Case cases[] = {
        {".mossbridge-staging-qzxkfa", Type::folder, Kind::notes, true, true},
        {".Chat.md.qzxkfa", Type::file, Kind::notes, true, true},
        {".Chat 2.md.abcdef", Type::file, Kind::notes, true, true},
        {".Mossbridge.conf.qzxkfa", Type::file, Kind::settings, true, true},
        // Under way in this run.
        {".mossbridge-staging-qzxkfa", Type::folder, Kind::notes, false, false},
        {".Chat.md.qzxkfa", Type::file, Kind::notes, false, false},
        {".Mossbridge.conf.qzxkfa", Type::file, Kind::settings, false, false},
        // Another kind's names, or the right names on the wrong thing.
        {".Mossbridge.conf.qzxkfa", Type::file, Kind::notes, true, false},
        {".Chat.md.qzxkfa", Type::file, Kind::settings, true, false},
        {".mossbridge-staging-qzxkfa", Type::folder, Kind::settings, true, false},
        {".mossbridge-staging-qzxkfa", Type::file, Kind::notes, true, false},
        {".mossbridge-staging-qzxkfa", Type::link, Kind::notes, true, false},
        {".Chat.md.qzxkfa", Type::folder, Kind::notes, true, false},
        {".Chat.md.qzxkfa", Type::link, Kind::notes, true, false},
        // The user's own.
        {"Chat.md", Type::file, Kind::notes, true, false},
        {"Chat", Type::folder, Kind::notes, true, false},
        {".obsidian", Type::folder, Kind::notes, true, false},
        {".notes.backup", Type::file, Kind::notes, true, false},
        {".Chat.md.QZXKFA", Type::file, Kind::notes, true, false},
        {".Chat.md.qzxkf", Type::file, Kind::notes, true, false},
        {".Chat.md.qzxkfab", Type::file, Kind::notes, true, false},
        {"Chat.md.qzxkfa", Type::file, Kind::notes, true, false},
        {".mossbridge-staging-", Type::folder, Kind::notes, true, false},
        {".mossbridge-staging-qzxkfa-mine", Type::folder, Kind::notes, true, false},
        {"Mossbridge.conf", Type::file, Kind::settings, true, false},
        {".Mossbridge.conf.lock", Type::file, Kind::settings, true, false},
        {".Other.conf.qzxkfa", Type::file, Kind::settings, true, false},
    };
    // Taken once, so "old" and "new" mean 60 seconds before and after the same moment in every
    // case. That margin is far larger than the whole-second times that touch sets.
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.old ? " (old)" : " (new)"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        make(path, c.type);
        touch(path, c.old ? start.addSecs(-60) : start.addSecs(60));
        // The return value holds full paths, so a removed case is expected to list exactly the
        // path made for it.
        const QStringList removed = LeftoverFiles::sweep(dir.path(), c.kind, start);
        EXPECT_EQ(removed, c.removed ? QStringList {path} : QStringList {});
        // Each case has one entry in its own folder, so an empty folder means exactly that this
        // entry was removed.
        EXPECT_EQ(entries(dir.path()).isEmpty(), c.removed);
    }
}

// Only the folder itself: the same names one level down (inside a note's folder) stay.
TEST(LeftoverFiles, ASweepLooksOnlyAtTheFolderItself)
{
    QTemporaryDir dir;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    // The same pattern that is removed at the top level, placed one level down.
    const QString inner = dir.filePath(QStringLiteral("Chat/.Chat.md.qzxkfa"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("Chat"))));
    make(inner, Type::file);
    touch(inner, start.addSecs(-60));
    EXPECT_TRUE(LeftoverFiles::sweep(dir.path(), Kind::notes, start).isEmpty());
    EXPECT_TRUE(QFile::exists(inner));
    // A folder that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(LeftoverFiles::sweep(dir.filePath(QStringLiteral("missing")), Kind::notes, start).isEmpty());
}

// The names the writer makes are the names the sweep knows.
TEST(LeftoverFiles, TheNamesMadeAreTheNamesSwept)
{
    QTemporaryDir dir;
    const QStringList made {
        QFile::decodeName(LeftoverFiles::temporaryName(QFile::encodeName(dir.filePath(QStringLiteral("Chat.md"))))),
        dir.filePath(LeftoverFiles::stagingName()),
    };
    make(made[0], Type::file);
    make(made[1], Type::folder);
    const QStringList settings {
        QFile::decodeName(LeftoverFiles::temporaryName(QFile::encodeName(dir.filePath(QStringLiteral("Mossbridge.conf"))))),
    };
    make(settings[0], Type::file);
    // A moment 60 seconds ahead makes the files just made count as older than it.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(60);
    QStringList expected = made;
    // The sweep's list is compared in name order.
    expected.sort();
    // The notes sweep takes both notes names and leaves the settings temporary, which the second
    // sweep then removes alone.
    EXPECT_EQ(LeftoverFiles::sweep(dir.path(), Kind::notes, later), expected);
    EXPECT_EQ(LeftoverFiles::sweep(dir.path(), Kind::settings, later), settings);
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

} // namespace
