#pragma once

// The trace-safe text helper lives with the trace writer, so that every library can use it.
#include "platform/TraceText.h"
