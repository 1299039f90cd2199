/*
 * Declares the args record of the envelope: each member is an optional value, and wireFields pairs
 * it with the JSON key that WireCodec reads and writes, so the arguments a command does not use
 * stay unset and are left out of its JSON.
 */
#pragma once

#include "link/SessionContext.h"
#include "link/UiCommand.h"
#include "link/WireField.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <tuple>

// The arguments of every command; each command uses a few of them.
struct IPCArgs {
    // When a chunk is decoded where it lies, the text is cut out of the message first, so this
    // parses as an empty string; IPCMessage::decode then resets it, and the bytes arrive in
    // decode's chunk output instead.
    std::optional<QString> chunkBase64;
    std::optional<qint64> chunkIndex;
    std::optional<qint64> totalChunks;
    std::optional<QString> filename;
    std::optional<QString> destDir;
    std::optional<QString> htmlRequestId;
    std::optional<QString> message;
    std::optional<QString> url;
    std::optional<QString> position;
    std::optional<double> value;
    std::optional<qint64> distancePx;
    std::optional<qint64> delayMs;
    std::optional<QString> selector;
    std::optional<QStringList> selectors;
    std::optional<qint64> delta;
    std::optional<bool> inContainer;
    std::optional<qint64> windowX;
    std::optional<qint64> windowY;
    std::optional<QString> token;
    std::optional<QString> origin;
    std::optional<bool> isBackground;
    std::optional<qint64> tabId;
    std::optional<qint64> windowId;
    std::optional<QString> chatTitle;
    // Nested records are read and written through their own wireFields tables.
    std::optional<SessionContext> session;
    std::optional<UICommand> ui;
    std::optional<QString> vaultName;
    std::optional<QString> version;

    // constexpr so that a key can be taken from this table at compile time; EnvelopeScanner gets
    // its "chunkBase64" key this way with wireKey and matches it byte for byte, without
    // unescaping, so renaming that key here also changes what the scanner looks for.
    static constexpr auto wireFields()
    {
        return std::tuple {
            wireField("chunkBase64", &IPCArgs::chunkBase64),
            wireField("chunkIndex", &IPCArgs::chunkIndex),
            wireField("totalChunks", &IPCArgs::totalChunks),
            wireField("filename", &IPCArgs::filename),
            wireField("destDir", &IPCArgs::destDir),
            wireField("htmlRequestId", &IPCArgs::htmlRequestId),
            wireField("message", &IPCArgs::message),
            wireField("url", &IPCArgs::url),
            wireField("position", &IPCArgs::position),
            wireField("value", &IPCArgs::value),
            wireField("distancePx", &IPCArgs::distancePx),
            wireField("delayMs", &IPCArgs::delayMs),
            wireField("selector", &IPCArgs::selector),
            wireField("selectors", &IPCArgs::selectors),
            wireField("delta", &IPCArgs::delta),
            wireField("inContainer", &IPCArgs::inContainer),
            wireField("windowX", &IPCArgs::windowX),
            wireField("windowY", &IPCArgs::windowY),
            wireField("token", &IPCArgs::token),
            wireField("origin", &IPCArgs::origin),
            wireField("isBackground", &IPCArgs::isBackground),
            wireField("tabId", &IPCArgs::tabId),
            wireField("windowId", &IPCArgs::windowId),
            wireField("chatTitle", &IPCArgs::chatTitle),
            wireField("session", &IPCArgs::session),
            wireField("ui", &IPCArgs::ui),
            wireField("vaultName", &IPCArgs::vaultName),
            wireField("version", &IPCArgs::version),
        };
    }

    // Compares member by member, the nested SessionContext and UICommand included; an unset
    // optional never equals one holding a value, even an empty string or zero.
    bool operator==(const IPCArgs&) const = default;
};
