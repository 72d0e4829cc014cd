// For the INI functions' tests: how often they have read a file since the
// process started (a read served from the cache of settled files counts
// nothing).
#pragma once
#include <cstddef>

#include "platform/types.h"

QV_PLATFORM_BEGIN

size_t QvIniFileReads();

QV_PLATFORM_END
