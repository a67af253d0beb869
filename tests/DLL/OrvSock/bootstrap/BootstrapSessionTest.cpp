// The server look-up of one session object in this process, where the cache's clock and the
// transport's pauses can be steered: the ten-minute boundary to the second, the failure count
// that brings the host's question back, and what is written back.

#include "UserSvcThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "EnvStore.h"
#include "LogCapture.h"
#include "ScratchFolder.h"
#include "SimulatorClient.h"
#include "TestTimes.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "socket/NowMs.h"
#include "time/ETime.h"

namespace
{
const uint32_t kMsg = platform::kMsgUser + 0x55;
const char kSection[] = "OrvSock";

// A test sets this before it calls OnPreConnect, so the age of a cache entry is exact to the
// second and nothing has to sleep.
std::atomic<int64_t> g_nowSeconds{0};
int64_t FixedNow()
{
    return g_nowSeconds.load();
}

// The host side: a window of the test thread that answers the look-up question and records
// every notification.
class TestWindow
{
public:
    // s_current is set before the window exists, so Proc finds its object even for a message that
    // arrives during creation. The destructor goes the other way round. The static pointer also
    // means that one TestWindow can exist at a time.
    TestWindow()
    {
        s_current = this;
        m_window = platform::CreateMessageWindow(&Proc);
    }
    ~TestWindow()
    {
        platform::DestroyMessageWindow(m_window);
        s_current = nullptr;
    }
    platform::WindowHandle Handle() const { return m_window; }

    std::vector<std::pair<uintptr_t, intptr_t>> Seen() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_seen;
    }
    size_t CountOf(uintptr_t code) const
    {
        size_t n = 0;
        for (const auto& [w, l] : Seen())
            n += w == code;
        return n;
    }
    bool PumpUntil(uintptr_t code, size_t count)
    {
        const uint32_t start = platform::TickCount();
        while (CountOf(code) < count)
        {
            if (platform::TickCount() - start >= kDueWaitMs) return false;
            platform::PumpWaitingMessages(10);
        }
        return true;
    }

    // Proc returns this for the first NOTIFY_NEED_SERVER: 1 lets the look-up go on, 0 refuses it.
    std::atomic<intptr_t> answer{1};
    // The answer from the second question on (the first gets answer).
    std::atomic<intptr_t> laterAnswer{1};

private:
    static intptr_t Proc(platform::WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam)
    {
        TestWindow* self = s_current;
        if (!self || message != kMsg) return 0;
        std::lock_guard<std::mutex> guard(self->m_lock);
        // Recorded before the answer is chosen, so a refused question counts in CountOf too.
        self->m_seen.emplace_back(wParam, lParam);
        if (wParam != CUserSvcThread::NOTIFY_NEED_SERVER) return 0;
        // m_questions is raised under the lock taken above. Other notifications have already
        // returned, so they do not use up the first answer.
        return ++self->m_questions == 1 ? self->answer.load() : self->laterAnswer.load();
    }

    static TestWindow* s_current;
    platform::WindowHandle m_window = nullptr;
    mutable std::mutex m_lock;
    std::vector<std::pair<uintptr_t, intptr_t>> m_seen;
    int m_questions = 0;
};
TestWindow* TestWindow::s_current = nullptr;

class BootstrapSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The environment library beside this binary keeps its store in the scratch folder.
        static std::list<std::string> s_assignments;
        // putenv keeps the pointer it is given instead of copying the text. The list is static and
        // never moves its elements, so the strings of earlier tests stay valid as well.
        s_assignments.push_back("AVRENAPI_HOME=" + m_folder.Path());
        putenv(s_assignments.back().data());
        ASSERT_TRUE(m_sim.Ready()) << m_sim.Error();
        // The server comes first because OpenInfo needs its handle to name it in the reply.
        m_server = m_sim.OpenServer(&m_serverPort);
        ASSERT_GE(m_server, 0) << m_sim.Error();
        m_info = m_sim.OpenInfo(m_server, &m_infoPort);
        ASSERT_GE(m_info, 0) << m_sim.Error();
        ASSERT_NE(m_window.Handle(), nullptr);
        m_svc = std::make_unique<CUserSvcThread>(m_window.Handle(), kMsg);
        const std::string url = "http://127.0.0.1:" + std::to_string(m_infoPort) + "/conninfo";
        m_svc->SetUrl(url.c_str());
        // The clock hook is a static member shared by all sessions, so TearDown has to take it out
        // again.
        CUserSvcThread::s_pfnNowSeconds = &FixedNow;
    }

    void TearDown() override
    {
        CUserSvcThread::s_pfnNowSeconds = nullptr;
        // Back to real time for the next test. The scale is in thousandths: at 20, a pause of 5000
        // ms lasts 5000 * 20 / 1000 = 100 ms.
        SetTimeScale(1000);
        if (m_svc && m_svc->IsCreated())
        {
            // Only a test that started the thread needs these steps. The window is detached first
            // because this thread pumps no messages while it waits in Join.
            m_svc->DetachWindow();
            m_svc->Stop();
            m_svc->Join();
            m_svc->Close();
        }
        m_svc.reset();
    }

    std::string StorePath() const { return m_folder.File("AvrenApi.env"); }

    CEnvStore::Section Cache() const
    {
        // Each call builds its own store object from the path, so a check after OnPreConnect does
        // not reuse keys read earlier.
        CEnvStore::Section keys;
        CEnvStore(StorePath()).ReadSection(kSection, keys);
        return keys;
    }

    // The ASSERT lines leave only this helper when they fail. The calling test is marked as failed
    // but runs on.
    void WriteCache(const char* server, const char* port, const char* stamp)
    {
        CEnvStore store(StorePath());
        ASSERT_TRUE(store.SetValue(kSection, "host", server));
        ASSERT_TRUE(store.SetValue(kSection, "port", port));
        ASSERT_TRUE(store.SetValue(kSection, "time", stamp));
    }

    size_t InfoRequestCount()
    {
        bool ok = false;
        // Counts from the first request the service ever got, so a test with several look-ups
        // compares the difference.
        const size_t n = m_sim.InfoRequests(m_info, 0, &ok).size();
        EXPECT_TRUE(ok) << m_sim.Error();
        return n;
    }

    ScratchFolder m_folder{"bootstrap-session"};
    SimulatorClient m_sim;
    TestWindow m_window;
    // Declared after the window and the simulator, so it is destroyed before them even without
    // TearDown.
    std::unique_ptr<CUserSvcThread> m_svc;
    int m_server = -1;
    int m_info = -1;
    uint16_t m_serverPort = 0;
    uint16_t m_infoPort = 0;
};

// With age = now - stamp in seconds, an entry is used when -600 <= age < 600. 09:20:01 gives 600
// and is stale, 09:20:02 gives 599 and is fresh, 09:40:01 gives -600 and is fresh, 09:40:02 gives
// -601 and is not used.
TEST_F(BootstrapSessionTest, CacheIsFreshUntilTenMinutesHavePassed)
{
    struct Case
    {
        const char* stamp;
        const char* now;
        // True when the cache must answer alone, without a request to the information service.
        bool fresh;
    };
    const Case cases[] = {
        {"2024-10-15 09:20:01", "2024-10-15 09:30:01", false}, // exactly ten minutes: stale
        {"2024-10-15 09:20:02", "2024-10-15 09:30:01", true},  // one second younger
        {"2024-10-15 09:20:00", "2024-10-15 09:30:01", false},
        {"2024-10-15 09:40:00", "2024-10-15 09:30:01", true},  // a stamp ahead of the clock
        {"2024-10-15 09:40:01", "2024-10-15 09:30:01", true},  // ten minutes ahead at most
        {"2024-10-15 09:40:02", "2024-10-15 09:30:01", false}, // further ahead: never used
        {"2099-01-01 00:00:00", "2024-10-15 09:30:01", false},
        {"2024-12-31 23:55:00", "2025-01-01 00:04:59", true}, // the ten minutes cross the year
        {"2024-12-31 23:55:00", "2025-01-01 00:05:00", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.stamp) + " at " + c.now);
        const CETime now(c.now);
        ASSERT_TRUE(now.IsValid());
        g_nowSeconds = now.Seconds();
        WriteCache("10.1.2.3", "4567", c.stamp);
        // Each case has to start without a server. A known port with no failures would make
        // OnPreConnect return 1 without any look-up.
        m_svc->m_strServer = "";
        m_svc->m_nPort = 0;
        const size_t requests = InfoRequestCount();

        // The result is 1 for a cache hit and for a request alike, so the checks below have to
        // tell the two apart.
        EXPECT_EQ(m_svc->OnPreConnect(), 1);
        if (c.fresh)
        {
            EXPECT_STREQ(m_svc->m_strServer.Data(), "10.1.2.3");
            EXPECT_EQ(m_svc->m_nPort.load(), 4567);
            EXPECT_EQ(InfoRequestCount(), requests);
            EXPECT_EQ(Cache()["time"], c.stamp) << "a cache hit writes nothing";
        }
        else
        {
            EXPECT_STREQ(m_svc->m_strServer.Data(), "127.0.0.1");
            EXPECT_EQ(m_svc->m_nPort.load(), m_serverPort);
            EXPECT_EQ(InfoRequestCount(), requests + 1);
            // The written stamp is the time taken before the cache was read.
            CEnvStore::Section cache = Cache();
            EXPECT_EQ(cache["time"], now.Format().Data());
            EXPECT_EQ(cache["host"], "127.0.0.1");
            EXPECT_EQ(cache["port"], std::to_string(m_serverPort));
        }
    }
    // The host is asked once per case, so a fresh cache entry does not spare the question.
    EXPECT_EQ(m_window.CountOf(CUserSvcThread::NOTIFY_NEED_SERVER), std::size(cases));
}

TEST_F(BootstrapSessionTest, CachedEmptyHostEmptiesTheServer)
{
    g_nowSeconds = CETime("2024-10-15 09:30:01").Seconds();
    WriteCache(nullptr, "4567", "2024-10-15 09:25:00");
    // The old name must not survive: the entry is 301 seconds old and fresh, and its host replaces
    // the known one even though it is empty.
    m_svc->m_strServer = "old.example";
    EXPECT_EQ(m_svc->OnPreConnect(), 1);
    EXPECT_TRUE(m_svc->m_strServer.IsEmpty());
    EXPECT_EQ(m_svc->m_nPort.load(), 4567);
    // A missing host does not make the entry unusable, so no request is sent to fill it in.
    EXPECT_EQ(InfoRequestCount(), 0u);
}

TEST_F(BootstrapSessionTest, ACachedPortOutsideTheRangeIsNoPort)
{
    g_nowSeconds = CETime("2024-10-15 09:30:00").Seconds();
    // Only the port is dropped; the host of the same entry is still used. The cut value would be
    // 99999 - 65536 = 34463.
    WriteCache("10.1.2.3", "99999", "2024-10-15 09:25:00");
    EXPECT_EQ(m_svc->OnPreConnect(), 1);
    EXPECT_STREQ(m_svc->m_strServer.Data(), "10.1.2.3");
    EXPECT_EQ(m_svc->m_nPort.load(), 0) << "not 34463, the value cut to 16 bits";
    EXPECT_EQ(InfoRequestCount(), 0u);
}

// No line of the log is broken by what came from outside: every message is one line.
void ExpectOneLineEach(const LogCapture& cap)
{
    for (const CapturedLine& line : cap.Lines())
        EXPECT_EQ(line.message.find_first_of("\r\n"), std::string::npos) << line.message;
}

struct BadHostCase
{
    std::string host;
    std::string shown; // as the log shows it
};
const BadHostCase kBadHosts[] = {
    {"127.0.0.1\r\nFAKE LINE", "127.0.0.1\\r\\nFAKE LINE"},
    {"0x7f.1", "0x7f.1"},
    {"127.0.0.1 x", "127.0.0.1 x"},
    {"127.1", "127.1"},
    {"a\x1b[2J\x7f.example", "a\\x1B[2J\\x7F.example"},
};

TEST_F(BootstrapSessionTest, ReplyHostThatIsNoAddressNorNameIsRefusedAndShownEscaped)
{
    g_nowSeconds = CETime("2024-10-15 09:30:01").Seconds();
    for (const BadHostCase& c : kBadHosts)
    {
        SCOPED_TRACE(c.shown);
        LogCapture cap;
        ASSERT_TRUE(m_sim.SetInfoText(m_info, "ip", c.host)) << m_sim.Error();
        m_svc->m_strServer = "";
        m_svc->m_nPort = 0;
        EXPECT_EQ(m_svc->OnPreConnect(), 0);
        EXPECT_TRUE(m_svc->m_strServer.IsEmpty());
        EXPECT_EQ(m_svc->m_nPort.load(), 0);
        EXPECT_EQ(m_svc->m_bStop.load(), 0) << "a bad host is a failed look-up, not the end";
        EXPECT_TRUE(Cache().empty()) << "nothing is cached";
        EXPECT_TRUE(cap.Has("접속 정보 오류 : BAD SERVER HOST [" + c.shown + "]"));
        ExpectOneLineEach(cap);
    }
    // The next look-up asks the host again and takes a good reply.
    LogCapture cap;
    ASSERT_TRUE(m_sim.SetInfoText(m_info, "ip", "127.0.0.1")) << m_sim.Error();
    EXPECT_EQ(m_svc->OnPreConnect(), 1);
    EXPECT_STREQ(m_svc->m_strServer.Data(), "127.0.0.1");
    EXPECT_EQ(m_svc->m_nPort.load(), m_serverPort);
    EXPECT_FALSE(cap.Contains("BAD SERVER HOST"));
    EXPECT_EQ(m_window.CountOf(CUserSvcThread::NOTIFY_NEED_SERVER), std::size(kBadHosts) + 1);
}

TEST_F(BootstrapSessionTest, CachedHostThatIsNoAddressNorNameSendsTheLookUpToTheService)
{
    g_nowSeconds = CETime("2024-10-15 09:30:01").Seconds();
    size_t requests = 0;
    for (const BadHostCase& c : kBadHosts)
    {
        SCOPED_TRACE(c.shown);
        LogCapture cap;
        WriteCache(c.host.c_str(), "4567", "2024-10-15 09:25:00");
        m_svc->m_strServer = "";
        m_svc->m_nPort = 0;
        EXPECT_EQ(m_svc->OnPreConnect(), 1);
        EXPECT_STREQ(m_svc->m_strServer.Data(), "127.0.0.1");
        EXPECT_EQ(m_svc->m_nPort.load(), m_serverPort);
        EXPECT_EQ(InfoRequestCount(), ++requests);
        EXPECT_EQ(Cache()["host"], "127.0.0.1") << "the service's answer replaces the entry";
        EXPECT_TRUE(cap.Has("캐시 정보 오류 : BAD SERVER HOST [" + c.shown + "]"));
        ExpectOneLineEach(cap);
    }
}

TEST_F(BootstrapSessionTest, ReplyLineShowsControlBytesEscaped)
{
    g_nowSeconds = CETime("2024-10-15 09:30:01").Seconds();
    const std::string body = "<quro_data code=\"200\"><ip>127.0.0.1</ip><port>" +
                             std::to_string(m_serverPort) +
                             "</port><msg>a\r\nb\x1b[1mc\x0b</msg></quro_data>\r\n";
    ASSERT_TRUE(m_sim.SetInfoText(m_info, "body_hex", SimRequest::Hex(body))) << m_sim.Error();
    LogCapture cap;
    EXPECT_EQ(m_svc->OnPreConnect(), 1);
    // CR, LF and TAB are dropped from this line as before; other control bytes are escaped.
    EXPECT_TRUE(cap.Has("접속 정보: <quro_data code=\"200\"><ip>127.0.0.1</ip><port>" +
                        std::to_string(m_serverPort) + "</port><msg>ab\\x1B[1mc\\x0B</msg></quro_data>"));
    ExpectOneLineEach(cap);
}

TEST_F(BootstrapSessionTest, KnownServerIsKeptUntilTheFifthFailure)
{
    // Both answers are 0, so any look-up would make OnPreConnect return 0. A result of 1 therefore
    // shows that the host was not asked.
    m_window.answer = 0;
    m_window.laterAnswer = 0;
    m_svc->m_strServer = "127.0.0.1";
    m_svc->m_nPort = 1234;
    for (int failures : {0, 4})
    {
        m_svc->m_nConnectFailCnt = failures;
        EXPECT_EQ(m_svc->OnPreConnect(), 1) << failures;
    }
    EXPECT_EQ(m_window.CountOf(CUserSvcThread::NOTIFY_NEED_SERVER), 0u);
    // 6 is tried as well as 5 because the rule is "five or more", not "exactly five".
    for (int failures : {5, 6})
    {
        m_svc->m_nConnectFailCnt = failures;
        EXPECT_EQ(m_svc->OnPreConnect(), 0) << failures; // the host says no
    }
    EXPECT_EQ(m_window.CountOf(CUserSvcThread::NOTIFY_NEED_SERVER), 2u);
    // The refused look-up leaves the known server alone.
    EXPECT_STREQ(m_svc->m_strServer.Data(), "127.0.0.1");
    EXPECT_EQ(m_svc->m_nPort.load(), 1234);
    EXPECT_EQ(InfoRequestCount(), 0u);
}

TEST_F(BootstrapSessionTest, ReplyWithoutIpKeepsAnEmptyServerWithoutAskingAgain)
{
    g_nowSeconds = CETime("2024-10-15 09:30:01").Seconds();
    ASSERT_TRUE(m_sim.SetInfoFlag(m_info, "omit_ip", true));
    EXPECT_EQ(m_svc->OnPreConnect(), 1);
    EXPECT_TRUE(m_svc->m_strServer.IsEmpty());
    // The rest of the reply still counts: a missing ip does not throw away the port.
    EXPECT_EQ(m_svc->m_nPort.load(), m_serverPort);
    // The port is known and nothing failed: the next attempt neither asks nor requests.
    EXPECT_EQ(m_svc->OnPreConnect(), 1);
    EXPECT_EQ(m_window.CountOf(CUserSvcThread::NOTIFY_NEED_SERVER), 1u);
    EXPECT_EQ(InfoRequestCount(), 1u);
}

TEST_F(BootstrapSessionTest, MissingQuroDataStopsTheSession)
{
    g_nowSeconds = CETime("2024-10-15 09:30:01").Seconds();
    // The reply arrives, but its top element is not quro_data. That ends the session through
    // m_bStop, unlike a reply that only lacks its ip.
    ASSERT_TRUE(m_sim.SetInfoText(m_info, "top", "error"));
    EXPECT_EQ(m_svc->OnPreConnect(), 0);
    EXPECT_EQ(m_svc->m_bStop.load(), 1);
    // A useless reply must not reach the cache, or the next look-up within ten minutes would trust
    // it.
    EXPECT_TRUE(Cache().empty());
}

TEST_F(BootstrapSessionTest, RefusedConnectionsBringTheQuestionBackAtTheFifthFailure)
{
    // Five-second reconnect pauses last 100 ms here.
    SetTimeScale(20);
    // The session runs on its own thread here, without the steered clock.
    CUserSvcThread::s_pfnNowSeconds = nullptr;
    m_window.answer = 1;
    m_window.laterAnswer = 0; // the second look-up is refused, so the count is easy to read
    ASSERT_EQ(m_svc->Start(), 1);
    ASSERT_TRUE(m_window.PumpUntil(CUserSvcThread::NOTIFY_LOGIN, 1));
    // Listening stops before the connection is closed. In the other order the session could
    // reconnect in between and the count would not climb.
    ASSERT_TRUE(m_sim.StopListening(m_server)) << m_sim.Error();
    ASSERT_TRUE(m_sim.CloseConnection(m_server)) << m_sim.Error();
    ASSERT_TRUE(m_window.PumpUntil(CUserSvcThread::NOTIFY_NEED_SERVER, 2));

    // From the first connection to the second question: only disconnects, counting up to 5.
    std::vector<intptr_t> counts;
    // The first question comes before the first connection, so entries up to NOTIFY_CONNECTED are
    // skipped. Otherwise the loop would break at once.
    bool connected = false;
    for (const auto& [code, lParam] : m_window.Seen())
    {
        if (code == CUserSvcThread::NOTIFY_CONNECTED) connected = true;
        if (!connected) continue;
        if (code == CUserSvcThread::NOTIFY_NEED_SERVER) break;
        if (code == CUserSvcThread::NOTIFY_DISCONNECTED) counts.push_back(lParam);
    }
    // 0 reports the loss of the working connection and 1 to 5 the refused attempts after it. At 5
    // the next attempt asks the host again.
    EXPECT_EQ(counts, (std::vector<intptr_t>{0, 1, 2, 3, 4, 5}));
    // The only request belongs to the first look-up. The host's refusal stops the second one
    // before it reaches the service.
    EXPECT_EQ(InfoRequestCount(), 1u);
}
} // namespace
