/*
 * Sweeps the vault's destination folder and the settings file's folder for what interrupted saves
 * left, passing the process start as the cutoff, and logs one line naming whatever was removed.
 */
#include "storage/StartupSweep.h"

#include "core/ActivityLog.h"
#include "core/LeftoverFiles.h"
#include "storage/UserDefaults.h"
#include "storage/VaultWriter.h"

#include <QFileInfo>

StartupSweep::StartupSweep(ConfigManager& config, const UserDefaults& defaults, const QDateTime& processStart)
    : destination_(VaultWriter::destinationFolder(config).value_or(QString()))
    , settingsFolder_(QFileInfo(defaults.filePath()).absolutePath())
    , olderThan_(processStart)
{
}

QStringList StartupSweep::run() const
{
    QStringList removed;
    // Without a vault the destination is empty, so only the settings folder is swept.
    if (!destination_.isEmpty()) {
        removed += LeftoverFiles::sweep(destination_, LeftoverFiles::Kind::notes, olderThan_);
    }
    removed += LeftoverFiles::sweep(settingsFolder_, LeftoverFiles::Kind::settings, olderThan_);
    if (!removed.isEmpty()) {
        appendLog(QStringLiteral("[INFO] Removed what interrupted saves left behind: ")
            + removed.join(QStringLiteral(", ")));
    }
    return removed;
}
