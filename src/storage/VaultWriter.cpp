#include "storage/VaultWriter.h"

#include "core/CheckedFileWriter.h"
#include "core/DestinationFolder.h"
#include "core/FileNameLimit.h"
#include "core/LeftoverFiles.h"
#include "storage/ConfigManager.h"
#include "storage/VaultManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace {

using Kind = VaultWriter::WriteError::Kind;

const QString kAssetsFolder = QStringLiteral("assets");

// Gives up on finding a free name after this many tries rather than looping for ever.
constexpr int kMaxNameAttempts = 100000;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// A single path component: not empty, not "." or "..", no separator, no NUL.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

void requirePlainName(const QString& name, const QString& what)
{
    if (!isPlainName(name)) {
        throw VaultWriter::WriteError(Kind::folderCreationFailed,
            QStringLiteral("Refusing to write the %1 \"%2\": a file name must not be empty, "
                           "\".\" or \"..\", nor contain \"/\".")
                .arg(what, name));
    }
}

// The destination's components with "." and empty ones dropped and ".." applied; nothing when
// the folder is absolute or climbs out of the vault.
std::optional<QStringList> destinationComponents(const QString& destination)
{
    if (destination.startsWith(QLatin1Char('/')) || destination.contains(QChar(0))) {
        return std::nullopt;
    }
    QStringList components;
    for (const QString& part : destination.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".")) {
            continue;
        }
        if (part == QLatin1String("..")) {
            if (components.isEmpty()) {
                return std::nullopt;
            }
            components.removeLast();
            continue;
        }
        components.append(part);
    }
    return components;
}

bool isInside(const QString& canonicalPath, const QString& canonicalRoot)
{
    return canonicalPath == canonicalRoot
        || canonicalPath.startsWith(canonicalRoot.endsWith(QLatin1Char('/'))
                ? canonicalRoot
                : canonicalRoot + QLatin1Char('/'));
}

// Creates the destination one folder at a time. A component that already exists must be a
// folder that (after following any link) is still inside the vault, so a link planted in the
// vault cannot lead the write elsewhere. The folders it made are added to `created`.
QString makeDestination(const QString& vault, const QStringList& components, const QString& typed,
    QStringList& created)
{
    const QString canonicalVault = QFileInfo(vault).canonicalFilePath();
    if (canonicalVault.isEmpty()) {
        throw VaultWriter::WriteError(Kind::folderCreationFailed,
            QStringLiteral("The vault folder \"%1\" cannot be found.").arg(vault));
    }
    QString current = vault;
    for (const QString& component : components) {
        current += QLatin1Char('/') + component;
        if (::mkdir(nativePath(current).constData(), 0777) == 0) {
            created.append(current);
            continue;
        }
        const int error = errno;
        if (error != EEXIST) {
            throw VaultWriter::WriteError(Kind::folderCreationFailed,
                QStringLiteral("Could not create the folder \"%1\": %2").arg(current, errnoText(error)));
        }
        const QFileInfo existing(current);
        if (!existing.isDir()) {
            throw VaultWriter::WriteError(Kind::folderCreationFailed,
                QStringLiteral("Could not create the folder \"%1\": a file of that name exists.").arg(current));
        }
        if (!isInside(existing.canonicalFilePath(), canonicalVault)) {
            throw VaultWriter::WriteError(Kind::folderCreationFailed,
                QStringLiteral("The destination folder \"%1\" leads outside the vault.").arg(typed));
        }
    }
    return current;
}

struct SplitName {
    QString base;
    QString extension;  // without the dot; empty when the name has none
};

SplitName splitName(const QString& filename)
{
    const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) {
        return {filename, {}};
    }
    return {filename.left(dot), filename.mid(dot + 1)};
}

// The n-th name tried for a note or its folder (1: the name itself, then "<name> 2", ...). Every
// name fits the file system: where it would pass `limit` bytes, the base is cut (at the end of
// a user-perceived character) to make room.
QString candidateName(const QString& base, const QString& extension, int n, qsizetype limit)
{
    const QString number = n == 1 ? QString() : QLatin1Char(' ') + QString::number(n);
    return FileNameLimit::fit(base, number + extension, limit);
}

// A note's folder holds the note named like the folder plus ".md", so its name leaves room.
qsizetype noteFolderLimit()
{
    return FileNameLimit::maxBytes - FileNameLimit::utf8Size(u".md");
}

// Moves the finished `from` into `folder` under the first free name `nameAt(n)` gives; a name
// taken meanwhile (another export of the same chat) is never replaced, the next one is tried.
// `beforeTry` is told each name before it is tried. Returns the name used.
QString publishUnderFreeName(const QString& from, const QString& folder, const std::function<QString(int)>& nameAt,
    const std::function<void(const QString&)>& beforeTry, const QString& shownPath)
{
    for (int n = 1; n < kMaxNameAttempts; ++n) {
        const QString name = nameAt(n);
        beforeTry(name);
        const int error = CheckedFileWriter::publish(from, folder + QLatin1Char('/') + name);
        if (error == 0) {
            return name;
        }
        if (error != EEXIST && error != ENOTEMPTY) {
            throw VaultWriter::WriteError(Kind::fileWriteFailed,
                QStringLiteral("Could not write the note \"%1\": %2").arg(shownPath, errnoText(error)));
        }
    }
    throw VaultWriter::WriteError(Kind::fileWriteFailed,
        QStringLiteral("No free name for \"%1\" in \"%2\".").arg(QFileInfo(shownPath).fileName(), folder));
}

// A new hidden folder in `parent` where a note's folder is built; a crash leaves it under a name
// the next start recognises and removes.
QString makeStagingFolder(const QString& parent)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = parent + QLatin1Char('/') + LeftoverFiles::stagingName();
        if (::mkdir(nativePath(path).constData(), 0777) == 0) {
            return path;
        }
        if (errno != EEXIST) {
            const int error = errno;
            throw VaultWriter::WriteError(Kind::folderCreationFailed,
                QStringLiteral("Could not create a folder in \"%1\": %2").arg(parent, errnoText(error)));
        }
    }
    throw VaultWriter::WriteError(Kind::folderCreationFailed,
        QStringLiteral("Could not create a folder in \"%1\": %2").arg(parent, errnoText(EEXIST)));
}

void syncPublished(const QString& folder, const QString& shownPath)
{
    if (const int error = CheckedFileWriter::syncFolder(folder)) {
        throw VaultWriter::WriteError(Kind::fileWriteFailed,
            QStringLiteral("Could not write the note \"%1\": %2").arg(shownPath, errnoText(error)));
    }
}

// Undoes a failed write: what it made goes (a staging folder or a published note's folder with
// all in it, or a temporary or published note), then the destination folders it made (given
// outermost first), the newest first, each only while empty, since something else may have
// been put there meanwhile.
void removeCreated(const QString& made, const QStringList& destinationFolders)
{
    if (!made.isEmpty()) {
        const QByteArray native = nativePath(made);
        struct stat info {};
        if (::lstat(native.constData(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) {
                QDir(made).removeRecursively();
            } else {
                ::unlink(native.constData());
            }
        }
    }
    for (auto it = destinationFolders.crbegin(); it != destinationFolders.crend(); ++it) {
        ::rmdir(nativePath(*it).constData());
    }
}

// The folder must be readable, writable and searchable by this process. The superuser passes
// access(2) whatever the mode says, so for it the owner's bits must grant all three as well:
// a vault its owner made read-only is not written into behind their back.
bool canUseVault(const QString& vault)
{
    const QByteArray path = nativePath(vault);
    if (::access(path.constData(), R_OK | W_OK | X_OK) != 0) {
        return false;
    }
    if (::geteuid() == 0) {
        struct stat info{};
        if (::stat(path.constData(), &info) != 0) {
            return false;
        }
        constexpr mode_t ownerAll = S_IRUSR | S_IWUSR | S_IXUSR;
        return (info.st_mode & ownerAll) == ownerAll;
    }
    return true;
}

} // namespace

void VaultWriter::setFileWriter(FileWriter writer)
{
    fileWriter_ = std::move(writer);
}

VaultWriter::WriteError::WriteError(Kind kind, const QString& text)
    : std::runtime_error(text.toStdString())
    , kind_(kind)
{
}

VaultWriter::VaultWriter()
    : config_(ConfigManager::shared())
{
}

VaultWriter::VaultWriter(ConfigManager& config)
    : config_(config)
{
}

std::optional<QString> VaultWriter::destinationFolder(ConfigManager& config)
{
    const auto vaultPath = VaultManager(config).getVaultURL();
    if (!vaultPath) {
        return std::nullopt;
    }
    const QString typed = config.preferences().destinationFolder.value_or(DestinationFolder::defaultName());
    const auto components = destinationComponents(typed);
    if (!components) {
        return std::nullopt;
    }
    QString folder = QDir::cleanPath(*vaultPath);
    for (const QString& component : *components) {
        folder += QLatin1Char('/') + component;
    }
    return folder;
}

ExportResult VaultWriter::write(const QString& markdown, const QString& filename,
    const QMap<QString, QByteArray>& assets) const
{
    const auto vaultPath = VaultManager(config_).getVaultURL();
    if (!vaultPath) {
        throw WriteError(Kind::noVaultSelected,
            QStringLiteral("No vault selected. Choose your vault in the settings."));
    }
    const QString vault = QDir::cleanPath(*vaultPath);
    if (!canUseVault(vault)) {
        throw WriteError(Kind::vaultAccessDenied,
            QStringLiteral("Access to the vault folder \"%1\" was denied.").arg(vault));
    }

    // Every name is checked before anything is created.
    requirePlainName(filename, QStringLiteral("note"));
    for (auto it = assets.cbegin(); it != assets.cend(); ++it) {
        requirePlainName(it.key(), QStringLiteral("asset"));
    }
    const QString typed = config_.preferences().destinationFolder.value_or(DestinationFolder::defaultName());
    const auto components = destinationComponents(typed);
    if (!components) {
        throw WriteError(Kind::folderCreationFailed,
            QStringLiteral("The destination folder \"%1\" is outside the vault; use a folder "
                           "path inside it.")
                .arg(typed));
    }
    const QString destination = components->join(QLatin1Char('/'));
    // A failed write leaves the vault as it found it: whatever it made is removed again, and
    // nothing that was there before is touched. A note appears whole or not at all: it is
    // finished under a hidden name and then moved to a name nothing holds, never over one.
    QStringList createdFolders;
    QString made;
    try {
        const QString folder = makeDestination(vault, *components, typed, createdFolders);
        const QString prefix = destination.isEmpty() ? QString() : destination + QLatin1Char('/');

        ExportResult result;
        result.vaultName = QFileInfo(vault).fileName();

        if (assets.isEmpty()) {
            const SplitName parts = splitName(filename);
            const QString extension = parts.extension.isEmpty() ? QString() : QLatin1Char('.') + parts.extension;
            const auto nameAt = [&](int n) { return candidateName(parts.base, extension, n, FileNameLimit::maxBytes); };
            const QString shownPath = folder + QLatin1Char('/') + nameAt(1);
            made = writeTemporary(shownPath, markdown.toUtf8());
            const QString name = publishUnderFreeName(made, folder, nameAt, [](const QString&) {}, shownPath);
            made = folder + QLatin1Char('/') + name;
            syncPublished(folder, shownPath);
            result.relativePath = prefix + name;
            result.absolutePath = made;
            return result;
        }

        const QString base = splitName(filename).base;
        const auto nameAt = [&](int n) { return candidateName(base, QString(), n, noteFolderLimit()); };
        // Failures name the files where they were to go.
        const QString shownFolder = folder + QLatin1Char('/') + nameAt(1);
        const QString staging = makeStagingFolder(folder);
        made = staging;
        const QString assetsFolder = staging + QLatin1Char('/') + kAssetsFolder;
        if (::mkdir(nativePath(assetsFolder).constData(), 0777) != 0) {
            const int error = errno;
            throw WriteError(Kind::folderCreationFailed,
                QStringLiteral("Could not create the folder \"%1\": %2")
                    .arg(shownFolder + QLatin1Char('/') + kAssetsFolder, errnoText(error)));
        }

        QString body = markdown;
        body.replace(base + QStringLiteral("_files/"), kAssetsFolder + QLatin1Char('/'));

        // Everything goes in plainly: the staging folder is seen by no one and goes whole on
        // failure, so a temporary file and a sync per file would buy nothing. One sync brings
        // the lot to disk before the folder is moved into place.
        CheckedFileWriter batch(staging);
        for (auto it = assets.cbegin(); it != assets.cend(); ++it) {
            const QString inAssets = QLatin1Char('/') + kAssetsFolder + QLatin1Char('/') + it.key();
            writeFile(shownFolder + inAssets, staging + inAssets, it.value(), QStringLiteral("file"), &batch);
        }
        QString noteName = nameAt(1) + QStringLiteral(".md");
        writeFile(shownFolder + QLatin1Char('/') + noteName, staging + QLatin1Char('/') + noteName, body.toUtf8(),
            QStringLiteral("note"), &batch);
        if (const auto failure = batch.finish()) {
            throw WriteError(Kind::fileWriteFailed, CheckedFileWriter::Failure {shownFolder, failure->reason}.message());
        }
        const QString shownNote = shownFolder + QLatin1Char('/') + noteName;
        // Taken names are rare: the note inside is renamed to match only when one is.
        const auto nameTheNote = [&](const QString& folderName) {
            const QString wanted = folderName + QStringLiteral(".md");
            if (wanted == noteName) {
                return;
            }
            if (::rename(nativePath(staging + QLatin1Char('/') + noteName).constData(),
                    nativePath(staging + QLatin1Char('/') + wanted).constData()) != 0) {
                const int error = errno;
                throw WriteError(Kind::fileWriteFailed,
                    QStringLiteral("Could not write the note \"%1\": %2").arg(shownNote, errnoText(error)));
            }
            noteName = wanted;
        };
        const QString folderName = publishUnderFreeName(staging, folder, nameAt, nameTheNote, shownNote);
        made = folder + QLatin1Char('/') + folderName;
        if (noteName != nameAt(1) + QStringLiteral(".md")) {
            syncPublished(made, shownNote);
        }
        syncPublished(folder, shownNote);

        result.relativePath = prefix + folderName + QLatin1Char('/') + noteName;
        result.absolutePath = made + QLatin1Char('/') + noteName;
        return result;
    } catch (...) {
        removeCreated(made, createdFolders);
        throw;
    }
}

QString VaultWriter::writeTemporary(const QString& shownPath, const QByteArray& bytes) const
{
    QString temporary;
    std::optional<QString> reason;
    if (fileWriter_) {
        temporary = QFile::decodeName(LeftoverFiles::temporaryName(nativePath(shownPath)));
        reason = fileWriter_(temporary, bytes);
    } else if (const auto failure = CheckedFileWriter::writeTemporaryFor(shownPath, bytes, temporary)) {
        reason = failure->reason;
    }
    if (reason) {
        throw WriteError(Kind::fileWriteFailed,
            QStringLiteral("Could not write the note \"%1\": %2").arg(shownPath, *reason));
    }
    return temporary;
}

void VaultWriter::writeFile(const QString& shownPath, const QString& path, const QByteArray& bytes,
    const QString& what, CheckedFileWriter* batch) const
{
    std::optional<QString> reason;
    if (fileWriter_) {
        reason = fileWriter_(path, bytes);
    } else if (const auto failure = batch->writeNew(path, bytes)) {
        reason = failure->reason;
    }
    if (reason) {
        throw WriteError(Kind::fileWriteFailed,
            QStringLiteral("Could not write the %1 \"%2\": %3").arg(what, shownPath, *reason));
    }
}
