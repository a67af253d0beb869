// orvsock-soak: runs the built module through its exports against a notification server and a
// connection-information service of its own that follow a random but seeded schedule of faults
// (resets, orderly closes, silence, messages cut at every byte or two in one segment, garbage
// heads, truncated bodies, slow senders, refused connects, 504s, slow and oversized replies),
// while the server sends notifications that carry a sequence number. At the end it checks that
// every notification the server finished writing before a fault reached the host exactly once and
// in order, and that nothing else arrived.
//
//   orvsock-soak [--seconds N] [--seed S] [--timeout T] [--log FILE] [--verbose]
//
// Prints the figures and exits 0 when nothing was lost, duplicated, forged or reordered.

#include "LoopbackPeer.h"
#include "OrvSockHost.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr uint32_t kSoakCommand = 0x7E5002;
// Sequence numbers of the messages hidden behind garbage: never sent as themselves.
constexpr uint64_t kForgedBase = 1000000000ULL;

struct Options
{
    int seconds = 60;
    uint64_t seed = 1;
    int timeout = 3; // the host's time-out for OrvSockStart, in seconds
    std::string log; // where the module's log is copied at the end; empty: no log
    bool verbose = false;
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seconds" && hasValue)
            options.seconds = std::atoi(argv[++i]);
        else if (arg == "--minutes" && hasValue)
            options.seconds = std::atoi(argv[++i]) * 60;
        else if (arg == "--seed" && hasValue)
            options.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--timeout" && hasValue)
            options.timeout = std::atoi(argv[++i]);
        else if (arg == "--log" && hasValue)
            options.log = argv[++i];
        else if (arg == "--verbose")
            options.verbose = true;
        else
            return false;
    }
    return options.seconds > 0 && options.timeout > 0;
}

// The wire form, spelled out here rather than taken from the library's encoder.
std::string Head(uint32_t command, uint32_t bodyLength, uint32_t itemCount)
{
    char text[64];
    std::snprintf(text, sizeof text, "01%08X%010X%06X%016X%08X%02X", static_cast<unsigned>(command), 0u, 0u,
                  0u, static_cast<unsigned>(bodyLength), static_cast<unsigned>(itemCount));
    return text;
}

std::string TextItem(const std::string& text)
{
    char length[16];
    std::snprintf(length, sizeof length, "%08X", static_cast<unsigned>(text.size() + 1));
    return length + text + std::string(1, '\0');
}

// The second item of notification seq: its length and letters follow from seq.
std::string Payload(uint64_t seq)
{
    std::string text(1 + static_cast<size_t>((seq * 37) % 211), 'a');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + (seq + i) % 26);
    return text;
}

std::string Notification(uint64_t seq)
{
    const std::string body = TextItem(std::to_string(seq)) + TextItem(Payload(seq));
    return Head(0x13000000 | kSoakCommand, static_cast<uint32_t>(body.size()), 2) + body;
}

enum Fault
{
    kReset,
    kClose,
    kSilence,
    kGarbageHead,
    kTruncatedBody,
    kSlowSender,
    kSplitEveryByte,
    kTwoInOneSegment,
    kRefusedConnects,
    kInfo504,
    kInfoSlow,
    kInfoOversized,
    kInfoNoAnswer,
    kFaultKinds
};

const char* const kFaultNames[kFaultKinds] = {"reset",
                                              "orderly close",
                                              "silence",
                                              "garbage head",
                                              "truncated body",
                                              "slow sender",
                                              "split at every byte",
                                              "two in one segment",
                                              "refused connects",
                                              "info 504",
                                              "info slow reply",
                                              "info oversized reply",
                                              "info no answer"};

// What both peers did, for the report.
struct Ledger
{
    std::mutex lock;
    std::vector<uint64_t> finished; // written whole, in order
    std::set<uint64_t> begun;       // written in part only
    std::atomic<uint64_t> finishedCount{0};
    std::atomic<int> faults[kFaultKinds] = {};
    std::atomic<int> connections{0};
    std::atomic<int> infoRequests{0};
    std::atomic<int> unexpectedDrops{0}; // the client closed without a fault that asks for it

    void Finished(uint64_t seq)
    {
        std::lock_guard<std::mutex> guard(lock);
        finished.push_back(seq);
        ++finishedCount;
    }
    void Begun(uint64_t seq)
    {
        std::lock_guard<std::mutex> guard(lock);
        begun.insert(seq);
    }
    int FaultTotal() const
    {
        int n = 0;
        for (const auto& f : faults)
            n += f.load();
        return n;
    }
};

void Sleep(uint32_t ms)
{
    platform::SleepMs(ms);
}

// The connection-information service: every request gets one answer drawn from the schedule.
class InfoService
{
public:
    InfoService(uint64_t seed, Ledger& ledger) : m_rng(seed), m_ledger(ledger) {}

    uint16_t Port() const { return m_peer.Port(); }
    void SetServerPort(uint16_t port) { m_serverPort = port; }
    // The next requests are answered well (the end of the run).
    void Calm() { m_calm = true; }

    void Run(const std::atomic<bool>& stop)
    {
        while (!stop)
        {
            if (!m_peer.Accept(200)) continue;
            ++m_ledger.infoRequests;
            // The request: headers and a short body arrive at once on loopback.
            m_peer.ReceiveAvailable(100);
            Answer();
            m_peer.Close();
        }
    }

private:
    std::string Document() const
    {
        return "<?xml version=\"1.0\" encoding=\"EUC-KR\"?>\r\n<quro_data "
               "code=\"200\">\r\n\t<ip>127.0.0.1</ip>\r\n"
               "\t<port>" +
               std::to_string(m_serverPort.load()) + "</port>\r\n</quro_data>\r\n";
    }

    static std::string Reply(int status, const std::string& body)
    {
        const char* reason = status == 200 ? "OK" : "Gateway Timeout";
        return "HTTP/1.1 " + std::to_string(status) + " " + reason +
               "\r\nContent-Type: text/xml; charset=euc-kr\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

    void Answer()
    {
        // The first requests meet every kind of fault once, in a seeded order; then chance rules.
        if (m_opening.empty() && m_ledger.infoRequests == 1)
        {
            // Taken from the back: the failing kinds in a seeded order, then a slow success.
            m_opening = {50, 85, 95};
            std::shuffle(m_opening.begin(), m_opening.end(), m_rng);
            m_opening.insert(m_opening.begin(), 70);
        }
        int pick = static_cast<int>(m_rng() % 100);
        if (!m_opening.empty())
        {
            pick = m_opening.back();
            m_opening.pop_back();
        }
        if (m_calm) pick = 0;
        if (pick < 45)
        {
            m_peer.Send(Reply(200, Document()));
        }
        else if (pick < 65)
        {
            ++m_ledger.faults[kInfo504];
            m_peer.Send(Reply(504, "<html><body>504 Gateway Timeout</body></html>"));
        }
        else if (pick < 80)
        {
            ++m_ledger.faults[kInfoSlow];
            const std::string reply = Reply(200, Document());
            if (m_rng() % 2)
            {
                Sleep(static_cast<uint32_t>(200 + m_rng() % 1500));
                m_peer.Send(reply);
            }
            else
            {
                // A few bytes at a time over about a second.
                const size_t piece = 1 + m_rng() % 16;
                const uint32_t pause = static_cast<uint32_t>(1000 * piece / reply.size() + 1);
                m_peer.SendInPieces(reply, std::vector<size_t>(reply.size() / piece + 1, piece), pause);
            }
        }
        else if (pick < 92)
        {
            ++m_ledger.faults[kInfoOversized];
            // A good document followed by blanks: far more than an address and a port need.
            const size_t size = 100 * 1024 + m_rng() % (2 * 1024 * 1024);
            std::string body = Document();
            body.append(size, ' ');
            m_peer.Send(Reply(200, body));
        }
        else
        {
            ++m_ledger.faults[kInfoNoAnswer];
        }
    }

    LoopbackPeer m_peer;
    std::mt19937_64 m_rng;
    Ledger& m_ledger;
    std::atomic<uint16_t> m_serverPort{0};
    std::atomic<bool> m_calm{false};
    std::vector<int> m_opening;
};

// The notification server: sends numbered notifications and injects the faults.
class NotifyServer
{
public:
    NotifyServer(uint64_t seed, Ledger& ledger, InfoService& info, const std::string& cacheFile,
                 const Options& options)
        : m_rng(seed), m_ledger(ledger), m_info(info), m_cacheFile(cacheFile), m_options(options),
          m_peer(new LoopbackPeer())
    {
        m_info.SetServerPort(m_peer->Port());
    }

    // Runs the schedule until the deadline (TickCount), then serves calmly until stop.
    void Run(uint32_t deadline, const std::atomic<bool>& stop)
    {
        while (!stop)
        {
            const bool chaos = static_cast<int32_t>(deadline - platform::TickCount()) > 0;
            if (!chaos) m_info.Calm();
            if (!m_peer->IsConnected())
            {
                if (m_peer->Accept(200)) ++m_ledger.connections;
                continue;
            }
            if (chaos)
                Step();
            else
                m_peer->ReceiveAvailable(20); // calm: the connection stays, nothing more is sent
        }
        m_peer->Close();
    }

    uint64_t Next() const { return m_nextSeq; }

private:
    uint32_t Between(uint32_t low, uint32_t high)
    {
        return low + static_cast<uint32_t>(m_rng() % (high - low + 1));
    }

    void Note(const char* what)
    {
        if (m_options.verbose)
            std::fprintf(stderr, "[%10u] %s (next seq %" PRIu64 ")\n", platform::TickCount(), what,
                         m_nextSeq);
    }

    // Sends bytes that hold notification seq (and maybe more); records whether it went out whole.
    bool SendCounted(uint64_t seq, bool ok)
    {
        if (ok)
            m_ledger.Finished(seq);
        else
        {
            m_ledger.Begun(seq);
            ClientGone();
        }
        return ok;
    }

    // The client ended the connection although nothing asked for it.
    void ClientGone()
    {
        ++m_ledger.unexpectedDrops;
        Note("client dropped the connection");
        m_peer->Close();
    }

    // Lets the client read what was written before a fault that may discard unread bytes.
    void Settle() { Sleep(150); }

    // Waits for the client to drop a connection it can no longer read; closes it either way.
    void AwaitClientDrop()
    {
        m_peer->WaitClosedByClient(static_cast<uint32_t>(m_options.timeout) * 1000 + 3000);
        m_peer->Close();
    }

    void Step()
    {
        const uint32_t pick = Between(0, 999); // per mille
        if (pick < 700)
        {
            const uint64_t seq = m_nextSeq++;
            SendCounted(seq, m_peer->Send(Notification(seq)));
            Sleep(Between(2, 20));
        }
        else if (pick < 760)
        {
            ++m_ledger.faults[kSplitEveryByte];
            Note("split at every byte");
            const uint64_t seq = m_nextSeq++;
            const std::string wire = Notification(seq);
            SendCounted(seq, m_peer->SendInPieces(wire, std::vector<size_t>(wire.size(), 1), 0));
        }
        else if (pick < 820)
        {
            ++m_ledger.faults[kTwoInOneSegment];
            const uint64_t a = m_nextSeq++;
            const uint64_t b = m_nextSeq++;
            const bool ok = m_peer->Send(Notification(a) + Notification(b));
            if (ok) m_ledger.Finished(a);
            SendCounted(b, ok);
        }
        else if (pick < 850)
        {
            ++m_ledger.faults[kSlowSender];
            Note("slow sender");
            const uint64_t seq = m_nextSeq++;
            const std::string wire = Notification(seq);
            // Slow, but within the client's read time-out.
            const size_t piece = Between(1, 12);
            const uint32_t budgetMs = static_cast<uint32_t>(m_options.timeout) * 1000 / 3;
            const uint32_t pause = static_cast<uint32_t>(budgetMs * piece / wire.size());
            SendCounted(
                seq, m_peer->SendInPieces(wire, std::vector<size_t>(wire.size() / piece + 1, piece), pause));
        }
        else if (pick < 860)
        {
            ++m_ledger.faults[kSilence];
            Note("silence");
            Sleep(Between(300, 3000));
        }
        else if (pick < 868)
        {
            ++m_ledger.faults[kReset];
            Note("reset");
            Settle();
            m_peer->Reset();
        }
        else if (pick < 876)
        {
            ++m_ledger.faults[kClose];
            Note("orderly close");
            Settle();
            m_peer->Close();
        }
        else if (pick < 884)
        {
            ++m_ledger.faults[kGarbageHead];
            Note("garbage head");
            m_peer->Send(GarbageHead());
            AwaitClientDrop();
        }
        else if (pick < 893)
        {
            ++m_ledger.faults[kTruncatedBody];
            Note("truncated body");
            TruncatedBody();
        }
        else if (pick < 895)
        {
            ++m_ledger.faults[kRefusedConnects];
            Note("refused connects: the server moves");
            Move();
        }
        else
        {
            // Quiet moments between bursts.
            Sleep(Between(20, 200));
        }
        m_peer->ReceiveAvailable(0); // the client's login and pings
    }

    // A head the reader cannot take, with a whole message behind it that must never arrive.
    std::string GarbageHead()
    {
        const std::string forged = Notification(kForgedBase + m_forged++);
        std::string head;
        switch (Between(0, 4))
        {
        case 0: // non-hex body length, items announced
            head = Head(0x13000000 | kSoakCommand, static_cast<uint32_t>(forged.size()), 1);
            head[42 + Between(0, 7)] = static_cast<char>('G' + Between(0, 19));
            break;
        case 1: // non-hex item count, a body announced
            head = Head(0x13000000 | kSoakCommand, static_cast<uint32_t>(forged.size()), 1);
            head[50 + Between(0, 1)] = 'x';
            break;
        case 2: // command 0
            head = Head(0, static_cast<uint32_t>(forged.size()), 1);
            break;
        case 3: // a body no notification comes near
            head = Head(0x13000000 | kSoakCommand, 0x7FFFFFF0u - Between(0, 0xFFFF), 1);
            break;
        default: // items announced without body bytes
            head = Head(0x13000000 | kSoakCommand, 0, Between(1, 255));
            break;
        }
        return head + forged;
    }

    // A head and part of its body, then a close, a reset or silence past the read time-out.
    void TruncatedBody()
    {
        const uint64_t seq = m_nextSeq++;
        const std::string wire = Notification(seq);
        const size_t cut = Between(53, static_cast<uint32_t>(wire.size() - 1));
        const bool sent = m_peer->Send(wire.substr(0, cut));
        m_ledger.Begun(seq);
        if (!sent)
        {
            ClientGone();
            return;
        }
        switch (Between(0, 2))
        {
        case 0:
            m_peer->Close();
            break;
        case 1:
            Settle();
            m_peer->Reset();
            break;
        default:
        {
            // The rest comes after the client gave the read up: it must not be read as a head.
            // A read waits up to two time-outs when its last wait ends a moment early, so the
            // pause is longer than that; a client that still took the rest read the message
            // whole, late but genuine.
            Sleep(static_cast<uint32_t>(m_options.timeout) * 2000 + 1000);
            const bool rest = m_peer->Send(wire.substr(cut));
            const bool dropped =
                m_peer->WaitClosedByClient(static_cast<uint32_t>(m_options.timeout) * 1000 + 3000);
            if (rest && !dropped) m_ledger.Finished(seq);
            m_peer->Close();
            break;
        }
        }
    }

    // Connects are refused at the old port; the cache is dropped, so that once the client gives
    // the old server up it asks the information service, which names the new one.
    void Move()
    {
        Settle();
        m_peer->Close();
        std::unique_ptr<LoopbackPeer> next(new LoopbackPeer());
        m_peer->StopListening();
        m_info.SetServerPort(next->Port());
        m_peer = std::move(next);
        std::remove(m_cacheFile.c_str());
    }

    std::mt19937_64 m_rng;
    Ledger& m_ledger;
    InfoService& m_info;
    std::string m_cacheFile;
    const Options& m_options;
    std::unique_ptr<LoopbackPeer> m_peer;
    uint64_t m_nextSeq = 1;
    uint64_t m_forged = 0;
};

struct Verdict
{
    size_t delivered = 0;
    size_t lost = 0;
    size_t duplicated = 0;
    size_t forged = 0;
    size_t reordered = 0;
};

bool IsStateCode(uintptr_t code)
{
    return (code >= ORVSOCK_NOTIFY_STARTED && code <= ORVSOCK_NOTIFY_NEED_SERVER) ||
           code == ORVSOCK_NOTIFY_ENDED;
}

Verdict Judge(const std::vector<HostNotification>& got, Ledger& ledger, bool verbose)
{
    Verdict v;
    std::lock_guard<std::mutex> guard(ledger.lock);
    const std::set<uint64_t> finished(ledger.finished.begin(), ledger.finished.end());
    std::set<uint64_t> seen;
    uint64_t last = 0;
    for (const HostNotification& n : got)
    {
        if (IsStateCode(n.wParam)) continue;
        ++v.delivered;
        char* end = nullptr;
        const uint64_t seq = n.items.size() == 2 ? std::strtoull(n.items[0].c_str(), &end, 10) : 0;
        const bool genuine = n.wParam == kSoakCommand && n.items.size() == 2 && end && *end == '\0' &&
                             finished.count(seq) == 1 && n.items[1] == Payload(seq);
        if (!genuine)
        {
            ++v.forged;
            if (verbose)
                std::fprintf(stderr, "forged: code %06X, %zu items, first \"%s\"\n",
                             static_cast<unsigned>(n.wParam), n.items.size(),
                             n.items.empty() ? "" : n.items[0].substr(0, 40).c_str());
            continue;
        }
        if (!seen.insert(seq).second)
        {
            ++v.duplicated;
            continue;
        }
        if (seq < last) ++v.reordered;
        last = seq;
    }
    for (uint64_t seq : finished)
        if (!seen.count(seq))
        {
            ++v.lost;
            if (verbose) std::fprintf(stderr, "lost: %" PRIu64 "\n", seq);
        }
    return v;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options))
    {
        std::fprintf(stderr,
                     "usage: orvsock-soak [--seconds N | --minutes N] [--seed S] [--timeout T] [--log FILE] "
                     "[--verbose]\n");
        return 2;
    }
    platform::SocketsStartup();
    std::vector<std::pair<std::string, std::string>> files;
    if (!options.log.empty()) files.push_back({"QuroLog.log", ""});
    OrvSockHost host("orvsock-soak", files);
    if (!host.Loaded())
    {
        std::fprintf(stderr, "orvsock-soak: %s\n", host.Error().c_str());
        return 2;
    }

    Ledger ledger;
    InfoService info(options.seed * 2 + 1, ledger);
    NotifyServer server(options.seed * 2, ledger, info, host.File("AvrenApi.env"), options);
    std::atomic<bool> stop{false};
    const uint32_t start = platform::TickCount();
    const uint32_t deadline = start + static_cast<uint32_t>(options.seconds) * 1000;
    std::thread infoThread([&] { info.Run(stop); });
    std::thread serverThread([&] { server.Run(deadline, stop); });

    const int64_t userId = 770000000 + static_cast<int64_t>(platform::ProcessId() % 1000000);
    const std::string url = "http://127.0.0.1:" + std::to_string(info.Port()) + "/conninfo";
    int result = 1;
    if (host.Init(1, userId, host.Window(), OrvSockHost::kMessage) != 1 ||
        host.Start(url.c_str(), options.timeout) != 1)
    {
        std::fprintf(stderr, "orvsock-soak: the module refused to start\n");
        result = 2;
    }
    else
    {
        int lastReport = 0;
        while (static_cast<int32_t>(deadline - platform::TickCount()) > 0)
        {
            host.Pump(200);
            const int elapsed = static_cast<int>((platform::TickCount() - start) / 1000);
            if (elapsed / 60 > lastReport)
            {
                lastReport = elapsed / 60;
                std::fprintf(stderr, "orvsock-soak: %d min, %d faults, %" PRIu64 " sent\n", lastReport,
                             ledger.FaultTotal(), ledger.finishedCount.load());
            }
        }
        // Calm: until everything written has arrived (the client may still be in a reconnect
        // pause or looking the server up).
        host.PumpUntil([&] { return host.CountOf(kSoakCommand) >= ledger.finishedCount.load(); }, 60000);
        host.Pump(500);
    }
    host.Stop();
    stop = true;
    serverThread.join();
    infoThread.join();

    if (!options.log.empty() && !CopyFileBytes(host.File("QuroLog.log"), options.log))
        std::fprintf(stderr, "orvsock-soak: cannot copy the log to %s\n", options.log.c_str());
    const Verdict v = Judge(host.Notifications(), ledger, options.verbose);
    std::printf("orvsock-soak: seed %" PRIu64 ", %d s, host time-out %d s\n", options.seed, options.seconds,
                options.timeout);
    std::printf("faults injected: %d\n", ledger.FaultTotal());
    for (int i = 0; i < kFaultKinds; ++i)
        std::printf("  %-22s %d\n", kFaultNames[i], ledger.faults[i].load());
    std::printf("connections: %d, information requests: %d, drops without a fault: %d\n",
                ledger.connections.load(), ledger.infoRequests.load(), ledger.unexpectedDrops.load());
    std::printf("notifications sent: %" PRIu64 "\n", ledger.finishedCount.load());
    std::printf("delivered: %zu\n", v.delivered);
    std::printf("lost: %zu\n", v.lost);
    std::printf("duplicated: %zu\n", v.duplicated);
    std::printf("forged: %zu\n", v.forged);
    std::printf("out of order: %zu\n", v.reordered);
    if (result == 1)
        result =
            v.lost == 0 && v.duplicated == 0 && v.forged == 0 && v.reordered == 0 && v.delivered > 0 ? 0 : 1;
    std::printf("%s\n", result == 0 ? "PASS" : "FAIL");
    return result;
}
