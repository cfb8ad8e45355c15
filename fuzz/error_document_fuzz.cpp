// The last error read from a manager's error document.
#include "FuzzMain.h"

OVM_FUZZ_TARGET(ovmtest::CheckErrorDocument)
