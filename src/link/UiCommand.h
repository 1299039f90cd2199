/*
 * Declares the record the extension uses to show progress, success or an error on the page, read
 * and written through its wireFields table like the envelope's other records.
 */
#pragma once

#include "link/WireField.h"

#include <QString>

#include <optional>
#include <tuple>

// What the extension shows on the page: progress, a success or an error.
struct UICommand {
    // The only member that is not optional; each other member is left out of the JSON when unset.
    QString type;
    std::optional<QString> message;
    std::optional<qint64> current;
    std::optional<qint64> total;
    std::optional<qint64> autoHideMs;
    std::optional<QString> obsidianUrl;
    std::optional<QString> vaultName;
    std::optional<QString> filePath;
    std::optional<bool> showOpenButton;

    static constexpr auto wireFields()
    {
        return std::tuple {
            wireField("type", &UICommand::type),
            wireField("message", &UICommand::message),
            wireField("current", &UICommand::current),
            wireField("total", &UICommand::total),
            wireField("autoHideMs", &UICommand::autoHideMs),
            wireField("obsidianUrl", &UICommand::obsidianUrl),
            wireField("vaultName", &UICommand::vaultName),
            wireField("filePath", &UICommand::filePath),
            wireField("showOpenButton", &UICommand::showOpenButton),
        };
    }

    bool operator==(const UICommand&) const = default;
};
