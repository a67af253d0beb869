#include "SimulatorClient.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/Clock.h"

namespace
{
constexpr uint32_t kPortFileWaitMs = 5000;
// Above the simulator's longest wait (120 s), so a reply is never taken for a lost one.
constexpr int kReplyTimeoutMs = 150000;
constexpr size_t kMaxReplyBytes = 256u * 1024u * 1024u;

bool ReadPortText(const std::string& text, uint16_t* port)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || value <= 0 || value > 65535) return false;
    while (*end != 0 && std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    if (*end != 0) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

bool ReadPortFile(const char* path, uint16_t* port)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char text[32] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    return ReadPortText(std::string(text, n), port);
}

std::string Bytes(const SimJson& hex)
{
    std::string bytes;
    SimRequest::Unhex(hex.AsString(), &bytes);
    return bytes;
}

std::string MessageJson(const SimMessage& m)
{
    std::string json;
    if (!m.raw.empty())
    {
        json = "{\"raw_hex\":" + SimRequest::Quote(SimRequest::Hex(m.raw));
    }
    else
    {
        json = "{\"command\":" + std::to_string(m.command) + ",\"user_id\":" + std::to_string(m.userId) +
               ",\"user_code\":" + std::to_string(m.userCode) + ",\"param\":" + std::to_string(m.param) +
               ",\"type\":" + std::to_string(m.type) + ",\"items\":[";
        for (size_t i = 0; i < m.items.size(); ++i)
            json += (i ? "," : "") + std::string("{\"hex\":") +
                    SimRequest::Quote(SimRequest::Hex(m.items[i])) + "}";
        json += "]";
        if (m.bodyLength >= 0) json += ",\"body_length\":" + std::to_string(m.bodyLength);
        if (m.itemCount >= 0) json += ",\"item_count\":" + std::to_string(m.itemCount);
        if (!m.fields.empty())
        {
            json += ",\"fields\":{";
            for (size_t i = 0; i < m.fields.size(); ++i)
                json += (i ? "," : "") + SimRequest::Quote(m.fields[i].first) + ":" +
                        SimRequest::Quote(m.fields[i].second);
            json += "}";
        }
    }
    if (m.truncate > 0) json += ",\"truncate\":" + std::to_string(m.truncate);
    return json + "}";
}

SimCounts ReadCounts(const SimJson& reply)
{
    SimCounts counts;
    counts.messages =
        static_cast<int>(reply[reply.Has("messages_total") ? "messages_total" : "messages"].AsInt());
    counts.connections = static_cast<int>(reply["connections"].AsInt());
    counts.open = static_cast<int>(reply["open"].AsInt());
    counts.disconnects = static_cast<int>(reply["disconnects"].AsInt());
    return counts;
}

bool SameNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
} // namespace

std::string SimText(const std::string& text)
{
    return text + std::string(1, '\0');
}

std::string SimHttpRequest::Header(const std::string& name) const
{
    for (const auto& header : headers)
        if (SameNoCase(header.first, name)) return header.second;
    return std::string();
}

int SimHttpRequest::HeaderCount(const std::string& name) const
{
    int count = 0;
    for (const auto& header : headers)
        if (SameNoCase(header.first, name)) ++count;
    return count;
}

SimulatorClient::SimulatorClient()
{
    Connect();
}

SimulatorClient::~SimulatorClient()
{
    if (m_socket != platform::kInvalidSocket) platform::SocketClose(m_socket);
    if (m_started) platform::SocketsCleanup();
}

bool SimulatorClient::Connect()
{
    uint16_t port = 0;
    if (const char* text = std::getenv("ORVSIM_CONTROL_PORT"); text != nullptr && *text != 0)
    {
        if (!ReadPortText(text, &port))
        {
            m_error = std::string("ORVSIM_CONTROL_PORT is not a port: ") + text;
            return false;
        }
    }
    else if (const char* path = std::getenv("ORVSIM_PORT_FILE"); path != nullptr && *path != 0)
    {
        // The simulator writes the file once it listens; give a starting one a moment.
        const uint32_t start = platform::TickCount();
        while (!ReadPortFile(path, &port))
        {
            if (platform::TickCount() - start >= kPortFileWaitMs)
            {
                m_error = std::string("no simulator port in ") + path;
                return false;
            }
            platform::SleepMs(50);
        }
    }
    else
    {
        m_error = "neither ORVSIM_PORT_FILE nor ORVSIM_CONTROL_PORT is set: start "
                  "tools/simulator/orvsim.py start --port-file F and set ORVSIM_PORT_FILE=F";
        return false;
    }
    if (!platform::SocketsStartup())
    {
        m_error = "socket start-up failed";
        return false;
    }
    m_started = true;
    m_socket = platform::SocketConnectLoopback(port);
    if (m_socket == platform::kInvalidSocket)
    {
        m_error = "cannot reach the simulator on port " + std::to_string(port) + " (error " +
                  std::to_string(platform::SocketLastError()) + ")";
        return false;
    }
    platform::SocketSetOption(m_socket, platform::SocketOption::ReceiveTimeoutMs, kReplyTimeoutMs);
    platform::SocketSetOption(m_socket, platform::SocketOption::SendTimeoutMs, 10000);
    SimJson reply;
    if (!Call(SimRequest("hello"), &reply) || reply["name"].AsString() != "orvsim")
    {
        if (m_error.empty()) m_error = "port " + std::to_string(port) + " is not the simulator";
        platform::SocketClose(m_socket);
        m_socket = platform::kInvalidSocket;
        return false;
    }
    return true;
}

bool SimulatorClient::SendLine(const std::string& line)
{
    size_t sent = 0;
    while (sent < line.size())
    {
        const int n =
            platform::SocketSend(m_socket, line.data() + sent, static_cast<int>(line.size() - sent));
        if (n <= 0)
        {
            m_error = "lost the simulator (send error " + std::to_string(platform::SocketLastError()) + ")";
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool SimulatorClient::ReadLine(std::string* line)
{
    for (;;)
    {
        const size_t end = m_pending.find('\n');
        if (end != std::string::npos)
        {
            line->assign(m_pending, 0, end);
            m_pending.erase(0, end + 1);
            return true;
        }
        if (m_pending.size() > kMaxReplyBytes)
        {
            m_error = "reply from the simulator too long";
            return false;
        }
        char buffer[65536];
        const int n = platform::SocketRecv(m_socket, buffer, sizeof buffer);
        if (n <= 0)
        {
            m_error = n == 0 ? "the simulator closed the control connection"
                             : "no reply from the simulator (error " +
                                   std::to_string(platform::SocketLastError()) + ")";
            return false;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

bool SimulatorClient::Call(const SimRequest& request, SimJson* reply)
{
    SimJson local;
    SimJson* out = reply != nullptr ? reply : &local;
    *out = SimJson();
    if (m_socket == platform::kInvalidSocket)
    {
        if (m_error.empty()) m_error = "not connected to the simulator";
        return false;
    }
    std::string line;
    if (!SendLine(request.Line()) || !ReadLine(&line)) return false;
    if (!SimJson::Parse(line, out))
    {
        m_error = "unreadable reply from the simulator: " + line.substr(0, 200);
        return false;
    }
    if (!(*out)["ok"].AsBool())
    {
        m_error = (*out)["error"].AsString();
        if (m_error.empty()) m_error = "the simulator refused the request";
        return false;
    }
    m_error.clear();
    return true;
}

bool SimulatorClient::Simple(const SimRequest& request)
{
    return Call(request, nullptr);
}

int SimulatorClient::OpenServer(uint16_t* port)
{
    SimJson reply;
    if (!Call(SimRequest("open_server"), &reply)) return -1;
    if (port != nullptr) *port = static_cast<uint16_t>(reply["port"].AsInt());
    return static_cast<int>(reply["id"].AsInt());
}

bool SimulatorClient::CloseServer(int id)
{
    return Simple(SimRequest("close_server").Number("id", id));
}

bool SimulatorClient::SetPingReply(int id, bool on)
{
    return Simple(SimRequest("set").Number("id", id).Flag("ping_reply", on));
}

bool SimulatorClient::SetPingReplyCommand(int id, uint32_t command)
{
    return Simple(SimRequest("set").Number("id", id).Unsigned("ping_reply_command", command));
}

bool SimulatorClient::SetTrickle(int id, int delayMs)
{
    SimRequest request("set");
    request.Number("id", id).Flag("trickle", delayMs >= 0);
    if (delayMs >= 0) request.Number("trickle_ms", delayMs);
    return Simple(request);
}

bool SimulatorClient::SetAcceptAction(int id, const char* action)
{
    return Simple(SimRequest("set").Number("id", id).Text("accept", action));
}

bool SimulatorClient::CloseAfter(int id, int bytes, bool reset)
{
    return Simple(SimRequest("close_after").Number("id", id).Number("bytes", bytes).Flag("reset", reset));
}

bool SimulatorClient::CloseConnection(int id, int connection)
{
    SimRequest request("close");
    request.Number("id", id);
    if (connection > 0) request.Number("conn", connection);
    return Simple(request);
}

bool SimulatorClient::ResetConnection(int id, int connection)
{
    SimRequest request("reset");
    request.Number("id", id);
    if (connection > 0) request.Number("conn", connection);
    return Simple(request);
}

bool SimulatorClient::StopListening(int id)
{
    return Simple(SimRequest("stop_listening").Number("id", id));
}

bool SimulatorClient::ResumeListening(int id)
{
    return Simple(SimRequest("resume_listening").Number("id", id));
}

bool SimulatorClient::SetReading(int id, bool on)
{
    return Simple(SimRequest("set").Number("id", id).Flag("read", on));
}

bool SimulatorClient::SetConnectsHang(int id, bool hang)
{
    return Simple(SimRequest("set").Number("id", id).Text("connects", hang ? "hang" : "complete"));
}

bool SimulatorClient::Send(int id, const SimMessage& message, const SimDelivery& delivery)
{
    return Send(id, std::vector<SimMessage>{message}, delivery);
}

bool SimulatorClient::Send(int id, const std::vector<SimMessage>& messages, const SimDelivery& delivery)
{
    std::string list = "[";
    for (size_t i = 0; i < messages.size(); ++i)
        list += (i ? "," : "") + MessageJson(messages[i]);
    SimRequest request("send");
    request.Number("id", id).Raw("messages", list + "]");
    if (delivery.connection > 0) request.Number("conn", delivery.connection);
    if (delivery.trickleMs >= 0) request.Flag("trickle", true).Number("trickle_ms", delivery.trickleMs);
    if (delivery.then != nullptr) request.Text("then", delivery.then);
    return Simple(request);
}

std::vector<SimReceived> SimulatorClient::Received(int id, int from, bool* ok)
{
    std::vector<SimReceived> messages;
    SimJson reply;
    const bool done = Call(SimRequest("received").Number("id", id).Number("from", from), &reply);
    if (ok != nullptr) *ok = done;
    for (const SimJson& m : reply["messages"].Elements())
    {
        SimReceived r;
        r.seq = static_cast<int>(m["seq"].AsInt());
        r.connection = static_cast<int>(m["conn"].AsInt());
        r.timeMs = m["t"].AsInt();
        r.type = static_cast<int32_t>(m["type"].AsInt());
        r.command = static_cast<uint32_t>(m["command"].AsUint());
        r.userId = m["user_id"].AsUint();
        r.userCode = static_cast<int32_t>(m["user_code"].AsInt());
        r.param = m["param"].AsUint();
        r.bodyLength = static_cast<int32_t>(m["body_length"].AsInt());
        r.itemCount = static_cast<int32_t>(m["item_count"].AsInt());
        for (const SimJson& item : m["items"].Elements())
            r.items.push_back(Bytes(item["hex"]));
        r.raw = Bytes(m["raw_hex"]);
        r.error = m["error"].AsString();
        r.replied = m["replied"].AsBool();
        messages.push_back(std::move(r));
    }
    return messages;
}

bool SimulatorClient::Counts(int id, SimCounts* counts)
{
    SimJson reply;
    if (!Call(SimRequest("status").Number("id", id), &reply)) return false;
    *counts = ReadCounts(reply);
    return true;
}

bool SimulatorClient::Wait(SimRequest request, uint32_t timeoutMs, SimCounts* counts)
{
    SimJson reply;
    const bool reached = Call(request.Number("timeout_ms", timeoutMs), &reply);
    if (counts != nullptr) *counts = ReadCounts(reply);
    return reached;
}

bool SimulatorClient::WaitMessages(int id, int count, uint32_t timeoutMs, SimCounts* counts)
{
    return Wait(SimRequest("wait").Number("id", id).Number("messages", count), timeoutMs, counts);
}

bool SimulatorClient::WaitCommand(int id, uint32_t command, int count, uint32_t timeoutMs, SimCounts* counts)
{
    return Wait(SimRequest("wait").Number("id", id).Number("messages", count).Unsigned("command", command),
                timeoutMs, counts);
}

bool SimulatorClient::WaitConnections(int id, int count, uint32_t timeoutMs, SimCounts* counts)
{
    return Wait(SimRequest("wait").Number("id", id).Number("connections", count), timeoutMs, counts);
}

bool SimulatorClient::WaitDisconnects(int id, int count, uint32_t timeoutMs, SimCounts* counts)
{
    return Wait(SimRequest("wait").Number("id", id).Number("disconnects", count), timeoutMs, counts);
}

int SimulatorClient::OpenInfo(int serverId, uint16_t* port)
{
    SimRequest request("open_info");
    if (serverId >= 0) request.Number("server", serverId);
    SimJson reply;
    if (!Call(request, &reply)) return -1;
    if (port != nullptr) *port = static_cast<uint16_t>(reply["port"].AsInt());
    return static_cast<int>(reply["id"].AsInt());
}

int SimulatorClient::OpenInfoTls(int serverId, uint16_t* port)
{
    SimRequest request("open_info");
    if (serverId >= 0) request.Number("server", serverId);
    request.Flag("tls", true);
    SimJson reply;
    if (!Call(request, &reply)) return -1;
    if (port != nullptr) *port = static_cast<uint16_t>(reply["port"].AsInt());
    return static_cast<int>(reply["id"].AsInt());
}

bool SimulatorClient::CloseInfo(int id)
{
    return Simple(SimRequest("close_info").Number("id", id));
}

bool SimulatorClient::SetInfoNumber(int id, const char* key, int64_t value)
{
    return Simple(SimRequest("set_info").Number("id", id).Number(key, value));
}

bool SimulatorClient::SetInfoText(int id, const char* key, const std::string& value)
{
    return Simple(SimRequest("set_info").Number("id", id).Text(key, value));
}

bool SimulatorClient::SetInfoFlag(int id, const char* key, bool value)
{
    return Simple(SimRequest("set_info").Number("id", id).Flag(key, value));
}

bool SimulatorClient::ResetInfo(int id)
{
    return Simple(SimRequest("set_info").Number("id", id).Flag("reset", true));
}

bool SimulatorClient::SetInfoHang(int id, bool on)
{
    return SetInfoFlag(id, "hang", on);
}

bool SimulatorClient::SetInfoDelay(int id, uint32_t ms)
{
    return SetInfoNumber(id, "delay_ms", ms);
}

bool SimulatorClient::SetInfoDrip(int id, uint32_t bytes, uint32_t everyMs)
{
    return Simple(
        SimRequest("set_info").Number("id", id).Number("drip_bytes", bytes).Number("drip_ms", everyMs));
}

bool SimulatorClient::SetInfoPadding(int id, uint32_t bytes)
{
    return SetInfoNumber(id, "pad_bytes", bytes);
}

std::vector<SimHttpRequest> SimulatorClient::InfoRequests(int id, int from, bool* ok)
{
    std::vector<SimHttpRequest> requests;
    SimJson reply;
    const bool done = Call(SimRequest("info_requests").Number("id", id).Number("from", from), &reply);
    if (ok != nullptr) *ok = done;
    for (const SimJson& q : reply["requests"].Elements())
    {
        SimHttpRequest r;
        r.seq = static_cast<int>(q["seq"].AsInt());
        r.timeMs = q["t"].AsInt();
        r.connection = static_cast<int>(q["conn"].AsInt());
        r.method = q["method"].AsString();
        r.target = q["target"].AsString();
        r.version = q["version"].AsString();
        for (const SimJson& header : q["headers"].Elements())
            if (header.Elements().size() == 2)
                r.headers.emplace_back(header.Elements()[0].AsString(), header.Elements()[1].AsString());
        r.body = Bytes(q["body_hex"]);
        r.status = static_cast<int>(q["status"].AsInt());
        r.outcome = q["outcome"].AsString();
        r.endedMs = q["ended"].AsInt();
        requests.push_back(std::move(r));
    }
    return requests;
}

bool SimulatorClient::WaitInfoRequests(int id, int count, uint32_t timeoutMs)
{
    return Simple(
        SimRequest("wait_info").Number("id", id).Number("requests", count).Number("timeout_ms", timeoutMs));
}
