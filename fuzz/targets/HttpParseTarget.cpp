// The HTTP reply parser alone: the input is the bytes a server sends before it closes. They are
// fed whole and again in pieces of a size the first byte chooses; both readings must agree, and
// what comes out must be one of the documented outcomes.

#include "FuzzTargets.h"

#include <algorithm>
#include <string>

#include "platform/HttpReplyParser.h"

namespace
{
// Small, so that the caps are reached often.
constexpr size_t kMax = 4096;

struct Outcome
{
    platform::HttpReplyParser::State state;
    uint32_t error;
    long status;
    std::string headers, body;
};

Outcome Parse(const uint8_t* data, size_t size, size_t piece)
{
    platform::HttpReplyParser parser(kMax);
    for (size_t at = 0; at < size && parser.Current() == platform::HttpReplyParser::State::More; at += piece)
        parser.Feed(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at));
    parser.End();
    return {parser.Current(), parser.Error(), parser.Status(), parser.RawHeaders(), parser.Body()};
}
} // namespace

int FuzzHttpParse(const uint8_t* data, size_t size)
{
    const size_t piece = size > 0 ? 1 + data[0] % 17 : 1;
    const Outcome whole = Parse(data, size, size > 0 ? size : 1);
    const Outcome pieces = Parse(data, size, piece);
    FUZZ_CHECK(whole.state == pieces.state);
    FUZZ_CHECK(whole.error == pieces.error);
    FUZZ_CHECK(whole.body == pieces.body);
    FUZZ_CHECK(whole.headers == pieces.headers);
    // After the end the reply is either complete or refused.
    FUZZ_CHECK(whole.state != platform::HttpReplyParser::State::More);
    FUZZ_CHECK(whole.body.size() <= kMax && whole.headers.size() <= kMax);
    // The header text is what arrived, but each trailer line of a chunked body is kept with CR LF
    // whatever ended it.
    FUZZ_CHECK(whole.body.size() <= size && whole.headers.size() <= 2 * size);
    if (whole.state == platform::HttpReplyParser::State::Done)
    {
        FUZZ_CHECK(whole.error == 0);
        FUZZ_CHECK(whole.status == pieces.status);
        // A complete reply began with a status line.
        FUZZ_CHECK(whole.headers.size() >= 5 && (whole.headers[0] == 'H' || whole.headers[0] == 'h'));
    }
    else
    {
        FUZZ_CHECK(whole.body.empty());
        const uint32_t e = whole.error;
        FUZZ_CHECK(e == platform::kHttpErrInternal || e == platform::kHttpErrUnrecognizedScheme ||
                   e == platform::kHttpErrConnectionAborted || e == platform::kHttpErrConnectionReset);
    }
    return 0;
}
