// The reply parser: each case's bytes, fed whole and one byte at a time, then the end of the
// connection, against the outcome libcurl gave for the same bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/HttpReplyParser.h"

namespace
{
using State = platform::HttpReplyParser::State;

struct Case
{
    const char* name;
    std::string bytes;
    State state;
    uint32_t error;
    long status;
    std::string body;
};

const Case kCases[] = {
    {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloextra", State::Done, 0, 200, "hello"},
    {"close-delimited", "HTTP/1.0 200 OK\r\n\r\nto the end", State::Done, 0, 200, "to the end"},
    {"bare-lf", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", State::Done, 0, 200, "hi"},
    {"chunked-trailer",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;x=1\r\nhi\r\n3\r\n!!!\r\n0\r\nT: 1\r\n\r\n",
     State::Done, 0, 200, "hi!!!"},
    {"chunked-over-length",
     "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
     State::Done, 0, 200, "hi"},
    {"continue-then-ok", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi",
     State::Done, 0, 200, "hi"},
    {"last-length-wins", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nContent-Length: 2\r\n\r\nhi", State::Done,
     0, 200, "hi"},
    {"no-content", "HTTP/1.1 204 No\r\nContent-Length: 2\r\n\r\nhi", State::Done, 0, 204, ""},
    {"garbled-taken-as-200", "HTTP/x\r\n\r\nbody", State::Done, 0, 200, "body"},
    {"status-then-close", "HTTP/1.1 200 OK\r\n", State::Done, 0, 200, ""},
    {"nothing", "", State::Failed, platform::kHttpErrConnectionAborted, 0, ""},
    {"status-cut", "HTTP/1.1 20", State::Failed, platform::kHttpErrConnectionAborted, 0, ""},
    {"only-continue", "HTTP/1.1 100 Continue\r\n\r\n", State::Failed, platform::kHttpErrConnectionAborted, 0,
     ""},
    {"not-http", "SSH-2.0\r\n", State::Failed, platform::kHttpErrUnrecognizedScheme, 0, ""},
    {"four-digit-status", "HTTP/1.1 2000 OK\r\n\r\n", State::Failed, platform::kHttpErrUnrecognizedScheme, 0,
     ""},
    {"version-1.2", "HTTP/1.2 200 OK\r\n\r\n", State::Failed, platform::kHttpErrUnrecognizedScheme, 0, ""},
    {"length-cut", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhi", State::Failed,
     platform::kHttpErrInternal, 0, ""},
    {"headers-cut-with-length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", State::Failed,
     platform::kHttpErrInternal, 0, ""},
    {"bad-length", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nhi", State::Failed,
     platform::kHttpErrInternal, 0, ""},
    {"field-without-colon", "HTTP/1.1 200 OK\r\nBogus\r\n\r\n", State::Failed, platform::kHttpErrInternal, 0,
     ""},
    {"gzip-coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nhi", State::Failed,
     platform::kHttpErrInternal, 0, ""},
    {"bad-chunk-size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", State::Failed,
     platform::kHttpErrConnectionReset, 0, ""},
    {"chunk-without-crlf", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhiX\r\n0\r\n\r\n",
     State::Failed, platform::kHttpErrConnectionReset, 0, ""},
    {"chunked-cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n", State::Failed,
     platform::kHttpErrInternal, 0, ""},
    {"body-over-cap", "HTTP/1.1 200 OK\r\n\r\n" + std::string(129, 'z'), State::Failed,
     platform::kHttpErrInternal, 0, ""},
    {"headers-over-cap", "HTTP/1.1 200 OK\r\nX: " + std::string(150, 'h') + "\r\n\r\n", State::Failed,
     platform::kHttpErrInternal, 0, ""},
};

constexpr size_t kCap = 128;

class HttpReplyParserTest : public testing::TestWithParam<Case>
{
};

TEST_P(HttpReplyParserTest, WholeAndByteByByteGiveLibcurlsOutcome)
{
    const Case& c = GetParam();
    for (size_t piece : {c.bytes.size() + 1, size_t{1}})
    {
        SCOPED_TRACE(piece);
        platform::HttpReplyParser parser(kCap);
        for (size_t at = 0; at < c.bytes.size() && parser.Current() == State::More; at += piece)
            parser.Feed(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
        parser.End();
        EXPECT_EQ(parser.Current(), c.state);
        EXPECT_EQ(parser.Error(), c.error);
        if (c.state == State::Done)
        {
            EXPECT_EQ(parser.Status(), c.status);
        }
        EXPECT_EQ(parser.Body(), c.body);
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, HttpReplyParserTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info)
                         {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });
} // namespace
