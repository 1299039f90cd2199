/*
 * Sends a fixed 403 answer once a refused client's request head is in, gathering its bytes in a
 * record the read handler shares, then hangs up and lets the socket delete itself when it
 * disconnects.
 */
#include "link/UpgradeRefusal.h"

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>

#include <memory>

namespace {

// A request head longer than this is not waited for before the refusal is sent.
constexpr qsizetype maxRequestHead = 16 * 1024;
// Sent without its terminating null, hence the size minus one below.
constexpr char forbiddenResponse[] = "HTTP/1.1 403 Access Forbidden\r\n"
                                     "Connection: close\r\n"
                                     "Content-Length: 0\r\n\r\n";

} // namespace

void refuseUpgrade(QTcpSocket* socket)
{
    struct Request {
        QByteArray head;
        bool answered = false;
    };
    // Shared with the handler so that it lives as long as the connection, which ends with the
    // socket, its context.
    auto request = std::make_shared<Request>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, request] {
        const QByteArray bytes = socket->readAll();
        if (request->answered) {
            return; // later bytes are only drained
        }
        request->head.append(bytes);
        // The whole buffer is searched each time, so a blank line split across two reads is still
        // found; a head without one is answered once it passes 16384 bytes.
        if (request->head.contains("\r\n\r\n") || request->head.size() > maxRequestHead) {
            request->answered = true;
            // Frees the buffer; later reads are still taken from the socket and dropped.
            request->head.clear();
            socket->write(forbiddenResponse, qint64(sizeof forbiddenResponse - 1));
            socket->disconnectFromHost();
        }
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}
