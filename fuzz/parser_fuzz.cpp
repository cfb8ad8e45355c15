// ParseObject of every record type, ParseList and ParseIdList of every list
// type, SerializeObject of what was read.
#include "FuzzMain.h"

OVM_FUZZ_TARGET(ovmtest::CheckParserReaders)
