#include "core/CheckedFileWriter.h"

#include "core/BackgroundSync.h"
#include "core/LeftoverFiles.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The system's description of an error, in English whatever the locale, so that the text in a
// reply or the log reads the same for everyone.
QString reasonFor(int error)
{
    const char* text = ::strerrordesc_np(error);
    return text != nullptr ? QString::fromLatin1(text) : QStringLiteral("error %1").arg(error);
}

CheckedFileWriter::Failure failure(const QString& path, int error)
{
    return {path, reasonFor(error)};
}

// Writes all of `bytes`; a short count is retried, so the call that cannot go on reports why.
// Returns 0 or the error.
int writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (written == 0) {
            return EIO;
        }
        data += written;
        left -= written;
    }
    return 0;
}

// Linux closes the descriptor even when close() is interrupted, and what it would report then
// is also reported by the sync that precedes or follows it.
int closeChecked(int fd)
{
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

// The file a write to `path` replaces: a link's target, so that replacing it keeps the link.
QString replacedFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isSymLink()) {
        return path;
    }
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}

// Renames `from` to `to` unless something is at `to`. Where the file system refuses the flag,
// a file is linked and unlinked (link never replaces), and where it has no links either, or
// for a folder, the name is first claimed with an exclusive create and then replaced: a crash
// in between leaves an empty file or folder, never a replaced note. Returns 0 or the error.
int renameNoReplace(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return errno;
    }
    struct stat info {};
    if (::lstat(from, &info) != 0) {
        return errno;
    }
    const bool folder = S_ISDIR(info.st_mode);
    if (!folder) {
        if (::link(from, to) == 0) {
            ::unlink(from);
            return 0;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
            return errno;
        }
    }
    if (folder) {
        if (::mkdir(to, 0700) != 0) {
            return errno;
        }
    } else {
        const int claim = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (claim < 0) {
            return errno;
        }
        ::close(claim);
    }
    if (::rename(from, to) != 0) {
        const int error = errno;
        folder ? ::rmdir(to) : ::unlink(to);
        return error;
    }
    return 0;
}

int syncFolderAt(const QByteArray& folder)
{
    const int fd = ::open(folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

} // namespace

// A temporary file beside `target` holding all of `bytes`, with the permissions of the file it
// is to replace, synced. On failure it is removed again and the error returned.
CheckedFileWriter::Temporary CheckedFileWriter::writeTemporary(const QByteArray& target, const QByteArray& bytes)
{
    Temporary temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary.name = LeftoverFiles::temporaryName(target);
        fd = ::open(temporary.name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            temporary.error = errno;
            return temporary;
        }
    }
    if (fd < 0) {
        temporary.error = EEXIST;
        return temporary;
    }
    struct stat existing {};
    if (::stat(target.constData(), &existing) == 0) {
        // Best effort: some file systems (FAT) refuse modes, and the content matters more.
        (void)::fchmod(fd, existing.st_mode & 07777);
    }
    int error = writeAll(fd, bytes);
    if (error == 0 && ::fdatasync(fd) != 0) {
        error = errno;
    }
    const int closeError = closeChecked(fd);
    temporary.error = error != 0 ? error : closeError;
    if (temporary.error != 0) {
        ::unlink(temporary.name.constData());
    }
    return temporary;
}

QString CheckedFileWriter::Failure::message() const
{
    return QStringLiteral("Could not write \"%1\": %2").arg(path, reason);
}

std::optional<CheckedFileWriter::Failure> CheckedFileWriter::writeAtomically(const QString& path,
    const QByteArray& bytes)
{
    const QByteArray target = QFile::encodeName(replacedFile(path));
    const Temporary temporary = writeTemporary(target, bytes);
    int error = temporary.error;
    if (error == 0 && ::rename(temporary.name.constData(), target.constData()) != 0) {
        error = errno;
        ::unlink(temporary.name.constData());
    }
    // The rename is only a change of the folder until the folder itself is on disk.
    if (error == 0) {
        error = syncFolderAt(folderOf(target));
    }
    return error == 0 ? std::nullopt : std::optional(failure(path, error));
}

std::optional<CheckedFileWriter::Failure> CheckedFileWriter::writeTemporaryFor(const QString& path,
    const QByteArray& bytes, QString& temporaryPath)
{
    const Temporary temporary = writeTemporary(QFile::encodeName(path), bytes);
    if (temporary.error != 0) {
        return failure(path, temporary.error);
    }
    temporaryPath = QFile::decodeName(temporary.name);
    return std::nullopt;
}

int CheckedFileWriter::publish(const QString& from, const QString& to)
{
    return renameNoReplace(QFile::encodeName(from).constData(), QFile::encodeName(to).constData());
}

int CheckedFileWriter::syncFolder(const QString& folder)
{
    return syncFolderAt(QFile::encodeName(folder));
}

CheckedFileWriter::CheckedFileWriter(const QString& folder)
    : folder_(folder)
{
    // Opened before the first write: a sync through it reports write-back failures that
    // happened on this file system from here on.
    folderFd_ = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) {
        openError_ = errno;
    } else {
        backgroundSync_ = std::make_unique<BackgroundSync>(folderFd_);
    }
}

CheckedFileWriter::~CheckedFileWriter()
{
    backgroundSync_.reset(); // before the descriptor it syncs through is closed
    if (folderFd_ >= 0) {
        ::close(folderFd_);
    }
}

std::optional<CheckedFileWriter::Failure> CheckedFileWriter::writeNew(const QString& path, const QByteArray& bytes)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return failure(path, errno);
    }
    int error = writeAll(fd, bytes);
    const int closeError = closeChecked(fd);
    if (error == 0) {
        error = closeError;
    }
    if (error != 0) {
        ::unlink(name.constData());
        return failure(path, error);
    }
    if (backgroundSync_) {
        backgroundSync_->wrote(bytes.size());
    }
    return std::nullopt;
}

std::optional<CheckedFileWriter::Failure> CheckedFileWriter::finish()
{
    if (folderFd_ < 0) {
        return failure(folder_, openError_);
    }
    // One write-back and journal commit for the whole file system instead of one per file
    // (what the background syncs wrote back already is not written again).
    if (const int error = backgroundSync_->stop()) {
        return failure(folder_, error);
    }
    if (::syncfs(folderFd_) != 0) {
        return failure(folder_, errno);
    }
    return std::nullopt;
}
