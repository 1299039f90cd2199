#include "convert/Walk.h"
#include "core/Log.h"
#include "ui/Theme.h"
#include <QString>
#include <gumbo.h>
