#pragma once

#include "export/ExportController.h"
#include "export/ExportResults.h"
#include "export/RequestExchange.h"

// The parts behind the export controller's public face, for tests.
struct ExportControllerProbe {
    static RequestExchange& exchange(ExportController& controller) { return *controller.exchange_; }
    static ExportResults& results(ExportController& controller) { return *controller.results_; }
};
