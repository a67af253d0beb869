#pragma once
// Free text helpers shared by every layer.

#include <cstdint>

// Reads a signed decimal integer from the first n bytes of text (n 0: its strlen); any byte
// other than a digit after an optional leading "-" gives def. Null text gives def.
int64_t ParseDecimal(const char* text, int n, int64_t def);

// Writes value as exactly width upper-case hexadecimal digits (low-order digits kept; width
// outside 2..32 means 32) and a terminating 0 into dst, at most size bytes. Returns the digits
// written, at most size.
int FormatHex(char* dst, int size, uint64_t value, int width);

// ASCII case-insensitive equality of the first n bytes (n <= 0: over the longer strlen).
// Returns 1 when equal, 0 otherwise or when either text is null.
int EqualsNoCase(const char* a, const char* b, int n);
