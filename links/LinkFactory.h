#pragma once
#include "links/ByteLink.h"
#include "links/HidBackend.h"
#include "links/LinkSettings.h"
#include <memory>

// The link that `settings` describe, not yet open; nullptr for a kind outside the table. The
// USB link talks through `hidBackend` (nullptr: hidapi).
std::unique_ptr<IByteLink> MakeLink(const LinkSettings& settings, IHidBackend* hidBackend = nullptr);
