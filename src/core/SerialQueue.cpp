#include "core/SerialQueue.h"

#include <unistd.h>

#include <thread>

SerialQueue::~SerialQueue()
{
    flush();
}

void SerialQueue::post(std::function<void()> job)
{
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    ++posted_;
    const pid_t self = ::getpid();
    if (runningIn_ == self) {
        return;
    }
    if (runningIn_ != 0) {
        // Forked while the parent's thread was at work: its job is the parent's to finish.
        finished_ = posted_ - static_cast<unsigned long long>(jobs_.size());
    }
    runningIn_ = self;
    std::thread([this] { run(); }).detach();
}

void SerialQueue::flush()
{
    std::unique_lock lock(mutex_);
    const unsigned long long target = posted_;
    done_.wait(lock, [&] { return finished_ >= target && runningIn_ == 0; });
}

void SerialQueue::run()
{
    std::unique_lock lock(mutex_);
    while (!jobs_.empty()) {
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
        ++finished_;
    }
    runningIn_ = 0;
    // Once the lock is given up this thread touches nothing of the queue, which may go then.
    done_.notify_all();
}
