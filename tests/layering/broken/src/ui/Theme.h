#pragma once
#include "core/Log.h"
#include "storage/Settings.h"
