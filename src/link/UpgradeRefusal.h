#pragma once

class QTcpSocket;

// Answers 403 once the client's request head has been read (closing with unread data would
// reset the connection before the client sees the answer), then hangs up; the socket deletes
// itself once closed.
void refuseUpgrade(QTcpSocket* socket);
