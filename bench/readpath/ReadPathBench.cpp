// Reading a stream of messages that a writer thread keeps full, one message per iteration.
//   ReadPath/*/Orv       the client's receive step: the socket's wait (none while bytes are
//                        buffered), then CPollMessage::Read
//   ReadPath/*/Exact     blocking recv of exactly the head, then exactly the body
//   ReadPath/*/Buffered  64 KiB receives, whole messages cut from the buffer
// over a UNIX socket pair and over loopback TCP; figures are messages per second.

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "BenchMain.h"
#include "BenchPlatform.h"
#include "RawReaders.h"
#include "WireMessages.h"
#include "socket/QuroSocket.h"
#include "socket/poll/PollMessage.h"

namespace
{
enum Transport
{
    kPair = 0,
    kLoopback = 1
};

// A connected pair of sockets and a thread that writes the same run of messages into one end
// until it is stopped.
class Stream
{
public:
    Stream(int transport, int size)
    {
        if (transport == kPair)
        {
            m_ok = bench::StreamPair(m_ends);
        }
        else
        {
            uint16_t port = 0;
            const platform::SocketHandle listener = platform::SocketListenLoopback(&port, 1);
            m_ends[1] = platform::SocketConnectLoopback(port);
            m_ends[0] = platform::SocketAccept(listener);
            platform::SocketClose(listener);
            m_ok = m_ends[0] != platform::kInvalidSocket && m_ends[1] != platform::kInvalidSocket;
        }
        const std::string one = bench::WireMessage(0x123456, 1, size);
        while (m_run.size() < 16 * 1024)
            m_run += one;
        if (m_ok) m_writer = std::thread([this] { Write(); });
    }
    ~Stream()
    {
        m_stop = true;
        // Ends a send that waits for room.
        if (m_ok) platform::SocketShutdown(m_ends[1]);
        if (m_writer.joinable()) m_writer.join();
        for (platform::SocketHandle s : m_ends)
            if (s != platform::kInvalidSocket) platform::SocketClose(s);
    }
    bool Ok() const { return m_ok; }
    platform::SocketHandle ReadEnd() const { return m_ends[0]; }

private:
    void Write()
    {
        while (!m_stop)
        {
            size_t at = 0;
            while (at < m_run.size() && !m_stop)
            {
                const int sent =
                    platform::SocketSend(m_ends[1], m_run.data() + at, static_cast<int>(m_run.size() - at));
                if (sent <= 0) return;
                at += static_cast<size_t>(sent);
            }
        }
    }

    platform::SocketHandle m_ends[2] = {platform::kInvalidSocket, platform::kInvalidSocket};
    bool m_ok = false;
    std::string m_run;
    std::atomic<bool> m_stop{false};
    std::thread m_writer;
};

void Orv(benchmark::State& state)
{
    Stream stream(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (!stream.Ok()) return state.SkipWithError("no stream");
    CQuroSocket socket;
    socket.m_hSocket.store(stream.ReadEnd());
    socket.SetNonBlocking(stream.ReadEnd(), 1); // as the poll client leaves a connection
    CPollMessage reader;
    for (auto _ : state)
    {
        // The receive step of the poll client waits for readability before it reads, unless
        // bytes already received start the next message.
        if ((socket.Buffered() == 0 && !(socket.Select(1, 10) & 1)) || !reader.Read(&socket) ||
            !reader.m_pBody)
        {
            state.SkipWithError("read failed");
            break;
        }
        reader.Clear();
    }
    socket.m_hSocket.store(platform::kInvalidSocket); // the stream closes it
    state.SetItemsProcessed(state.iterations());
}

template <class Reader> void Raw(benchmark::State& state)
{
    Stream stream(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (!stream.Ok()) return state.SkipWithError("no stream");
    Reader reader(stream.ReadEnd());
    bench::RawMessage message;
    for (auto _ : state)
    {
        if (!reader.Next(message) || message.items != 1)
        {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(message.item[0].data);
    }
    state.SetItemsProcessed(state.iterations());
}

void Cases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"tcp", "size"})->ArgsProduct({{kPair, kLoopback}, {100, 1000}})->UseRealTime();
}

BENCHMARK(Orv)->Name("ReadPath/Orv")->Apply(Cases);
BENCHMARK(Raw<bench::ExactReader>)->Name("ReadPath/Exact")->Apply(Cases);
BENCHMARK(Raw<bench::BufferedReader>)->Name("ReadPath/Buffered")->Apply(Cases);

int Register()
{
    for (int tcp : {0, 1})
        for (int size : {100, 1000})
        {
            const std::string name =
                "/tcp:" + std::to_string(tcp) + "/size:" + std::to_string(size) + "/real_time";
            const std::string label =
                std::string(tcp ? "loopback TCP" : "socket pair") + ", " + std::to_string(size) + " B";
            bench::AddCompare({"read path, " + label, "ReadPath/Orv" + name, "ReadPath/Exact" + name,
                               "raw exact-length reader", "items_per_second", "/s", bench::Better::Higher,
                               1.0, ""});
            bench::AddCompare({"read path, " + label, "ReadPath/Orv" + name, "ReadPath/Buffered" + name,
                               "64 KiB-receive reader", "items_per_second", "/s", bench::Better::Higher, 0.25,
                               ""});
        }
    return 0;
}
const int kRegistered = Register();
} // namespace
