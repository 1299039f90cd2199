/*
 * Carries the export controller's work between threads: postMain queues closures on the main
 * thread, startBackground feeds the pool until shutdown begins, and pause sleeps but wakes as soon
 * as shutdown sets its flag. The destructor runs shutdown, so pool work never outlives the object.
 */
#include "export/ExportRuntime.h"

#include "core/Dispatch.h"
#include "export/ExportShell.h"
#include "link/WebSocketServer.h"

#include <QCoreApplication>
#include <QMetaObject>

ExportRuntime::ExportRuntime(ExportShell* shell, ExportTimings timings)
    : shell_(shell)
    , timings_(timings)
{
    // Up to eight pool jobs run at once; further work waits in the pool's queue.
    pool_.setMaxThreadCount(8);
}

ExportRuntime::~ExportRuntime()
{
    shutdown();
}

void ExportRuntime::postMain(std::function<void()> work)
{
    QMetaObject::invokeMethod(&mainContext_, std::move(work), Qt::QueuedConnection);
}

void ExportRuntime::startBackground(std::function<void()> work)
{
    if (isShuttingDown()) {
        return;
    }
    pool_.start(std::move(work));
}

void ExportRuntime::pause(std::chrono::milliseconds duration)
{
    std::unique_lock lock(pauseMutex_);
    pauseWake_.wait_for(lock, duration, [this] { return shuttingDown_.load(); });
}

void ExportRuntime::shutdown()
{
    shuttingDown_.store(true);
    {
        // Taking the lock before notifying keeps a sleeper that has checked the flag but not yet
        // begun waiting from missing the wake-up.
        std::lock_guard lock(pauseMutex_);
    }
    pauseWake_.notify_all();
    // Workers may be waiting for the main thread; keep serving it while they finish.
    while (!pool_.waitForDone(10)) {
        // Off the main thread the loop only polls the pool every 10 ms.
        if (isMainThread()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
}

void ExportRuntime::send(const IPCMessage& message)
{
    if (WebSocketServer* server = webSocketServer_.load()) {
        server->send(message.encode());
    }
}

IPCMessage ExportRuntime::appMessage(const QString& type, const QString& command, const QString& requestId,
    std::optional<IPCArgs> args)
{
    return IPCMessage::make(QStringLiteral("app"), type, command, requestId, std::move(args));
}

void ExportRuntime::updateStatus(const QString& text)
{
    // The text is copied in, since the caller's string may be gone before the closure runs.
    postMain([this, text] {
        if (shell_ != nullptr) {
            shell_->updateStatus(text);
        }
    });
}
