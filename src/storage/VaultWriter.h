#pragma once

// PUBLIC CONTRACT: keep these signatures.

#include "storage/ExportResult.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

class CheckedFileWriter;
class ConfigManager;

// Writes one note with its assets into the vault's destination folder.
// Every failure is thrown as a std::exception whose what() is the readable description
// (WriteError for the writer's own errors, std::runtime_error for file-system errors).
class VaultWriter {
public:
    class WriteError : public std::runtime_error {
    public:
        enum class Kind { noVaultSelected, vaultAccessDenied, fileWriteFailed, folderCreationFailed };
        WriteError(Kind kind, const QString& text);
        Kind kind() const { return kind_; }

    private:
        Kind kind_;
    };

    VaultWriter();                                   // uses ConfigManager::shared()
    explicit VaultWriter(ConfigManager& config);

    ExportResult write(const QString& markdown, const QString& filename,
        const QMap<QString, QByteArray>& assets) const;

    // The destination folder's path as set now (it need not exist); nothing without a vault or
    // with a destination outside it.
    static std::optional<QString> destinationFolder(ConfigManager& config);

    // Puts one file (an asset or the note) in place; returns the failure's reason, or nothing
    // once the file is complete under its name.
    using FileWriter = std::function<std::optional<QString>(const QString& path, const QByteArray& bytes)>;
    // Replaces how every file is written (tests inject failures with it); an empty writer
    // restores the default.
    void setFileWriter(FileWriter writer);

private:
    // A note without assets goes to a synced temporary file beside the place it is meant for
    // (`shownPath`), through the injected writer if there is one; returns its path.
    QString writeTemporary(const QString& shownPath, const QByteArray& bytes) const;
    // One file of a note's staging folder: through the injected writer if there is one, else
    // plainly into `batch`. A failure names the file where it was to go (`shownPath`).
    void writeFile(const QString& shownPath, const QString& path, const QByteArray& bytes, const QString& what,
        CheckedFileWriter* batch) const;

    ConfigManager& config_;
    FileWriter fileWriter_;
};
