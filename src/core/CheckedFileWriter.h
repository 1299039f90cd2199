#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class BackgroundSync;

// The one way this program writes files. Nothing is reported as written unless every byte
// reached the file: each write is checked for a short count, the sync and the close are
// checked, and only then is a file renamed into place. (Qt 6.4's QSaveFile::commit(), and
// QSettings through it, can report success after the final flush failed on a full disk and
// rename the cut file into place, so neither is used for files that matter.)
//
// Two ways of writing:
// - writeAtomically() replaces one file: readers see the old file or the complete new one.
// - An instance writes a batch of new files plainly into a folder that is thrown away whole on
//   failure, and brings them to disk with one sync for the lot (a sync per file costs far
//   more than writing the bytes; the data of a large batch is written back on another thread
//   while the batch goes on).
class CheckedFileWriter {
public:
    struct Failure {
        QString path;   // the file that could not be written
        QString reason; // the system's words, e.g. "No space left on device"

        // "Could not write \"<path>\": <reason>"
        QString message() const;
    };

    // Writes `bytes` to a temporary file beside `path`, syncs and closes it, and renames it
    // over `path`. On any failure the temporary file is removed and `path` is left as it was.
    // A file being replaced keeps its permissions; a link is followed and its target replaced.
    // The folder is synced after the rename, so that the new file is on disk once this returns.
    static std::optional<Failure> writeAtomically(const QString& path, const QByteArray& bytes);

    // Writes `bytes` to a new temporary file beside `path` and syncs it; `temporary` is set to
    // its path. On failure nothing is left.
    static std::optional<Failure> writeTemporaryFor(const QString& path, const QByteArray& bytes,
        QString& temporary);
    // Moves a finished file or folder to `to` unless something is there already, which is
    // never replaced (EEXIST or ENOTEMPTY then). Returns 0 or the error.
    static int publish(const QString& from, const QString& to);
    // Brings a folder's own entries to disk: a file renamed into it is durable only then.
    // Returns 0 or the error.
    static int syncFolder(const QString& folder);

    // A batch of writes under `folder`, which must exist (a failure to open it is reported by
    // finish()).
    explicit CheckedFileWriter(const QString& folder);
    ~CheckedFileWriter();
    CheckedFileWriter(const CheckedFileWriter&) = delete;
    CheckedFileWriter& operator=(const CheckedFileWriter&) = delete;

    // Creates `path`, which must not exist yet, and writes `bytes` to it without a sync. A
    // file that could not be written completely is removed again.
    std::optional<Failure> writeNew(const QString& path, const QByteArray& bytes);

    // One sync of the folder's file system for everything written so far (a failure to write
    // back since the batch began is reported).
    std::optional<Failure> finish();

private:
    struct Temporary {
        QByteArray name;
        int error = 0;
    };

    static Temporary writeTemporary(const QByteArray& target, const QByteArray& bytes);

    QString folder_;
    int folderFd_ = -1;
    int openError_ = 0;
    std::unique_ptr<BackgroundSync> backgroundSync_;
};
