#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

class ConfigManager;
class UserDefaults;

// What an earlier run that was cut off (a crash, a power cut) left of its writes: staging
// folders and temporary files in the vault's destination folder, temporary files beside the
// settings file. Only this program's own names are removed, and only what was last changed
// before this process started, so that nothing a running write has under way goes.
class StartupSweep {
public:
    // Where to look, read now (on the main thread, with the stores).
    StartupSweep(ConfigManager& config, const UserDefaults& defaults, const QDateTime& processStart);

    // Any thread. Removes the leftovers and logs one line naming them when there were any;
    // returns their paths.
    QStringList run() const;

private:
    QString destination_; // empty without a vault
    QString settingsFolder_;
    QDateTime olderThan_;
};
