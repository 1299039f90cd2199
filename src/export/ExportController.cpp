/*
 * Builds the export parts in dependency order, each taking references to parts built before it,
 * and forwards the server pointer and shutdown to the runtime.
 */
#include "export/ExportController.h"

#include "export/CapturedPageProcessor.h"
#include "export/ExportLifecycle.h"
#include "export/ExportResults.h"
#include "export/ExportRuntime.h"
#include "export/ExportSessionState.h"
#include "export/MessageDispatcher.h"
#include "export/RequestExchange.h"
#include "export/ScrollOrchestrator.h"
#include "export/SessionWatchdog.h"

// The header's member order fixes this order. The runtime and state come first and the dispatcher
// last, since the dispatcher refers to every other part except the scroll orchestrator.
ExportController::ExportController(ExportShell* shell, ExportServices services, ExportTimings timings)
    : services_(std::move(services))
    , runtime_(std::make_unique<ExportRuntime>(shell, timings))
    , state_(std::make_unique<ExportSessionState>())
    , results_(std::make_unique<ExportResults>(*runtime_, *state_, services_.history))
    , exchange_(std::make_unique<RequestExchange>(*runtime_, *state_))
    , watchdog_(std::make_unique<SessionWatchdog>(*runtime_, *state_, *results_, services_.chunks))
    , processor_(std::make_unique<CapturedPageProcessor>(*runtime_, *state_, *results_, services_))
    , scroll_(std::make_unique<ScrollOrchestrator>(*runtime_, *state_, *exchange_, *results_))
    , lifecycle_(std::make_unique<ExportLifecycle>(*runtime_, *state_, *results_, *watchdog_, *scroll_, services_.vault))
    , dispatcher_(std::make_unique<MessageDispatcher>(*runtime_, *state_, *exchange_, *lifecycle_, *processor_,
          *results_, *watchdog_, services_))
{
}

ExportController::~ExportController()
{
    // Runs before the members are destroyed, so background work has returned before any part is
    // released.
    shutdown();
}

void ExportController::setWebSocketServer(WebSocketServer* server)
{
    runtime_->setWebSocketServer(server);
}

void ExportController::shutdown()
{
    runtime_->shutdown();
}
