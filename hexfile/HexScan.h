#pragma once
#include "hexfile/HexReport.h"
#include "hexfile/HexSource.h"

#include <cstdint>
#include <string>

class CFlashImage;

// The report of the loaded file: what its one read found in the text, and what laying its
// records out in `image` finds. False when no file is loaded.
bool ScanHexFile(CHexSource& source, CFlashImage& image, HexFileReport& report);

// The first reason the file may not be flashed; fault None when it may. `force` (a user who
// flashes such a file on purpose) lets through what ForceLetsThrough names.
HexRefusal FirstRefusal(const HexFileReport& report, bool force);
// The first refusal of `fault` that --force lets through, as FirstRefusal would give it; fault
// None when the file has none.
HexRefusal ForcedRefusal(const HexFileReport& report, HexFault fault);
// One line for the operator: "line 7: bad record checksum", or the whole file's reason.
std::string DescribeRefusal(const HexRefusal& refusal);
// "0x9D000000-0x9D4FFFFF": the flash window, as operators are told it.
std::string FlashWindowText();
