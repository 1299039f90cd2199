#pragma once

#include "link/WireField.h"

#include <QString>

#include <optional>
#include <tuple>

// The tab and window a request concerns, and the export's status there.
struct SessionContext {
    qint64 tabId = 0;
    qint64 windowId = 0;
    std::optional<QString> status;

    static constexpr auto wireFields()
    {
        return std::tuple {
            wireField("tabId", &SessionContext::tabId),
            wireField("windowId", &SessionContext::windowId),
            wireField("status", &SessionContext::status),
        };
    }

    bool operator==(const SessionContext&) const = default;
};
