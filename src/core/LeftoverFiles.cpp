/*
 * Names unfinished files and folders and clears stale ones from a single folder. temporaryName()
 * and stagingName() add six random lowercase letters to a fixed or target-derived name. sweep()
 * reads the folder with readdir, keeps entries whose names match the patterns for the chosen kind,
 * stats each without following links, and removes those last modified before the given moment.
 * fileClockNow() supplies that moment on the file clock.
 */
#include "core/LeftoverFiles.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

const QString kStagingPrefix = QStringLiteral(".mossbridge-staging-");

QByteArray randomLetters()
{
    // Six letters from a to z give 26^6, about 309 million, names, so an exclusive create rarely
    // clashes.
    QByteArray letters(6, 'a');
    for (char& c : letters) {
        c = static_cast<char>('a' + QRandomGenerator::global()->bounded(26));
    }
    return letters;
}

const QRegularExpression& stagingPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\.mossbridge-staging-[a-z]{6}$"));
    return pattern;
}

// A note's temporary file (a note's name always ends in ".md"), or the settings file's.
const QRegularExpression& temporaryPattern(LeftoverFiles::Kind kind)
{
    // Without this option ".+" would not match a newline, and a note whose name holds one would
    // never be swept.
    static const QRegularExpression note(QStringLiteral("^\\..+\\.md\\.[a-z]{6}$"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression settings(QStringLiteral("^\\.Mossbridge\\.conf\\.[a-z]{6}$"));
    return kind == LeftoverFiles::Kind::notes ? note : settings;
}

bool changedBefore(const struct stat& info, const QDateTime& moment)
{
    // Sub-millisecond parts are truncated: tv_sec 10 and tv_nsec 999999999 give 10999 ms. The
    // strict "<" keeps a file changed at exactly `moment`.
    const qint64 changedMs = static_cast<qint64>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return changedMs < moment.toMSecsSinceEpoch();
}

} // namespace

QByteArray LeftoverFiles::temporaryName(const QByteArray& target)
{
    // With no slash, `slash` is -1, so the folder is empty and the name is the whole target.
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = target.left(slash + 1);
    QByteArray name = target.mid(slash + 1);
    if (name.size() > 200) {
        qsizetype cut = 200;
        // A byte of the form 10xxxxxx continues a sequence. For a three-byte character at bytes
        // 199 to 201, `cut` steps back to 199, so truncate() drops the character whole.
        while (cut > 0 && (static_cast<unsigned char>(name.at(cut)) & 0xC0) == 0x80) {
            --cut; // not inside a UTF-8 sequence
        }
        name.truncate(cut);
    }
    // 1 + 200 + 1 + 6 = 208 bytes at most.
    return folder + '.' + name + '.' + randomLetters();
}

QString LeftoverFiles::stagingName()
{
    return kStagingPrefix + QString::fromLatin1(randomLetters());
}

QStringList LeftoverFiles::sweep(const QString& folder, Kind kind, const QDateTime& olderThan)
{
    QStringList removed;
    const QByteArray native = QFile::encodeName(folder);
    DIR* dir = ::opendir(native.constData());
    if (dir == nullptr) {
        return removed;
    }
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        const bool staging = kind == Kind::notes && stagingPattern().match(name).hasMatch();
        if (!staging && !temporaryPattern(kind).match(name).hasMatch()) {
            continue;
        }
        struct stat info {};
        // A symlink is judged as itself: it is neither a folder nor a plain file, so neither
        // branch removes it.
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !changedBefore(info, olderThan)) {
            continue;
        }
        const QString path = folder + QLatin1Char('/') + name;
        // A staging folder is only ever a real folder, a temporary file only a plain file.
        if (staging && S_ISDIR(info.st_mode)) {
            if (QDir(path).removeRecursively()) {
                removed.append(path);
            }
        } else if (!staging && S_ISREG(info.st_mode)) {
            if (::unlinkat(dirFd, entry->d_name, 0) == 0) {
                removed.append(path);
            }
        }
    }
    ::closedir(dir);
    // readdir() returns entries in no set order; sorting makes the returned list repeatable.
    removed.sort();
    return removed;
}

QDateTime LeftoverFiles::fileClockNow()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return QDateTime::fromMSecsSinceEpoch(qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000, Qt::UTC);
}
