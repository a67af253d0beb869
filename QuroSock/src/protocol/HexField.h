#pragma once
// Fixed-width upper-case hexadecimal text fields, the form of every number in a message.

#include <cstdint>

// Reads at most width characters at text: a NUL ends the field with the value so far, '0'-'9'
// and 'A'-'F' add a digit, ':' to '@' are skipped, and any other character makes the field 0.
// HexRead32 keeps the low 32 bits of the value, HexRead64 the low 64 bits.
uint32_t HexRead32(const char* text, int width);
uint64_t HexRead64(const char* text, int width);
// The same for a field whose width characters may all be read, a NUL among them or not (a
// head's 52 characters, an item's length inside the body): digits are read eight at a time.
uint32_t HexReadWhole32(const char* text, int width);
uint64_t HexReadWhole64(const char* text, int width);
// The value of the 8 characters at text when all are digits ('0'-'9', 'A'-'F'); false (value
// untouched) when any is not.
bool HexEightDigits(const char* text, uint32_t* value);

// Writes the low-order width digits of value (2..32), zero-filled on the left, then a NUL:
// dst must have room for width + 1 bytes. Returns dst + width, where the NUL stands.
char* HexWrite(char* dst, uint64_t value, int width);
