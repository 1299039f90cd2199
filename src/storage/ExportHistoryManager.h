#pragma once

// PUBLIC CONTRACT: keep these signatures.

#include "storage/ExportHistoryItem.h"

#include <QList>
#include <QObject>
#include <QPair>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class UserDefaults;
class ConfigManager;
class SerialQueue;

// The persisted, observable history of exports, newest first. Used on the main thread. A change
// is seen at once, by this and every other store of the file; it reaches the disk on a thread of
// its own (a write finds the newest value), so the main thread never waits for a sync.
class ExportHistoryManager : public QObject {
    Q_OBJECT

public:
    static ExportHistoryManager& shared();

    ExportHistoryManager(UserDefaults& defaults, ConfigManager& config,
        std::function<QDateTime()> clock = {});
    // Saves what is not saved yet.
    ~ExportHistoryManager() override;

    // Safe to call from any thread; the signal is delivered in the receiver's thread.
    QList<ExportHistoryItem> history() const;

    void add(const ExportHistoryItem& item);
    QList<ExportHistoryItem> successfulExports() const;
    QList<ExportHistoryItem> recentSuccessfulExports() const;
    QList<QPair<QString, QList<ExportHistoryItem>>> getGroupedHistory() const;
    QString resolvedPath(const QString& finalPath) const;
    bool fileExists(const QString& finalPath) const;
    void refreshFileExistence();
    // Empties the list and removes the stored key.
    void clear();
    // Loads again from the store (tests).
    void reload();
    // Any thread: returns once every change made before is on disk (or its failure logged).
    void flush();

Q_SIGNALS:
    void historyChanged();

private:
    void load();
    void prune(QList<ExportHistoryItem>& items) const;
    // The store's new value (nothing: the key removed), its write queued; with the lock held,
    // so that the values reach the store in the order of the changes.
    void save(const std::optional<QByteArray>& stored);
    void markExistence(QList<ExportHistoryItem>& items) const;

    UserDefaults& defaults_;
    ConfigManager& config_;
    std::function<QDateTime()> clock_;
    mutable std::mutex mutex_;
    QList<ExportHistoryItem> history_;
    // Last: its thread ends, having saved what is queued, before the rest goes.
    std::unique_ptr<SerialQueue> saves_;
};
