#pragma once

#include "link/WireField.h"

#include <QString>

#include <optional>
#include <tuple>

// The error of an "error" envelope.
struct IPCError {
    QString message;

    static constexpr auto wireFields() { return std::tuple {wireField("message", &IPCError::message)}; }

    bool operator==(const IPCError&) const = default;
};
