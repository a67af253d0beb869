#pragma once
// Messages in the wire format for the benchmarks, built with the project's own encoder, and the
// same shapes as RESP arrays for the hiredis reference.

#include <cstdint>
#include <string>

namespace bench
{
// One message: the head of command, then items items of size bytes each (the bytes are
// printable; when stamp is set, the first item begins with it as 20 decimal digits and ';').
std::string WireMessage(uint32_t command, int items, int size, int64_t stamp = -1);
// The same items as a RESP array of bulk strings.
std::string RespArray(int items, int size);

// Where the stamp's digits stand in a message of WireMessage, and how many there are.
constexpr int kStampOffset = 52 + 8;
constexpr int kStampDigits = 20;
// Writes value as the stamp of such a message (in place, same width).
void WriteStamp(char* message, int64_t value);
// The stamp at the start of an item's text; -1 when there is none.
int64_t ReadStamp(const char* item);
} // namespace bench
