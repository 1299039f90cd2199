/*
 * Tests CheckedFileWriter's three ways of putting bytes on disk: writeAtomically, which replaces a
 * file only once every byte is written; a batch of writeNew calls closed by finish, which never
 * replaces anything; and publish, which moves a staged file or folder only onto a free name. Real
 * write failures come from a file-size limit or a full tmpfs set inside runInChild, so each case's
 * results travel back as a JSON object of failure messages, with null meaning success. Each test
 * then checks the folder listing, so a leftover temporary or half-written file shows up as an
 * extra or missing name.
 */
#include "core/CheckedFileWriter.h"

#include "support/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using testsupport::runInChild;

// Lists hidden and system entries as well, sorted by name, so two listings compare equal only when
// no temporary file has appeared.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The "<missing>" marker keeps an absent file distinct from an empty one; the "empty" case writes
// zero bytes.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Writes directly, without the writer under test, so the starting state does not depend on it.
void writePlainly(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
}

// A null JSON value stands for success, which is what the isNull checks on each report expect.
QJsonValue messageOf(const std::optional<CheckedFileWriter::Failure>& failure)
{
    return failure ? QJsonValue(failure->message()) : QJsonValue();
}

// For example, "/tmp/x/a.txt" with "File exists" gives: Could not write "/tmp/x/a.txt": File
// exists.
QString expectedMessage(const QString& path, const char* reason)
{
    return QStringLiteral("Could not write \"%1\": %2").arg(path, QLatin1String(reason));
}

// Writes past the limit fail for real (EFBIG), the way a full disk makes them fail.
TEST(CheckedFileWriter, AFileIsReplacedOnlyWhenEveryByteIsWritten)
{
    const QByteArray old("old contents\n");
    struct Case {
        const char* name;
        bool existing;
        qint64 limit;
        qsizetype size;
        bool written;
    };
    // The limit is per file. Each failing case writes at least one byte past it, 10248 against
    // 8192 or 1 against 0; the passing cases fit exactly, 8192 against 8192 or 0 against 0.
    const Case cases[] = {
        {"larger than the limit, over an old file", true, 8192, 10248, false},
        {"larger than the limit, where there was none", false, 8192, 10248, false},
        {"not a byte can be written", true, 0, 1, false},
        {"exactly the limit", true, 8192, 8192, true},
        {"empty", true, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case, so one case's leftovers cannot hide another's.
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("settings.conf"));
        if (c.existing) {
            writePlainly(target, old);
            // The unusual mode 0640 is set so that the success branch can show the replacement
            // took over the old file's permissions.
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
        }
        // Taken before the write, so a failed case can be checked against the folder exactly as it
        // was.
        const QStringList before = entries(dir.path());
        const QByteArray bytes(c.size, 'n');

        const auto report = runInChild([&] {
            // Set only inside the child, so the limit cannot make the test process's own writes
            // fail.
            testsupport::limitFileSize(c.limit);
            return QJsonObject{{QStringLiteral("failure"), messageOf(CheckedFileWriter::writeAtomically(target, bytes))}};
        });
        // An empty report means the child gave no result, so nothing after this line would be
        // meaningful.
        ASSERT_TRUE(report);

        if (c.written) {
            EXPECT_TRUE(report->value(QStringLiteral("failure")).isNull());
            EXPECT_EQ(contents(target), bytes);
            struct stat info {};
            ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0640u); // the replaced file's permissions
        } else {
            EXPECT_EQ(report->value(QStringLiteral("failure")).toString(), expectedMessage(target, "File too large"));
            // A failed replace leaves the old contents in place, and a failed first write leaves
            // no file at all.
            EXPECT_EQ(contents(target), c.existing ? old : QByteArray("<missing>"));
        }
        // No temporary file is left behind either way.
        EXPECT_EQ(entries(dir.path()), c.written ? QStringList{QStringLiteral("settings.conf")} : before);
    }
}

TEST(CheckedFileWriter, ALinkKeepsPointingAtTheReplacedFileAndLongNamesFit)
{
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real.conf"));
    const QString link = dir.filePath(QStringLiteral("link.conf"));
    writePlainly(real, "old");
    // The link is checked below to show the write goes through to the real file and leaves the
    // link a link.
    ASSERT_TRUE(QFile::link(real, link));
    // No failure is expected here; writeAtomically returns a failure only when something goes
    // wrong.
    EXPECT_FALSE(CheckedFileWriter::writeAtomically(link, "new"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(contents(real), QByteArray("new"));

    // The temporary name must stay within the 255-byte limit too.
    const QString longName = dir.filePath(QString(85, QChar(0x00e9)) + QString(85, QLatin1Char('x'))); // 255 bytes
    // The name already uses the whole limit, so this succeeds only if the temporary name built
    // from it is kept within that limit as well.
    EXPECT_FALSE(CheckedFileWriter::writeAtomically(longName, "note"));
    EXPECT_EQ(contents(longName), QByteArray("note"));
    // Three names: the real file, the link and the long name, with no temporary left beside them.
    EXPECT_EQ(entries(dir.path()).size(), 3);
}

TEST(CheckedFileWriter, ABatchRemovesWhatItCouldNotWriteAndNeverReplacesAFile)
{
    QTemporaryDir dir;
    // This file exists before the batch starts, so writeNew on its name must refuse rather than
    // replace it.
    writePlainly(dir.filePath(QStringLiteral("kept.png")), "old");
    const QByteArray small(22, 's');

    // The 8192-byte limit lets the 22-byte file through and fails the 10248-byte one part-way.
    const auto report = runInChild([&] {
        testsupport::limitFileSize(8192);
        CheckedFileWriter batch(dir.path());
        QJsonObject result{
            {QStringLiteral("small"), messageOf(batch.writeNew(dir.filePath(QStringLiteral("a.txt")), small))},
            {QStringLiteral("large"),
                messageOf(batch.writeNew(dir.filePath(QStringLiteral("diagram.png")), QByteArray(10248, 'l')))},
            {QStringLiteral("existing"), messageOf(batch.writeNew(dir.filePath(QStringLiteral("kept.png")), "new"))},
        };
        // finish succeeds even though one write in the batch failed; each failure was already
        // reported by its own writeNew.
        result[QStringLiteral("finish")] = messageOf(batch.finish());
        return result;
    });
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->value(QStringLiteral("small")).isNull());
    EXPECT_EQ(report->value(QStringLiteral("large")).toString(),
        expectedMessage(dir.filePath(QStringLiteral("diagram.png")), "File too large"));
    EXPECT_EQ(report->value(QStringLiteral("existing")).toString(),
        expectedMessage(dir.filePath(QStringLiteral("kept.png")), "File exists"));
    EXPECT_TRUE(report->value(QStringLiteral("finish")).isNull());
    // diagram.png is absent, so a write that failed part-way removes its own file.
    EXPECT_EQ(entries(dir.path()), (QStringList{QStringLiteral("a.txt"), QStringLiteral("kept.png")}));
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("a.txt"))), small);
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("kept.png"))), QByteArray("old"));

    const QString gone = dir.filePath(QStringLiteral("gone"));
    // The folder does not exist, and finish is where that gets reported, with the folder's path in
    // the message.
    CheckedFileWriter nowhere(gone);
    const auto failure = nowhere.finish();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), expectedMessage(gone, "No such file or directory"));
}

// Large enough that its data is written back on another thread while the batch goes on.
TEST(CheckedFileWriter, ALargeBatchIsCompleteWhenFinished)
{
    QTemporaryDir dir;
    CheckedFileWriter batch(dir.path());
    // Twelve 1 MiB files, each filled with a different letter from 'a' to 'l', so a file holding
    // another file's data would show.
    for (int i = 0; i < 12; ++i) {
        ASSERT_FALSE(batch.writeNew(dir.filePath(QStringLiteral("%1.bin").arg(i)), QByteArray(1024 * 1024, char('a' + i))));
    }
    EXPECT_FALSE(batch.finish());
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(contents(dir.filePath(QStringLiteral("%1.bin").arg(i))), QByteArray(1024 * 1024, char('a' + i)));
    }
    // Exactly twelve names, with no temporaries left after finish.
    EXPECT_EQ(entries(dir.path()).size(), 12);
}

// The case the writer exists for: a disk that runs out of space part-way through a file.
TEST(CheckedFileWriter, OnAFullDiskNothingCutIsLeftAndTheOldFileStays)
{
    if (!testsupport::canMountTmpfs()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("settings.conf"));
    const QByteArray old(4096, 'o');
    const auto report = runInChild([&] {
        // A setup error is returned under "setup" and stops the child early; the assertion below
        // prints it.
        if (const auto error = testsupport::mountFullTmpfs(dir.path(), 64 * 1024, {{QStringLiteral("settings.conf"), old}}, 8192)) {
            return QJsonObject{{QStringLiteral("setup"), *error}};
        }
        // At 9216 bytes the replacement cannot fit, so the 4096-byte old file has to survive the
        // attempt.
        QJsonObject result{{QStringLiteral("replace"), messageOf(CheckedFileWriter::writeAtomically(target, QByteArray(9216, 'n')))}};
        CheckedFileWriter batch(dir.path());
        result[QStringLiteral("large")] = messageOf(batch.writeNew(dir.filePath(QStringLiteral("diagram.png")), QByteArray(10248, 'l')));
        // The small file is written after the large one fails and still fits, so the failed file
        // must not keep holding its space.
        result[QStringLiteral("small")] = messageOf(batch.writeNew(dir.filePath(QStringLiteral("a.txt")), QByteArray(22, 's')));
        result[QStringLiteral("sync")] = messageOf(batch.finish());
        // The disk as the child sees it: the tmpfs is gone with the child.
        result[QStringLiteral("entries")] = QJsonArray::fromStringList(entries(dir.path()));
        // Checked inside the child, because the tmpfs and everything on it vanish when the child
        // ends.
        result[QStringLiteral("oldKept")] = contents(target) == old;
        result[QStringLiteral("smallSize")] = QFileInfo(dir.filePath(QStringLiteral("a.txt"))).size();
        return result;
    });
    ASSERT_TRUE(report);
    ASSERT_FALSE(report->contains(QStringLiteral("setup"))) << report->value(QStringLiteral("setup")).toString().toStdString();
    EXPECT_EQ(report->value(QStringLiteral("replace")).toString(), expectedMessage(target, "No space left on device"));
    EXPECT_EQ(report->value(QStringLiteral("large")).toString(),
        expectedMessage(dir.filePath(QStringLiteral("diagram.png")), "No space left on device"));
    EXPECT_TRUE(report->value(QStringLiteral("small")).isNull());
    EXPECT_TRUE(report->value(QStringLiteral("sync")).isNull());
    EXPECT_TRUE(report->value(QStringLiteral("oldKept")).toBool());
    EXPECT_EQ(report->value(QStringLiteral("smallSize")).toInt(), 22);
    // The entry list comes back as JSON, so it is sorted again before comparing; "filler" comes
    // from the mount setup.
    EXPECT_EQ(testsupport::sortedStrings(report->value(QStringLiteral("entries"))),
        (QStringList{QStringLiteral("a.txt"), QStringLiteral("filler"), QStringLiteral("settings.conf")}));
}

// Publishing never replaces: whatever holds the name stays as it was, and the finished file or
// folder waits where it was for the next name.
TEST(CheckedFileWriter, PublishingTakesOnlyAFreeName)
{
    struct Case {
        const char* name;
        bool folder;       // what is published
        const char* there; // what holds the name: "", "file", "folder", "empty folder"
        // The errno expected from publish, or 0 for success.
        int error;
    };
    const Case cases[] = {
        {"a file to a free name", false, "", 0},
        {"a file onto a file", false, "file", EEXIST},
        {"a file onto a folder", false, "folder", EEXIST},
        {"a folder to a free name", true, "", 0},
        {"a folder onto a folder", true, "folder", EEXIST},
        {"a folder onto an empty folder", true, "empty folder", EEXIST},
        {"a folder onto a file", true, "file", EEXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral(".staged"));
        const QString to = dir.filePath(QStringLiteral("Chat"));
        if (c.folder) {
            // A staged folder with a subfolder and a note, so publishing has to move a whole tree.
            ASSERT_TRUE(QDir().mkpath(from + QStringLiteral("/assets")));
            writePlainly(from + QStringLiteral("/Chat.md"), "new");
        } else {
            writePlainly(from, "new");
        }
        const QString there = QString::fromLatin1(c.there);
        if (there == QStringLiteral("file")) {
            writePlainly(to, "old");
        } else if (there.endsWith(QStringLiteral("folder"))) {
            ASSERT_TRUE(QDir().mkpath(to));
            if (there == QStringLiteral("folder")) {
                writePlainly(to + QStringLiteral("/Chat.md"), "old");
            }
        }
        // Taken before publish, so a refused publish can be shown to have left the target's
        // contents untouched.
        const QStringList before = entries(to);

        EXPECT_EQ(CheckedFileWriter::publish(from, to), c.error);
        if (c.error == 0) {
            // On success the staged name is gone, because publish moves the staged item rather
            // than copying it.
            EXPECT_FALSE(QFileInfo::exists(from));
            EXPECT_EQ(contents(c.folder ? to + QStringLiteral("/Chat.md") : to), QByteArray("new"));
            continue;
        }
        // On refusal the staged item is still there, ready to be published under another name.
        EXPECT_TRUE(QFileInfo::exists(from));
        EXPECT_EQ(entries(to), before);
        if (there == QStringLiteral("file")) {
            EXPECT_EQ(contents(to), QByteArray("old"));
        } else if (there == QStringLiteral("folder")) {
            EXPECT_EQ(contents(to + QStringLiteral("/Chat.md")), QByteArray("old"));
        }
    }
}

// A replaced file's folder is synced for the rename; a folder that cannot be opened says so.
TEST(CheckedFileWriter, AFolderSyncReportsAFolderThatIsNotThere)
{
    QTemporaryDir dir;
    // Like publish, syncFolder returns an errno value with 0 for success: ENOENT for a path that
    // does not exist, ENOTDIR for a plain file.
    EXPECT_EQ(CheckedFileWriter::syncFolder(dir.path()), 0);
    EXPECT_EQ(CheckedFileWriter::syncFolder(dir.filePath(QStringLiteral("gone"))), ENOENT);
    writePlainly(dir.filePath(QStringLiteral("file")), "x");
    EXPECT_EQ(CheckedFileWriter::syncFolder(dir.filePath(QStringLiteral("file"))), ENOTDIR);
}

} // namespace
