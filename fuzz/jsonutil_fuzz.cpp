// Unserialize, every getter on every key, the find functions, the checked
// accessors, ReadArrayObjects and Serialize.
#include "FuzzMain.h"

OVM_FUZZ_TARGET(ovmtest::CheckJsonUtil)
