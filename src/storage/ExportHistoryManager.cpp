/*
 * Keeps the list of past exports in memory, newest first, and stores it as one compact JSON array
 * under a single settings key. The store is read at construction and by reload. Each change edits
 * history_ under mutex_, stages the new bytes with UserDefaults, and posts the write itself to a
 * SerialQueue, so writes run in order off the caller's thread. historyChanged is always emitted
 * after the lock is released. Entries older than three months are dropped, and each entry's
 * fileExists flag is worked out against the vault folder.
 */
#include "storage/ExportHistoryManager.h"

#include "core/ActivityLog.h"
#include "core/SerialQueue.h"
#include "core/StorageKeys.h"
#include "storage/ConfigManager.h"
#include "storage/UserDefaults.h"
#include "storage/VaultManager.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <cstdio>

namespace {

// The settings key holding the JSON array.
const QString kHistoryKey = QString(StorageKeys::exportHistory);
// Where a stored history that did not fully decode is kept, so the next save loses nothing.
const QString kUnreadableKey = kHistoryKey + QStringLiteral(".unreadable");
// How many entries recentSuccessfulExports returns at most.
constexpr qsizetype kRecentCount = 5;

// Standard output and the activity log.
void logLine(const QString& message)
{
    // A newline is added for standard output only; appendLog gets the bare message.
    const QByteArray bytes = (message + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
    appendLog(message);
}

// A relative path that could not be placed in a vault says nothing about the current
// directory, so it is never taken as found there.
bool existsAt(const QString& resolved)
{
    // Only absolute paths are checked. For example, "Notes/a.md" with no vault stays relative and
    // gives false.
    return resolved.startsWith(QLatin1Char('/')) && QFileInfo::exists(resolved);
}

} // namespace

// Built on first use from the standard defaults and the shared config, and kept for the rest of
// the process.
ExportHistoryManager& ExportHistoryManager::shared()
{
    static ExportHistoryManager instance(UserDefaults::standard(), ConfigManager::shared());
    return instance;
}

ExportHistoryManager::ExportHistoryManager(UserDefaults& defaults, ConfigManager& config,
    std::function<QDateTime()> clock)
    : defaults_(defaults)
    , config_(config)
    , clock_(clock ? std::move(clock) : [] { return QDateTime::currentDateTime(); })
    , saves_(std::make_unique<SerialQueue>())
{
    // The historyChanged emitted during construction reaches no one, since no connection exists
    // yet.
    load();
}

ExportHistoryManager::~ExportHistoryManager()
{
    saves_.reset(); // runs the saves still queued
}

void ExportHistoryManager::flush()
{
    saves_->flush();
}

QList<ExportHistoryItem> ExportHistoryManager::history() const
{
    // Returns a copy, so callers can iterate without holding mutex_.
    std::lock_guard lock(mutex_);
    return history_;
}

void ExportHistoryManager::load()
{
    QList<ExportHistoryItem> items;
    // A missing or empty value gives an empty history, and nothing is kept aside.
    const auto data = defaults_.data(kHistoryKey);
    if (data && !data->isEmpty()) {
        // An entry another version wrote in a shape this one does not know costs only that
        // entry; the text as stored is kept aside before the next save replaces it.
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(*data, &error);
        if (error.error == QJsonParseError::NoError && document.isArray()) {
            const QJsonArray entries = document.array();
            for (const QJsonValue& value : entries) {
                if (auto item = ExportHistoryItem::fromJson(value)) {
                    items.append(*item);
                }
            }
            // For example, 10 stored entries of which 8 decode give skipped = 2. The log then says
            // "2 of 10", and the original text is copied under the unreadable key.
            const qsizetype skipped = entries.size() - items.size();
            if (skipped > 0) {
                defaults_.setData(kUnreadableKey, *data);
                logLine(QStringLiteral("[ExportHistory] load skipped %1 of %2 entries that could not be read; "
                                       "the stored history is kept under %3")
                            .arg(skipped)
                            .arg(entries.size())
                            .arg(kUnreadableKey));
            }
        } else {
            defaults_.setData(kUnreadableKey, *data);
            logLine(QStringLiteral("[ExportHistory] load skipped all entries: the stored history is not a JSON "
                                   "array; it is kept under %1")
                        .arg(kUnreadableKey));
        }
    }
    // Flags are set before pruning, and both happen before the lock, so only the final swap blocks
    // readers.
    markExistence(items);
    // Pruned in memory only; the store is written at the next change.
    prune(items);
    {
        std::lock_guard lock(mutex_);
        history_ = std::move(items);
    }
    Q_EMIT historyChanged();
}

void ExportHistoryManager::reload()
{
    flush();
    // Flushing first lets queued saves reach the store before it is read back.
    load();
}

void ExportHistoryManager::prune(QList<ExportHistoryItem>& items) const
{
    // The cutoff is three calendar months before the clock's local time. Entries strictly older
    // are removed; an entry exactly at the cutoff stays.
    const QDateTime cutoff = clock_().toLocalTime().addMonths(-3);
    if (!cutoff.isValid()) {
        return;  // no cutoff can be formed: keep everything
    }
    items.removeIf([&cutoff](const ExportHistoryItem& item) { return item.timestamp < cutoff; });
}

void ExportHistoryManager::save(const std::optional<QByteArray>& stored)
{
    // Staging happens at once, inside the caller's lock in add and clear, so staged values follow
    // the order of changes. The queued task then writes whatever is staged when it runs.
    defaults_.stageData(kHistoryKey, stored);
    saves_->post([this] { defaults_.saveStaged(kHistoryKey); });
}

void ExportHistoryManager::add(const ExportHistoryItem& item)
{
    logLine(QStringLiteral("[ExportHistory] add finalPath=") + item.finalPath);
    {
        std::lock_guard lock(mutex_);
        // An entry with the same finalPath is removed before the new one is put in front.
        // Exporting the same file again therefore moves it to the top without growing the list.
        history_.removeIf([&item](const ExportHistoryItem& old) { return old.finalPath == item.finalPath; });
        history_.prepend(item);
        prune(history_);
        QJsonArray array;
        for (const ExportHistoryItem& entry : std::as_const(history_)) {
            array.append(entry.toJson());
        }
        // The whole pruned list is serialised and staged while the lock is held, so no other
        // change can slip between edit and staging.
        save(QJsonDocument(array).toJson(QJsonDocument::Compact));
    }
    // Emitted after the lock is released, so receivers that call history do not block on mutex_.
    Q_EMIT historyChanged();
}

QList<ExportHistoryItem> ExportHistoryManager::successfulExports() const
{
    QList<ExportHistoryItem> result;
    // Works on a snapshot from history, not on history_ under the lock.
    for (const ExportHistoryItem& item : history()) {
        if (item.success) {
            result.append(item);
        }
    }
    return result;
}

QList<ExportHistoryItem> ExportHistoryManager::recentSuccessfulExports() const
{
    // mid returns fewer than five items when the list is shorter, and an empty list when there are
    // none.
    return successfulExports().mid(0, kRecentCount);
}

QList<QPair<QString, QList<ExportHistoryItem>>> ExportHistoryManager::getGroupedHistory() const
{
    // Labels are "Today", "Yesterday", or the month and year in English names, judged by the local
    // date of each timestamp.
    const QDate today = clock_().toLocalTime().date();
    const QDate yesterday = today.addDays(-1);
    const QLocale english(QLocale::English, QLocale::UnitedStates);

    QList<QPair<QString, QList<ExportHistoryItem>>> groups;
    for (const ExportHistoryItem& item : history()) {
        const QDate day = item.timestamp.toLocalTime().date();
        QString label;
        if (day == today) {
            label = QStringLiteral("Today");
        } else if (day == yesterday) {
            label = QStringLiteral("Yesterday");
        } else {
            label = english.toString(day, QStringLiteral("MMMM yyyy"));
        }
        // Only the last group is compared, so grouping relies on the newest-first order. For
        // example, two entries from today and one from three days ago give "Today" with 2 items,
        // then one month group. If a label appears again after another label, it starts a new
        // group.
        if (!groups.isEmpty() && groups.last().first == label) {
            groups.last().second.append(item);
        } else {
            groups.append({label, {item}});
        }
    }
    return groups;
}

namespace {

QString joinVault(const std::optional<QString>& vault, const QString& finalPath)
{
    // An absolute path, or one with no vault, passes unchanged. Otherwise "/vault" and
    // "Notes/a.md" give "/vault/Notes/a.md".
    if (finalPath.startsWith(QLatin1Char('/')) || !vault) {
        return finalPath;
    }
    return *vault + QLatin1Char('/') + finalPath;
}

} // namespace


// Runs without mutex_, so callers pass a private list; an empty list skips the vault lookup.
void ExportHistoryManager::markExistence(QList<ExportHistoryItem>& items) const
{
    if (items.isEmpty()) {
        return;
    }
    // The vault is resolved once for the whole list, not once per entry.
    const auto vault = VaultManager(config_).getVaultURL();
    for (ExportHistoryItem& item : items) {
        item.fileExists = existsAt(joinVault(vault, item.finalPath));
    }
}

QString ExportHistoryManager::resolvedPath(const QString& finalPath) const
{
    // An absolute path returns before any vault lookup.
    if (finalPath.startsWith(QLatin1Char('/'))) {
        return finalPath;
    }
    return joinVault(VaultManager(config_).getVaultURL(), finalPath);
}

// Each check is logged with both the stored and the resolved path.
bool ExportHistoryManager::fileExists(const QString& finalPath) const
{
    const QString resolved = resolvedPath(finalPath);
    const bool exists = existsAt(resolved);
    logLine(QStringLiteral("[ExportHistory] fileExists path=") + finalPath + QStringLiteral(" resolved=")
        + resolved + QStringLiteral(" exists=") + (exists ? QStringLiteral("true") : QStringLiteral("false")));
    return exists;
}

void ExportHistoryManager::refreshFileExistence()
{
    // The disk is checked on a snapshot outside the lock, so slow file checks never block add or
    // history.
    QList<ExportHistoryItem> items = history();
    markExistence(items);
    {
        std::lock_guard lock(mutex_);
        // Only the flags change; entries added meanwhile keep theirs.
        for (ExportHistoryItem& current : history_) {
            for (const ExportHistoryItem& checked : items) {
                if (checked.finalPath == current.finalPath) {
                    // Matches go by finalPath. add keeps finalPath unique, so the first match is
                    // the only one, and an entry not in the snapshot keeps its flag.
                    current.fileExists = checked.fileExists;
                    break;
                }
            }
        }
    }
    Q_EMIT historyChanged();
}

void ExportHistoryManager::clear()
{
    {
        std::lock_guard lock(mutex_);
        history_.clear();
        // Stages std::nullopt instead of an empty array, under the same lock as the clear.
        save(std::nullopt);
    }
    Q_EMIT historyChanged();
}
