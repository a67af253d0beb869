// The inbox with many notifications kept.
//   Inbox/Memory   heap bytes per kept notification (glibc's count of bytes in use), for bodies
//                  decoded from the wire as the reader makes them; the reference is the payload
//   Inbox/Lookup   one item count and one item read of a kept handle
//   Inbox/Cycle    a notification's stay in the inbox, with many others kept
//   Inbox/RandomRead  the reference of a random look-up: two reads at random places (as an entry
//                  and its message) of as much memory as the kept notifications take
// The look-up and the cycle with 100 k kept are compared with the same with 10 k kept.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "MsgInbox.h"
#include "WireMessages.h"
#include "protocol/BMBody.h"
#include "protocol/BMHead.h"

namespace
{
// A body as the reader decodes it from the wire.
CBMBody* Received(const std::string& wire)
{
    CBMHead head;
    head.CopyFrom(wire.data());
    auto* body = new CBMBody;
    body->CopyFrom(&head, wire.data() + CBMHead::kWireSize,
                   static_cast<int>(wire.size()) - CBMHead::kWireSize);
    return body;
}

void Memory(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    const int items = static_cast<int>(state.range(1));
    const int kept = bench::Quick() ? 1000 : 20000;
    const std::string wire = bench::WireMessage(0x123456, items, size);
    double perMessage = 0;
    for (auto _ : state)
    {
        CMsgInbox inbox;
        std::vector<CMsgInbox::Handle> handles;
        handles.reserve(static_cast<size_t>(kept));
        const size_t before = mallinfo2().uordblks;
        for (int i = 0; i < kept; ++i)
            handles.push_back(inbox.Append(Received(wire)));
        const size_t after = mallinfo2().uordblks;
        perMessage = static_cast<double>(after - before) / kept;
        if (inbox.ItemCount(handles[static_cast<size_t>(kept / 2)]) != items)
            state.SkipWithError("lost items");
    }
    state.counters["bytes_per_message"] = perMessage;
    state.counters["payload"] = static_cast<double>(size) * items;
}

struct Kept
{
    CMsgInbox inbox;
    std::vector<CMsgInbox::Handle> handles;
    std::string wire = bench::WireMessage(0x123456, 1, 100);

    explicit Kept(int count)
    {
        for (int i = 0; i < count; ++i)
            handles.push_back(inbox.Append(Received(wire)));
        // Visit the handles in random order, so that neither the list order nor the cache helps.
        std::shuffle(handles.begin(), handles.end(), std::mt19937(7));
    }
};

// range(1) 1: the handle just appended, as a host reads the notification it was just told of
// while older ones wait; 0: a random kept handle, which adds the cache misses of reaching an
// entry and its message among 100 k (those are the memory's cost, not the look-up's).
void Lookup(benchmark::State& state)
{
    Kept kept(static_cast<int>(state.range(0)));
    const bool newest = state.range(1) != 0;
    const CMsgInbox::Handle last = kept.inbox.Append(Received(kept.wire));
    size_t at = 0;
    for (auto _ : state)
    {
        const CMsgInbox::Handle h = newest ? last : kept.handles[at];
        at = at + 1 == kept.handles.size() ? 0 : at + 1;
        benchmark::DoNotOptimize(kept.inbox.ItemCount(h));
        benchmark::DoNotOptimize(kept.inbox.Item(h, 0));
    }
}

// As many bytes as count kept notifications take on the heap, read at random places: two lines
// per round, the first the block of an entry and the second, found through the first, that of a
// message.
void RandomRead(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    size_t bytes = 0;
    {
        const size_t before = mallinfo2().uordblks;
        Kept kept(count);
        bytes = mallinfo2().uordblks - before;
    }
    constexpr size_t kLine = 64;
    const size_t lines = std::max<size_t>(bytes / kLine, 2);
    std::vector<unsigned char> memory(lines * kLine, 1);
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> pick(0, lines - 1);
    std::vector<std::pair<size_t, size_t>> places(static_cast<size_t>(count));
    for (auto& place : places)
        place = {pick(random) * kLine, pick(random) * kLine};
    size_t at = 0;
    unsigned last = 1;
    for (auto _ : state)
    {
        // Each read waits for the one before (every byte is 1), as a message's address comes
        // from its entry and a look-up waits for the lock that the one before let go.
        const unsigned first = memory[places[at].first + last - 1];
        last = memory[places[at].second + first - 1];
        benchmark::DoNotOptimize(last);
        at = at + 1 == places.size() ? 0 : at + 1;
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

// One notification's whole stay: append, count, read, remove, with the others kept (range(1)
// 1), or the removal of a random kept handle and the append that reuses its entry (0).
void Cycle(benchmark::State& state)
{
    Kept kept(static_cast<int>(state.range(0)));
    const bool newest = state.range(1) != 0;
    size_t at = 0;
    for (auto _ : state)
    {
        CBMBody* body = Received(kept.wire);
        if (newest)
        {
            const CMsgInbox::Handle h = kept.inbox.Append(body);
            benchmark::DoNotOptimize(kept.inbox.ItemCount(h));
            benchmark::DoNotOptimize(kept.inbox.Item(h, 0));
            kept.inbox.Remove(h);
            continue;
        }
        const CMsgInbox::Handle h = kept.handles[at];
        kept.inbox.Remove(h);
        // The freed entry is the one the next append takes.
        if (kept.inbox.Append(body) != h) state.SkipWithError("entry not reused");
        at = at + 1 == kept.handles.size() ? 0 : at + 1;
    }
}

BENCHMARK(Memory)
    ->Name("Inbox/Memory")
    ->ArgNames({"size", "items"})
    ->Args({100, 1})
    ->Args({100, 10})
    ->Args({1000, 1})
    ->Iterations(1);
BENCHMARK(Lookup)->Name("Inbox/Lookup")->ArgNames({"kept", "newest"})->ArgsProduct({{10000, 100000}, {1, 0}});
BENCHMARK(RandomRead)->Name("Inbox/RandomRead")->ArgNames({"kept"})->Arg(100000);
BENCHMARK(Cycle)->Name("Inbox/Cycle")->ArgNames({"kept", "newest"})->ArgsProduct({{10000, 100000}, {1, 0}});

int Register()
{
    for (auto [size, items] : {std::pair{100, 1}, std::pair{100, 10}, std::pair{1000, 1}})
    {
        const double payload = static_cast<double>(size) * items;
        const std::string shape = "/size:" + std::to_string(size) + "/items:" + std::to_string(items);
        bench::Compare c{"inbox bytes per kept " + std::to_string(items) + "x" + std::to_string(size) + " B",
                         "Inbox/Memory" + shape + "/iterations:1",
                         "Inbox/Memory" + shape + "/iterations:1",
                         "payload",
                         "bytes_per_message",
                         "B",
                         bench::Better::Lower,
                         (payload + 128) / payload,
                         "payload"};
        bench::AddCompare(c);
    }
    bench::AddCompare({"inbox look-up (random), 100 k kept vs a random read of as much memory",
                       "Inbox/Lookup/kept:100000/newest:0", "Inbox/RandomRead/kept:100000",
                       "2 random reads of the same bytes", "real_time", "ns", bench::Better::Lower, 1.5, ""});
    for (const char* pattern : {"newest", "random"})
    {
        const std::string which = std::string(pattern) == "newest" ? "1" : "0";
        bench::AddCompare({std::string("inbox look-up (") + pattern + "), 100 k kept vs 10 k",
                           "Inbox/Lookup/kept:100000/newest:" + which,
                           "Inbox/Lookup/kept:10000/newest:" + which, "the same with 10 k kept", "real_time",
                           "ns", bench::Better::Lower, which == "1" ? 2.0 : 0, ""});
        bench::AddCompare(
            {std::string(which == "1" ? "inbox append+read+remove" : "inbox remove+append (random)") +
                 ", 100 k kept vs 10 k",
             "Inbox/Cycle/kept:100000/newest:" + which, "Inbox/Cycle/kept:10000/newest:" + which,
             "the same with 10 k kept", "real_time", "ns", bench::Better::Lower, which == "1" ? 2.0 : 0, ""});
    }
    return 0;
}
const int kRegistered = Register();
} // namespace
