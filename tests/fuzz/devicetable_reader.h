// The device table reader's fuzz feed, compiled into both fuzz programs: the
// narrow build reads the table as the engine does, the wide one as the
// helper and the applet do.
#ifndef KESTRIN_TESTS_DEVICETABLE_READER_H
#define KESTRIN_TESTS_DEVICETABLE_READER_H

#include "fuzz_driver.h"

namespace fuzz {
Reader DeviceTableReader();
}

#endif
