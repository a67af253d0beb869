#include "socket/poll/PollMessage.h"

#include "LogCapture.h"
#include "LoopbackPeer.h"
#include "WireText.h"
#include "socket/NowMs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The handle as the log prefix prints it, cut to 32 bits and padded to eight upper-case digits. A
// closed socket's handle of -1 comes out as FFFFFFFF.
std::string Hex8(platform::SocketHandle s)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(s));
    return text;
}

// Returns a copy of the first captured line that holds the fragment, so the result does not depend
// on the capture's list. Tests check has_value before they compare the whole text, level and
// function.
std::optional<CapturedLine> FindLine(const LogCapture& cap, const std::string& fragment)
{
    for (const CapturedLine& line : cap.Lines())
        if (line.message.find(fragment) != std::string::npos) return line;
    return std::nullopt;
}

// Uses nLength rather than a terminator, so NUL bytes inside an item survive. A missing item and
// an item without data both give an empty string; tests that must tell them apart check GetCount
// as well.
std::string ItemText(CBMBody* body, int i)
{
    CBMData* item = body->GetAt(i);
    return item && item->pData ? std::string(item->pData.get(), static_cast<size_t>(item->nLength))
                               : std::string();
}

class PollMessageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SetTimeScale(20); // a failing read gives up after 2 "seconds" = 40 ms
        ASSERT_EQ(1, m_socket.Connect("127.0.0.1", m_peer.Port(), 2, 0));
        ASSERT_TRUE(m_peer.Accept());
    }
    void TearDown() override
    {
        m_socket.Close();
        // The time scale is shared by the whole process, so it goes back to 1000 real milliseconds
        // per second for the tests that follow.
        SetTimeScale(1000);
    }

    // Reads the handle at the moment of the call, so it matches a log line only while the socket
    // is still open.
    std::string Prefix() const { return "[" + Hex8(m_socket.GetHandle()) + "] "; }

    LoopbackPeer m_peer;
    CQuroSocket m_socket;
    CPollMessage m_message;
};

TEST_F(PollMessageTest, ReadsAWholeMessageWithItems)
{
    ASSERT_TRUE(m_peer.Send(WireMessage(0x13000005, "hello", "abc")));
    ASSERT_EQ(1, m_message.Read(&m_socket));
    ASSERT_NE(nullptr, m_message.m_pHead);
    ASSERT_NE(nullptr, m_message.m_pBody);
    EXPECT_EQ(0x13000005u, m_message.m_pHead->nCommand);
    EXPECT_EQ(2, m_message.m_pHead->nItemCount);
    // The body length counts the eight length digits in front of each item: 13 bytes for "hello"
    // and 11 for "abc", 24 together.
    EXPECT_EQ(8 + 5 + 8 + 3, m_message.m_pHead->nBodyLength);
    ASSERT_EQ(2, m_message.m_pBody->GetCount());
    EXPECT_EQ(24, m_message.m_pBody->m_nSize);
    EXPECT_EQ("hello", ItemText(m_message.m_pBody, 0));
    EXPECT_EQ("abc", ItemText(m_message.m_pBody, 1));
}

TEST_F(PollMessageTest, ReadsAMessageArrivingInPieces)
{
    // 81 bytes: a head of 52, then 8 + 10 and 8 + 3 for the items. The cut {30, 21} therefore
    // splits at 30 and 51, one byte before the head ends, and {53, 4} splits at 53 and 57, both
    // inside the first item's length digits.
    const std::string wire = WireMessage(0x13000007, "0123456789", "xyz");
    // Cut inside the head, at its end, inside an item length and inside the item bytes.
    const std::vector<std::vector<size_t>> cuts = {{1}, {30, 21}, {52}, {53, 4}, {62, 5}, {wire.size() - 1}};
    for (const std::vector<size_t>& cut : cuts)
    {
        ASSERT_TRUE(m_peer.SendInPieces(wire, cut, 5));
        ASSERT_EQ(1, m_message.Read(&m_socket)) << "first piece " << cut[0];
        EXPECT_EQ(0x13000007u, m_message.m_pHead->nCommand);
        EXPECT_EQ("0123456789", ItemText(m_message.m_pBody, 0));
        EXPECT_EQ("xyz", ItemText(m_message.m_pBody, 1));
        m_message.Clear();
    }

    // One byte at a time.
    ASSERT_TRUE(m_peer.SendInPieces(wire, std::vector<size_t>(wire.size(), 1), 0));
    ASSERT_EQ(1, m_message.Read(&m_socket));
    EXPECT_EQ("xyz", ItemText(m_message.m_pBody, 1));
}

TEST_F(PollMessageTest, ReadsTwoMessagesFromOneSegment)
{
    ASSERT_TRUE(m_peer.Send(WireMessage(0x13000001, "first") + WireMessage(0x13000002, "second")));
    ASSERT_EQ(1, m_message.Read(&m_socket));
    EXPECT_EQ(0x13000001u, m_message.m_pHead->nCommand);
    EXPECT_EQ("first", ItemText(m_message.m_pBody, 0));
    // There is no Clear in between: Read itself must replace the head and body of the message
    // before, and the bytes behind the first message must not be lost.
    ASSERT_EQ(1, m_message.Read(&m_socket));
    EXPECT_EQ(0x13000002u, m_message.m_pHead->nCommand);
    EXPECT_EQ("second", ItemText(m_message.m_pBody, 0));
}

TEST_F(PollMessageTest, MessageWithoutItemsIsOneHeadRead)
{
    // The next message right behind it must still be there for the next read.
    ASSERT_TRUE(m_peer.Send(WireHead(0x10F00000, 0, 0) + WireMessage(0x13000003, "next")));
    ASSERT_EQ(1, m_message.Read(&m_socket));
    // The socket's count still stands at the head's 52 bytes, which shows that no body read
    // followed and that the next message was not touched.
    EXPECT_EQ(52, m_socket.m_nReceived);
    EXPECT_EQ(0x10F00000u, m_message.m_pHead->nCommand);
    ASSERT_NE(nullptr, m_message.m_pBody);
    EXPECT_EQ(0, m_message.m_pBody->GetCount());
    ASSERT_EQ(1, m_message.Read(&m_socket));
    EXPECT_EQ("next", ItemText(m_message.m_pBody, 0));
}

TEST_F(PollMessageTest, RefusedHeadsFailWithTheirLines)
{
    struct Case
    {
        std::string head;
        const char* cause; // the decoder's raw line, or null
        const char* line;  // the reader's line after the socket prefix
    };
    // The command needs a hex letter for this case, since digits look the same in both spellings.
    // It sits at offset 2 of the head, and in lower case it is refused as a command of 0.
    std::string lowerCase = WireHead(0x1300000A, 0, 0);
    lowerCase.replace(2, 8, "1300000a");
    // The last two heads contradict themselves in opposite ways. A length without items is refused
    // while the head is decoded; items without a length pass the decoder, hence the null cause,
    // and fail at the body read.
    const Case cases[] = {
        {lowerCase, "CMD MSG IS 0", "HEAD COPY FAIL"},
        {WireHead(0x13000001, 16, 0), "CMD MSG CNT=0, LEN != 0", "HEAD COPY FAIL"},
        {WireHead(0x13000001, 0, 2), nullptr, "BODY READ FAIL"},
    };
    for (const Case& c : cases)
    {
        // A new capture per case, so that a line logged for an earlier head cannot satisfy this
        // one.
        LogCapture cap;
        // The message behind proves that no byte beyond the head was read.
        ASSERT_TRUE(m_peer.Send(c.head + WireMessage(0x13000009, "after")));
        EXPECT_EQ(0, m_message.Read(&m_socket)) << c.line;
        if (c.cause)
        {
            EXPECT_TRUE(cap.Has(c.cause)) << c.cause;
        }
        const std::optional<CapturedLine> line = FindLine(cap, c.line);
        ASSERT_TRUE(line.has_value()) << c.line;
        EXPECT_EQ(Prefix() + c.line, line->message);
        EXPECT_EQ(LOG_ERROR, line->level);
        EXPECT_EQ("CPollMessage::Read", line->function);
        // After a failed read the object still holds a fresh head and body.
        ASSERT_NE(nullptr, m_message.m_pHead);
        ASSERT_NE(nullptr, m_message.m_pBody);
        EXPECT_EQ(0, m_message.m_pBody->GetCount());

        ASSERT_EQ(1, m_message.Read(&m_socket));
        EXPECT_EQ(0x13000009u, m_message.m_pHead->nCommand);
    }
}

TEST_F(PollMessageTest, TruncatedBodyFailsTheRead)
{
    const std::string wire = WireMessage(0x13000005, "hello world", "abc");
    // The body is 19 + 11 = 30 bytes, of which 10 are sent: the first item's length digits and
    // "he". The close then ends the wait for the other 20.
    ASSERT_TRUE(m_peer.Send(wire.substr(0, 52 + 10)));
    m_peer.Close();
    LogCapture cap;
    EXPECT_EQ(0, m_message.Read(&m_socket));
    EXPECT_EQ(2, m_socket.m_nStatus);
    const std::optional<CapturedLine> line = FindLine(cap, "BODY READ FAIL ERROR:");
    ASSERT_TRUE(line.has_value());
    // The number is taken from the socket after the failure instead of being written out, because
    // error codes differ between platforms.
    EXPECT_EQ(Prefix() + "BODY READ FAIL ERROR:" + std::to_string(m_socket.m_nError), line->message);
    EXPECT_EQ(LOG_ERROR, line->level);
}

TEST_F(PollMessageTest, PeerClosingBeforeAHeadFailsTheHeadRead)
{
    m_peer.Close();
    LogCapture cap;
    EXPECT_EQ(0, m_message.Read(&m_socket));
    const std::optional<CapturedLine> line = FindLine(cap, "HEAD READ FAIL ERROR:");
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(Prefix() + "HEAD READ FAIL ERROR:" + std::to_string(m_socket.m_nError), line->message);
}

TEST_F(PollMessageTest, BodyThatFailsToDecodeIsDeliveredWithItsEarlierItems)
{
    // 12 body bytes announced and sent; the second item claims 4 bytes of which 2 are there.
    const std::string body = WireItem("ab") + "0000";
    ASSERT_TRUE(m_peer.Send(WireHead(0x13000005, static_cast<int32_t>(body.size()), 2) + body));
    // The announced length is 10 bytes for "ab" plus 4, and those 4 are half of an item's length
    // digits. All announced bytes arrived, so Read succeeds and the stream stands at the next
    // message; the decoder just stops after the last whole item.
    EXPECT_EQ(1, m_message.Read(&m_socket));
    ASSERT_EQ(1, m_message.m_pBody->GetCount());
    EXPECT_EQ("ab", ItemText(m_message.m_pBody, 0));
}

// A body that had not wholly arrived with its head is read into the body buffer (one that had
// is decoded where the socket received it, and needs none).
TEST_F(PollMessageTest, BodyBufferGrowsButIsNeverShrunk)
{
    const std::string big(4000 - 8, 'B');
    const std::string first = WireMessage(0x13000005, big);
    // Joined however the test ends.
    std::jthread sender(
        [&] { m_peer.SendInPieces(first + WireMessage(0x13000006, std::string(100 - 8, 's')), {60}, 10); });
    // The first piece of 60 bytes is the head and 8 bytes of the body; the rest follows 10 ms
    // later from the other thread while this read waits. That pause is what sends the body through
    // the buffer.
    ASSERT_EQ(1, m_message.Read(&m_socket));
    EXPECT_EQ(4000, m_message.m_nBufferSize);
    const char* buffer = m_message.m_pBuffer.get();
    m_message.Clear();
    EXPECT_EQ(buffer, m_message.m_pBuffer.get()); // Clear keeps the buffer

    ASSERT_EQ(1, m_message.Read(&m_socket));
    EXPECT_EQ(4000, m_message.m_nBufferSize);
    // The same address shows that the second body, only 100 bytes long, caused no new allocation.
    EXPECT_EQ(buffer, m_message.m_pBuffer.get());
    EXPECT_EQ(std::string(92, 's'), ItemText(m_message.m_pBody, 0));
}

TEST_F(PollMessageTest, ReadWithoutSocketLogsAndLeavesAFreshMessage)
{
    LogCapture cap;
    EXPECT_EQ(0, m_message.Read(nullptr));
    EXPECT_TRUE(cap.Has("[--------] SOCKET IS NULL"));
    ASSERT_NE(nullptr, m_message.m_pHead);
    EXPECT_EQ(1, m_message.m_pHead->nType);
    EXPECT_EQ(0u, m_message.m_pHead->nCommand);
    ASSERT_NE(nullptr, m_message.m_pBody);
}

TEST_F(PollMessageTest, ClearLeavesATakenBodyWithItsNewOwner)
{
    ASSERT_TRUE(m_peer.Send(WireMessage(0x13000005, "kept")));
    ASSERT_EQ(1, m_message.Read(&m_socket));
    std::unique_ptr<CBMBody> taken(m_message.m_pBody);
    // The body pointer is a plain one, so the taker must null it before Clear; otherwise two
    // owners would hold the same object.
    m_message.m_pBody = nullptr;
    m_message.Clear();
    EXPECT_EQ(nullptr, m_message.m_pHead);
    EXPECT_EQ(nullptr, m_message.m_pBody);
    EXPECT_EQ("kept", ItemText(taken.get(), 0));
}

// The reader reuses the head and body objects that Clear gave back: each read still starts
// from a fresh head and an empty body, and a body a receiver took stays untouched.
TEST_F(PollMessageTest, ReadsAfterClearStartFreshAndLeaveTakenBodiesAlone)
{
    ASSERT_TRUE(m_peer.Send(WireMessage(0x13000005, "one", "two") + WireMessage(0x13000006, "kept") +
                            WireMessage(0x13000007) + WireMessage(0x13000008, "last")));
    ASSERT_EQ(1, m_message.Read(&m_socket));
    m_message.m_pHead->nUserCode = 77; // a receiver may scribble on what it is given
    m_message.Clear();

    ASSERT_EQ(1, m_message.Read(&m_socket));
    EXPECT_EQ(0x13000006u, m_message.m_pHead->nCommand);
    EXPECT_EQ(0, m_message.m_pHead->nUserCode);
    ASSERT_EQ(1, m_message.m_pBody->GetCount());
    // 8 + 4 for "kept" alone; a reused body that kept its old size would add the 22 bytes of the
    // first message.
    EXPECT_EQ(12, m_message.m_pBody->m_nSize);
    std::unique_ptr<CBMBody> taken(m_message.m_pBody);
    m_message.m_pBody = nullptr;
    m_message.Clear();

    ASSERT_EQ(1, m_message.Read(&m_socket));
    EXPECT_EQ(0x13000007u, m_message.m_pHead->nCommand);
    EXPECT_EQ(0, m_message.m_pBody->GetCount());
    EXPECT_EQ(0, m_message.m_pBody->m_nSize);
    m_message.Clear();

    ASSERT_EQ(1, m_message.Read(&m_socket));
    EXPECT_EQ("last", ItemText(m_message.m_pBody, 0));
    EXPECT_EQ(1, m_message.m_pBody->GetCount());
    // Two more reads have run since this body was taken, so neither of them reused it.
    EXPECT_EQ("kept", ItemText(taken.get(), 0));
}

TEST_F(PollMessageTest, SendWithoutBodyIsExactly52Bytes)
{
    CBMHead head;
    head.nCommand = 0x13000101;
    head.nItemCount = 7; // overwritten from the (missing) body
    head.nBodyLength = 99;
    ASSERT_EQ(1, CPollMessage::Send(&m_socket, &head, nullptr));
    // Send writes the count and length into the caller's own head, so stale values there do not
    // reach the wire.
    EXPECT_EQ(0, head.nItemCount);
    EXPECT_EQ(0, head.nBodyLength);
    EXPECT_EQ(WireHead(0x13000101, 0, 0), m_peer.ReceiveAvailable(100));
}

// A body as a builder makes it: items appended, m_nSize kept by hand.
void AddItem(CBMBody& body, const std::string& bytes)
{
    // The item is not deleted here: AddTail hands it to the body.
    CBMData* item = new CBMData();
    item->nLength = static_cast<int32_t>(bytes.size());
    item->pData.reset(new char[bytes.size()]);
    std::memcpy(item->pData.get(), bytes.data(), bytes.size());
    body.AddTail(item);
    // AddTail does not keep this total, and Send announces it as the body length, so it must
    // include the eight length digits of each item.
    body.m_nSize += 8 + item->nLength;
}

TEST_F(PollMessageTest, SendWritesCountAndLengthFromTheBody)
{
    CBMHead head;
    head.nCommand = 0x13000001;
    CBMBody body;
    // The explicit length keeps the trailing NUL, at which a plain literal would end.
    AddItem(body, std::string("line1\0", 6));
    AddItem(body, std::string("ab\0", 3));

    LogCapture cap;
    ASSERT_EQ(1, CPollMessage::Send(&m_socket, &head, &body));
    const std::string wire = m_peer.Receive(52 + 25);
    ASSERT_EQ(77u, wire.size());
    EXPECT_EQ("02", wire.substr(50, 2));
    // The items take 8 + 6 and 8 + 3 bytes, 25 together, which is 19 in hex. The length field
    // starts at offset 42 and the item count fills the head's last two places.
    EXPECT_EQ("00000019", wire.substr(42, 8));
    EXPECT_EQ(WireHead(0x13000001, 25, 2) + WireItem(std::string("line1\0", 6)) +
                  WireItem(std::string("ab\0", 3)),
              wire);
    EXPECT_TRUE(cap.Has("메세지 전송 : MSG=13000001, COUNT:  2, SIZE:  25"));
    // The confirmation prints the command without its leading 13, unlike the announcement before
    // it.
    EXPECT_TRUE(cap.Has(Prefix() + "메세지 전송 : MSG:00000001 완료"));
}

TEST_F(PollMessageTest, PingIsAnnouncedButNotConfirmed)
{
    CBMHead head;
    head.nCommand = 0x10F00000;
    LogCapture cap;
    ASSERT_EQ(1, CPollMessage::Send(&m_socket, &head, nullptr));
    EXPECT_TRUE(cap.Has("메세지 전송 : MSG=10F00000, COUNT:  0, SIZE:   0"));
    EXPECT_FALSE(cap.Contains("완료"));
    EXPECT_EQ(52u, m_peer.Receive(52).size());
}

TEST_F(PollMessageTest, SendFailures)
{
    CBMHead head;
    head.nCommand = 0x13000101;
    EXPECT_EQ(0, CPollMessage::Send(nullptr, &head, nullptr));
    EXPECT_EQ(0, CPollMessage::Send(&m_socket, nullptr, nullptr));

    // After Close the handle is already reset when the failure is logged, so the expected prefix
    // is written out. TearDown closes the socket a second time.
    m_socket.Close();
    LogCapture cap;
    EXPECT_EQ(0, CPollMessage::Send(&m_socket, &head, nullptr));
    EXPECT_TRUE(cap.Has("[FFFFFFFF] SEND FAIL[MSG:00000101]"));
}

TEST_F(PollMessageTest, MemberSendUsesTheObjectsOwnHeadAndBody)
{
    ASSERT_TRUE(m_peer.Send(WireMessage(0x13000005, "echo")));
    ASSERT_EQ(1, m_message.Read(&m_socket));
    ASSERT_EQ(1, m_message.Send(&m_socket));
    EXPECT_EQ(WireMessage(0x13000005, "echo"), m_peer.Receive(52 + 12));

    std::unique_ptr<CPollMessage> fresh = m_message.NewMessage();
    ASSERT_NE(nullptr, fresh);
    // A new message has no head until a Read gives it one, so sending it at once is refused.
    EXPECT_EQ(nullptr, fresh->m_pHead);
    EXPECT_EQ(0, fresh->Send(&m_socket)); // no head
}
} // namespace

// What follows a message that was read decides whether a whole one is at hand: only then may a
// receiver go on without a receive. Each case on a connection of its own, the rest sent with the
// first message in one write.
TEST(PollMessageBuffered, AWholeMessageAtHandIsOneWhoseHeadAndBodyAreAllReceived)
{
    const std::string next = WireMessage(0x13000002, "second", "xy");
    const struct
    {
        const char* name;
        std::string rest;
        bool whole;
    } cases[] = {
        {"nothing", "", false},
        {"a whole message", next, true},
        {"two whole messages", next + next, true},
        {"a head cut short", next.substr(0, CBMHead::kWireSize - 1), false},
        {"a head without its body", next.substr(0, CBMHead::kWireSize), false},
        {"a body cut short", next.substr(0, next.size() - 1), false},
        {"a head without items", WireHead(0x10F00000, 0, 0), true},
        {"items but a length of 0", WireHead(0x13000003, 0, 1) + std::string(20, '0'), false},
        {"a length beyond the largest body", WireHead(0x13000003, CPollMessage::kMaxBodyLength + 1, 1) + "0",
         false},
    };
    SetTimeScale(20);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        CQuroSocket socket;
        ASSERT_EQ(1, socket.Connect("127.0.0.1", peer.Port(), 2, 0));
        ASSERT_TRUE(peer.Accept());
        EXPECT_FALSE(CPollMessage::WholeMessageBuffered(socket)) << "before any receive";
        ASSERT_TRUE(peer.Send(WireMessage(0x13000001, "first") + c.rest));
        CPollMessage message;
        ASSERT_EQ(1, message.Read(&socket));
        ASSERT_EQ(socket.Buffered(), static_cast<int>(c.rest.size())) << "received with the first";
        EXPECT_EQ(CPollMessage::WholeMessageBuffered(socket), c.whole);
        socket.Close();
    }
    SetTimeScale(1000);
}
