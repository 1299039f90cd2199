#pragma once

#include <QString>

// What a success reply and notification need to open a stored note in Obsidian.
struct ObsidianOpenInfo {
    QString vault;        // the vault folder's name
    QString file;         // the note's path inside the vault
    QString obsidianUrl;  // "obsidian://open?vault=...&file=..."

    static ObsidianOpenInfo make(const QString& vault, const QString& file);
};
