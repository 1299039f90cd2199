#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// The names this program gives files and folders that are not finished yet, and their removal
// after a crash. Only these names are ever removed: whatever else is in a folder is the user's.
//
// - A temporary file beside the file it will replace or become: "." + the target's name (its
//   first 200 bytes) + "." + six lowercase letters, e.g. ".Chat.md.qzxkfa".
// - A note's folder while it is built: ".mossbridge-staging-" + six lowercase letters.
class LeftoverFiles {
public:
    // Which leftovers a folder can hold.
    enum class Kind {
        notes,    // staging folders and notes' temporary files (".<name>.md.xxxxxx")
        settings, // the settings file's temporary files (".Mossbridge.conf.xxxxxx")
    };

    // A fresh temporary name beside `target` (a path), within the 255-byte name limit.
    static QByteArray temporaryName(const QByteArray& target);
    // A fresh staging folder's name (not a path).
    static QString stagingName();

    // Removes from `folder` itself (not below it) the leftovers of `kind` last changed before
    // `olderThan`, so that what a running write has under way is left alone. Returns the paths
    // removed; a folder that cannot be read removes nothing.
    static QStringList sweep(const QString& folder, Kind kind, const QDateTime& olderThan);

    // Now, on the clock the kernel stamps files with. That clock runs up to a tick behind the
    // one QDateTime reads, so a file created just after currentDateTimeUtc() can look older.
    static QDateTime fileClockNow();
};
