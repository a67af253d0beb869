/*
 * Builds test messages in memory and carries a number inside them. WireMessage writes the head and
 * then each item through the project's own encoder, while RespArray wraps the same item text in
 * RESP framing. WriteStamp replaces the digits in a finished message without encoding it again,
 * and ReadStamp gets them back from the first item's text.
 */
#include "WireMessages.h"

#include <cstdio>
#include <cstring>

#include "protocol/BMBody.h"
#include "protocol/BMHead.h"

namespace bench
{
namespace
{
std::string ItemText(int index, int size, int64_t stamp)
{
    std::string text(static_cast<size_t>(size), static_cast<char>('a' + index % 26));
    if (stamp >= 0 && index == 0)
    {
        char digits[32];
        const int n = std::snprintf(digits, sizeof digits, "%020lld;", static_cast<long long>(stamp));
        // An item shorter than the 21 characters of the stamp gets only its first part, so the
        // size stays as asked.
        text.replace(0, static_cast<size_t>(n) < text.size() ? static_cast<size_t>(n) : text.size(), digits,
                     static_cast<size_t>(n) < text.size() ? static_cast<size_t>(n) : text.size());
    }
    return text;
}
} // namespace

std::string WireMessage(uint32_t command, int items, int size, int64_t stamp)
{
    CBMHead head;
    head.nCommand = command;
    head.nItemCount = items;
    head.nBodyLength = items * (CBMData::kLengthWidth + size);
    std::string wire(static_cast<size_t>(CBMHead::kWireSize + head.nBodyLength + 1), '\0');
    head.Encode(wire.data());
    int at = CBMHead::kWireSize;
    for (int i = 0; i < items; ++i)
    {
        const std::string text = ItemText(i, size, stamp);
        CBMData item;
        item.nLength = size;
        item.pData.reset(new char[static_cast<size_t>(size) + 1]);
        std::memcpy(item.pData.get(), text.data(), static_cast<size_t>(size));
        at += item.CopyTo(wire.data() + at, static_cast<int>(wire.size()) - at);
    }
    wire.resize(static_cast<size_t>(at));
    return wire;
}

void WriteStamp(char* message, int64_t value)
{
    char digits[kStampDigits + 2];
    std::snprintf(digits, sizeof digits, "%020lld", static_cast<long long>(value));
    // Copies the 20 digits without the terminating null, so the ';' behind them stays for
    // ReadStamp to find.
    std::memcpy(message + kStampOffset, digits, kStampDigits);
}

int64_t ReadStamp(const char* item)
{
    if (!item) return -1;
    int64_t value = 0;
    for (int i = 0; i < kStampDigits; ++i)
    {
        // A null fails this test too, so a C string shorter than a stamp is not read past its end.
        if (item[i] < '0' || item[i] > '9') return -1;
        value = value * 10 + (item[i] - '0');
    }
    return item[kStampDigits] == ';' ? value : -1;
}

std::string RespArray(int items, int size)
{
    std::string resp = "*";
    resp += std::to_string(items);
    resp += "\r\n";
    for (int i = 0; i < items; ++i)
    {
        resp += '$';
        resp += std::to_string(size);
        resp += "\r\n";
        resp += ItemText(i, size, -1);
        resp += "\r\n";
    }
    return resp;
}
} // namespace bench
