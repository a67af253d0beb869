// The session's handling of received messages: the stream is read message by message as the
// poll client reads it, and each message goes to CUserSvcThread::OnReceive of a session whose
// host window belongs to this thread; what the window is posted, and what the inbox holds under
// the handle posted, is checked against the message read.
// Input: one control byte, then the stream. The control byte's low seven bits shape the reads as
// for the reader target; its top bit takes the window from the session first (the host has
// stopped), so that nothing may be posted.

#include "FuzzTargets.h"
#include "MemorySocket.h"

#include <cstring>
#include <vector>

#include "UserSvcThread.h"
#include "platform/Messages.h"
#include "protocol/BMBody.h"
#include "protocol/BMHead.h"
#include "socket/poll/PollMessage.h"

namespace
{
constexpr int kMaxMessages = 64;
constexpr uint32_t kHostMessage = platform::kMsgUser + 0x31;

struct Post
{
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};
std::vector<Post> g_posts;

intptr_t HostProc(platform::WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message >= platform::kMsgUser) g_posts.push_back({message, wParam, lParam});
    return 0;
}

platform::WindowHandle HostWindow()
{
    static const platform::WindowHandle window = []
    {
        platform::PrepareMessageQueue();
        return platform::CreateMessageWindow(&HostProc);
    }();
    return window;
}

// Whether the inbox holds under handle exactly the items of body, byte for byte.
bool HoldsItems(CMsgInbox& inbox, CMsgInbox::Handle handle, const CBMBody& body)
{
    if (inbox.ItemCount(handle) != body.GetCount()) return false;
    int32_t index = 0;
    for (const CBMData* item : body)
    {
        const char* bytes = inbox.Item(handle, index++);
        if (item->nLength == 0)
        {
            if (bytes) return false;
            continue;
        }
        if (!bytes || std::memcmp(bytes, item->pData.get(), static_cast<size_t>(item->nLength)) != 0 ||
            bytes[item->nLength] != 0)
            return false;
    }
    // One past the last item there is none.
    return inbox.Item(handle, index) == nullptr;
}
} // namespace

int FuzzOnReceive(const uint8_t* data, size_t size)
{
    FuzzInit();
    if (size < 1) return 0;
    const platform::WindowHandle window = HostWindow();
    FUZZ_CHECK(window != nullptr);
    if (!window) return 0;
    const bool detached = (data[0] & 0x80) != 0;
    MemorySocket socket(reinterpret_cast<const char*>(data + 1), size - 1, data[0] & 0x0F,
                        (data[0] >> 4) & 0x07);
    CPollMessage message;
    CUserSvcThread session(window, kHostMessage);
    if (detached) session.DetachWindow();
    CMsgInbox& inbox = session.Inbox();
    std::vector<CMsgInbox::Handle> kept;

    for (int i = 0; i < kMaxMessages && message.Read(&socket); ++i)
    {
        FUZZ_CHECK(message.m_pHead && message.m_pBody);
        if (!message.m_pHead || !message.m_pBody) break;
        const uint32_t code = message.m_pHead->nCommand & 0xFFFFFF;
        const int32_t items = message.m_pBody->GetCount();
        g_posts.clear();
        FUZZ_CHECK(session.OnReceive(&message) == 1);
        // Whatever OnReceive left in this thread's queue reaches the window now.
        while (platform::PumpWaitingMessages(0) > 0)
        {
        }
        // The reader keeps its head and body for the next message; the inbox has a copy.
        FUZZ_CHECK(message.m_pHead && message.m_pBody && message.m_pBody->GetCount() == items);

        if (detached || code == CUserSvcThread::PING_REPLY)
        {
            // A ping reply is only logged, and a session without a window posts nothing; neither
            // keeps anything.
            FUZZ_CHECK(g_posts.empty());
            FUZZ_CHECK(inbox.Count() == static_cast<int32_t>(kept.size()));
            continue;
        }
        // One post of the host's message with the command's low 24 bits.
        FUZZ_CHECK(g_posts.size() == 1);
        if (g_posts.size() != 1) continue;
        const Post& post = g_posts[0];
        FUZZ_CHECK(post.message == kHostMessage);
        FUZZ_CHECK(post.wParam == code);
        const auto handle = static_cast<CMsgInbox::Handle>(post.lParam);
        if (items == 0)
        {
            // Nothing to read: announced with 0 and nothing kept.
            FUZZ_CHECK(handle == 0);
            FUZZ_CHECK(inbox.Count() == static_cast<int32_t>(kept.size()));
            continue;
        }
        FUZZ_CHECK(handle != 0);
        FUZZ_CHECK(HoldsItems(inbox, handle, *message.m_pBody));
        for (CMsgInbox::Handle other : kept)
            FUZZ_CHECK(other != handle);
        kept.push_back(handle);
        FUZZ_CHECK(inbox.Count() == static_cast<int32_t>(kept.size()));
    }

    // The host removes what it was given, in any order (here every second one first); then the
    // inbox is empty and holds no block.
    for (const size_t first : {size_t{1}, size_t{0}})
        for (size_t i = first; i < kept.size(); i += 2)
        {
            inbox.Remove(kept[i]);
            FUZZ_CHECK(inbox.ItemCount(kept[i]) == 0);
        }
    FUZZ_CHECK(inbox.Count() == 0);
    FUZZ_CHECK(inbox.BlockCount() == 0);
    g_posts.clear();
    return 0;
}
