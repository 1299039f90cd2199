#pragma once

#include <QtGlobal>

#include <sys/types.h>

// A flood of silent connections to a loopback port from a child process, which holds them until
// this object goes.
class SilentFlood {
public:
    SilentFlood(quint16 port, int count);
    ~SilentFlood();
    SilentFlood(const SilentFlood&) = delete;
    SilentFlood& operator=(const SilentFlood&) = delete;

    bool started() const { return child_ > 0; }
    // How many connections the child has made so far (reads what is there, never waits).
    int connections();

private:
    pid_t child_ = -1;
    int progress_ = -1; // a byte per connection made
    int hold_ = -1; // closed to let the child go
    int made_ = 0;
};
