#pragma once

#include <QtGlobal>

#include <chrono>

// What one misbehaving local client may cost the server. Each is far above what the extension
// needs: it upgrades within a second, keeps one connection, and reads what it is sent at once.
struct WebSocketServerLimits {
    // An accepted connection that has not completed its upgrade by then is closed.
    std::chrono::milliseconds upgradeTimeout {10000};
    // Accepted connections still in their upgrade; a new one past this closes the oldest, so
    // that silent connections cannot use up the process's open files (usually 1,024).
    int maxPendingUpgrades = 128;
    // Bytes of an upgrade request held before it is complete (a browser's is about 1 KB).
    qint64 maxUpgradeRequestBytes = 64 * 1024;
    // Bytes waiting to be sent to one client; past this it is not reading and is closed.
    qint64 maxQueuedBytes = 16 * 1024 * 1024;
};
