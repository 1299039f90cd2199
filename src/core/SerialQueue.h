#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// Runs jobs one after another, in the order they were posted, on a thread of its own, so that
// the caller never waits for the disk. The thread runs only while there are jobs, and a process
// forked from this one starts its own: a forked child may post and flush as well.
class SerialQueue {
public:
    SerialQueue() = default;
    // Runs what is still queued, then goes.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> job);
    // Returns once every job posted before has run.
    void flush();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::function<void()>> jobs_;
    unsigned long long posted_ = 0;
    unsigned long long finished_ = 0;
    pid_t runningIn_ = 0; // the process whose thread is running the jobs; 0: none
};
