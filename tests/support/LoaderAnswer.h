#pragma once
// A decoded answer as the engine posts it, for feeding a front end without a device.
#include "protocol/LoaderSink.h"

#include <cstdint>

// An answer to `code` carrying the two bytes b0 and b1.
inline LoaderResponse Answer(uint8_t code, uint8_t b0 = 0, uint8_t b1 = 0)
{
    LoaderResponse r;
    r.code = code;
    r.dataLength = 2;
    r.data[0] = b0;
    r.data[1] = b1;
    return r;
}
