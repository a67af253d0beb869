// Decoding one message from memory, four shapes: 1 and 10 items of 100 and 1000 bytes.
//   Decode/Orv      the head and the body decoders (CBMHead::CopyFrom, CBMBody::CopyFrom)
//   ReadPath/Orv    the whole reader as the poll client drives it (a wait unless bytes are
//                   buffered, then CPollMessage::Read), from a socket whose waits and receives
//                   are served from memory
//   Decode/Memcpy   copying the message's bytes
//   Decode/Hiredis  the hiredis reader parsing a RESP array of the same items
// Every figure is items per second.

#include <benchmark/benchmark.h>

#include <hiredis/hiredis.h>

#include <cstring>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "WireMessages.h"
#include "protocol/BMBody.h"
#include "protocol/BMHead.h"
#include "socket/QuroSocket.h"
#include "socket/poll/PollMessage.h"

namespace
{
const uint32_t kCommand = 0x00123456;

// A socket whose every wait finds it readable and whose receives copy from a message repeated
// without end: the reader's own work, without the system's.
class MemorySocket : public CQuroSocket
{
public:
    explicit MemorySocket(std::string message) : m_message(std::move(message))
    {
        m_hSocket.store(1); // anything but "no socket"
    }
    ~MemorySocket() override { m_hSocket.store(platform::kInvalidSocket); }
    int Select(int, int, platform::SocketHandle) override
    {
        MarkReadable();
        return 1;
    }
    int RecvBytes(char* buffer, int n) override
    {
        const size_t left = m_message.size() - m_at;
        const size_t take = static_cast<size_t>(n) < left ? static_cast<size_t>(n) : left;
        std::memcpy(buffer, m_message.data() + m_at, take);
        m_at = (m_at + take) % m_message.size();
        return static_cast<int>(take);
    }

private:
    std::string m_message;
    size_t m_at = 0;
};

void OrvDecode(benchmark::State& state)
{
    const int items = static_cast<int>(state.range(1));
    const std::string wire = bench::WireMessage(kCommand, items, static_cast<int>(state.range(0)));
    const int bodyLength = static_cast<int>(wire.size()) - CBMHead::kWireSize;
    // One body for every message, emptied after each, as the reader keeps its body (and the
    // hiredis reader its own state) from one message to the next.
    CBMBody body;
    for (auto _ : state)
    {
        CBMHead head;
        if (!head.CopyFrom(wire.data()) ||
            !body.CopyFrom(&head, wire.data() + CBMHead::kWireSize, bodyLength))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(body.GetCount());
        body.DeleteAll();
    }
    state.SetItemsProcessed(state.iterations() * items);
}

void OrvReadPath(benchmark::State& state)
{
    const int items = static_cast<int>(state.range(1));
    MemorySocket socket(bench::WireMessage(kCommand, items, static_cast<int>(state.range(0))));
    CPollMessage reader;
    for (auto _ : state)
    {
        if (socket.Buffered() == 0) socket.Select(1, 10, platform::kInvalidSocket);
        if (!reader.Read(&socket) || !reader.m_pBody || reader.m_pBody->GetCount() != items)
            state.SkipWithError("read failed");
        reader.Clear();
    }
    state.SetItemsProcessed(state.iterations() * items);
}

void Memcpy(benchmark::State& state)
{
    const int items = static_cast<int>(state.range(1));
    const std::string wire = bench::WireMessage(kCommand, items, static_cast<int>(state.range(0)));
    std::vector<char> copy(wire.size());
    for (auto _ : state)
    {
        std::memcpy(copy.data(), wire.data(), wire.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * items);
}

void Hiredis(benchmark::State& state)
{
    const int items = static_cast<int>(state.range(1));
    const std::string resp = bench::RespArray(items, static_cast<int>(state.range(0)));
    redisReader* reader = redisReaderCreate();
    for (auto _ : state)
    {
        void* reply = nullptr;
        if (redisReaderFeed(reader, resp.data(), resp.size()) != REDIS_OK ||
            redisReaderGetReply(reader, &reply) != REDIS_OK || !reply)
        {
            state.SkipWithError("hiredis failed");
            break;
        }
        benchmark::DoNotOptimize(static_cast<redisReply*>(reply)->elements);
        freeReplyObject(reply);
    }
    redisReaderFree(reader);
    state.SetItemsProcessed(state.iterations() * items);
}

void Shapes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"size", "items"});
    for (int size : {100, 1000})
        for (int items : {1, 10})
            b->Args({size, items});
}

BENCHMARK(OrvDecode)->Name("Decode/Orv")->Apply(Shapes);
BENCHMARK(OrvReadPath)->Name("ReadPath/Orv")->Apply(Shapes);
BENCHMARK(Memcpy)->Name("Decode/Memcpy")->Apply(Shapes);
BENCHMARK(Hiredis)->Name("Decode/Hiredis")->Apply(Shapes);

int Register()
{
    for (int size : {100, 1000})
        for (int items : {1, 10})
        {
            const std::string shape = "/size:" + std::to_string(size) + "/items:" + std::to_string(items);
            const std::string label = std::to_string(size) + " B x" + std::to_string(items);
            bench::AddCompare({"decode " + label + ", items/s", "Decode/Orv" + shape,
                               "Decode/Hiredis" + shape, "hiredis reader", "items_per_second", "/s",
                               bench::Better::Higher, 1.5, ""});
            bench::AddCompare({"decode " + label + " vs memcpy", "Decode/Orv" + shape,
                               "Decode/Memcpy" + shape, "memcpy of the bytes", "items_per_second", "/s",
                               bench::Better::Higher, 0, ""});
            bench::AddCompare({"read path from memory " + label, "ReadPath/Orv" + shape,
                               "Decode/Hiredis" + shape, "hiredis reader", "items_per_second", "/s",
                               bench::Better::Higher, 1.2, ""});
        }
    return 0;
}
const int kRegistered = Register();
} // namespace
