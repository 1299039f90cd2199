#pragma once
#include "Beside.h"
#include "../ui/Theme.h"
