// The message body decoder: the items a head announces, each an 8-character length and its
// bytes. Input: one byte of item count, then the body bytes (the head announces all of them).

#include "FuzzTargets.h"

#include <cstring>
#include <memory>
#include <vector>

#include "protocol/BMBody.h"

namespace
{
bool IsUpperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// The largest body this target decodes; bigger inputs say nothing new.
constexpr size_t kMaxBody = 1 << 20;
} // namespace

int FuzzBody(const uint8_t* data, size_t size)
{
    FuzzInit();
    if (size < 1 || size - 1 > kMaxBody) return 0;
    CBMHead head;
    head.nCommand = 0x13000001;
    head.nItemCount = data[0];
    const int n = static_cast<int>(size - 1);
    head.nBodyLength = n;
    // Its own copy, so that the decoder cannot read one byte past the body unnoticed.
    std::unique_ptr<char[]> bytes(new char[size]);
    std::memcpy(bytes.get(), data + 1, static_cast<size_t>(n));

    CBMBody body;
    const int ok = body.CopyFrom(&head, bytes.get(), n);

    // Whatever was decoded, also before a failing item: m_nSize is the sum of 8 + L and lies
    // inside the body, and each item's bytes are the input's bytes behind its length.
    int64_t sum = 0;
    int at = 0;
    for (const CBMData* item : body)
    {
        FUZZ_CHECK(item->nLength >= 0);
        FUZZ_CHECK(item->nLength == 0 || item->pData);
        FUZZ_CHECK(at + CBMData::kLengthWidth + static_cast<int64_t>(item->nLength) <= n);
        if (item->nLength > 0)
        {
            FUZZ_CHECK(std::memcmp(item->pData.get(), bytes.get() + at + CBMData::kLengthWidth,
                                   static_cast<size_t>(item->nLength)) == 0);
            FUZZ_CHECK(item->pData[item->nLength] == 0); // a text item reads as a C string
        }
        sum += CBMData::kLengthWidth + static_cast<int64_t>(item->nLength);
        at += CBMData::kLengthWidth + item->nLength;
    }
    FUZZ_CHECK(body.m_nSize == sum);
    FUZZ_CHECK(body.m_nSize <= n);
    if (!ok) return 0;
    FUZZ_CHECK(body.GetCount() == head.nItemCount);

    // Encode the items and decode them again: the same items; an input whose lengths are written
    // in canonical digits comes back byte for byte.
    std::vector<char> encoded(static_cast<size_t>(body.m_nSize) + 1, 0);
    int written = 0;
    for (const CBMData* item : body)
    {
        const int used = item->CopyTo(encoded.data() + written, body.m_nSize - written);
        FUZZ_CHECK(used == CBMData::kLengthWidth + item->nLength);
        if (used < 0) return 0;
        written += used;
    }
    FUZZ_CHECK(written == body.m_nSize);
    bool canonical = true;
    at = 0;
    for (const CBMData* item : body)
    {
        for (int i = 0; i < CBMData::kLengthWidth; ++i)
            canonical = canonical && IsUpperHex(bytes[at + i]);
        at += CBMData::kLengthWidth + item->nLength;
    }
    if (canonical) FUZZ_CHECK(std::memcmp(encoded.data(), bytes.get(), static_cast<size_t>(written)) == 0);

    if (head.nItemCount == 0) return 0; // nothing was decoded, and an empty body is not sent
    CBMHead again = head;
    again.nBodyLength = written;
    CBMBody decoded;
    FUZZ_CHECK(decoded.CopyFrom(&again, encoded.data(), written) == 1);
    FUZZ_CHECK(decoded.GetCount() == body.GetCount());
    FUZZ_CHECK(decoded.m_nSize == body.m_nSize);
    for (int i = 0; i < body.GetCount() && i < decoded.GetCount(); ++i)
    {
        const CBMData* a = body.GetAt(i);
        const CBMData* b = decoded.GetAt(i);
        FUZZ_CHECK(a->nLength == b->nLength);
        if (a->nLength > 0 && a->nLength == b->nLength)
            FUZZ_CHECK(std::memcmp(a->pData.get(), b->pData.get(), static_cast<size_t>(a->nLength)) == 0);
    }
    return 0;
}
