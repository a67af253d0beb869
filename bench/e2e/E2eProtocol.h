#pragma once
// What the peer and the hosts of the end-to-end measures agree on.

#include <cstdint>

namespace bench
{
constexpr uint32_t kMessageCommand = 0x00123456; // a measured message (its low 24 bits reach the host)
constexpr uint32_t kEndCommand = 0x00123457;     // the end of a run
} // namespace bench
