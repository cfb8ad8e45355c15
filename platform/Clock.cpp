#include "Clock.h"

#include <ctime>

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }
