#include "SilentFlood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace {

// A child process opens `count` silent connections, writes one byte to `progress` after each,
// and holds them until `hold` is closed. Only plain system calls after the fork.
pid_t floodFromChild(quint16 port, int count, const int (&progressPipe)[2], const int (&holdPipe)[2])
{
    const int progress = progressPipe[1];
    const int hold = holdPipe[0];
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const pid_t child = ::fork();
    if (child != 0) {
        return child;
    }
    ::close(progressPipe[0]);
    ::close(holdPipe[1]); // so that the parent closing its end is the end of the stream
    ::signal(SIGPIPE, SIG_IGN);
    // The parent may run under a lower limit of open files than the flood needs.
    rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(2);
        }
        const char one = '.';
        if (::write(progress, &one, 1) != 1) {
            ::_exit(3);
        }
    }
    char byte;
    while (::read(hold, &byte, 1) > 0) {
    }
    ::_exit(0);
}

} // namespace

SilentFlood::SilentFlood(quint16 port, int count)
{
    int progress[2];
    int hold[2];
    if (::pipe(progress) != 0) {
        return;
    }
    if (::pipe(hold) != 0) {
        ::close(progress[0]);
        ::close(progress[1]);
        return;
    }
    child_ = floodFromChild(port, count, progress, hold);
    ::close(progress[1]);
    ::close(hold[0]);
    progress_ = progress[0];
    hold_ = hold[1];
}

SilentFlood::~SilentFlood()
{
    if (hold_ >= 0) {
        ::close(hold_);
    }
    if (progress_ >= 0) {
        ::close(progress_);
    }
    if (child_ > 0) {
        int status = 0;
        ::waitpid(child_, &status, 0);
    }
}

int SilentFlood::connections()
{
    pollfd readable {progress_, POLLIN, 0};
    while (::poll(&readable, 1, 0) > 0) {
        char buffer[256];
        const ssize_t n = ::read(progress_, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        made_ += int(n);
    }
    return made_;
}
