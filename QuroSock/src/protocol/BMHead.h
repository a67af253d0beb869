#pragma once
// The head of a message: seven numbers written as 52 hexadecimal characters.

#include <cstdint>

class CBMHead
{
public:
    static constexpr int kWireSize = 52; // characters of an encoded head

    CBMHead() = default;
    virtual ~CBMHead() = default;

    // Writes the 52 head characters and a NUL behind them (buffer holds 53 bytes); returns the
    // position just behind the head.
    char* Encode(char* buffer) const;

    // Decodes the 52 characters at text into the fields; 0 when the head is refused.
    int CopyFrom(const char* text);

private:
    // The fields when all 52 characters are digits; false (fields untouched) otherwise.
    bool CopyDigits(const char* text);
    // The fields by the character rules, field by field.
    void ReadFields(const char* text);
    // 1 when the fields make a head, else 0 with the log line.
    int Validate() const;

public:
    int32_t nType = 1;       // offset 0, width 2
    uint32_t nCommand = 0;   // offset 2, width 8; 0 is invalid
    uint64_t nUserId = 0;    // offset 10, width 10
    int32_t nUserCode = 0;   // offset 20, width 6
    uint64_t nParam = 0;     // offset 26, width 16
    int32_t nBodyLength = 0; // offset 42, width 8
    int32_t nItemCount = 0;  // offset 50, width 2
};
