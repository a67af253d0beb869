#include "SimulatorClient.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "TestTimes.h"
#include "platform/Clock.h"

namespace
{
constexpr uint32_t kPortFileWaitMs = kDueWaitMs;
// Above the simulator's longest wait (120 s), so a reply is never taken for a lost one.
constexpr int kReplyTimeoutMs = 150000;
// 256 MiB. Keeps m_pending from growing without end when no line end arrives.
constexpr size_t kMaxReplyBytes = 256u * 1024u * 1024u;

// Accepts 1 to 65535, followed by nothing but white space: "4711\n" passes, while "", "0", "70000"
// and "4711x" fail. *port is written only on success.
bool ReadPortText(const std::string& text, uint16_t* port)
{
    char* end = nullptr;
    // A number too large for long comes back as the largest long, so the range check below rejects
    // it as well.
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || value <= 0 || value > 65535) return false;
    // The cast matters because isspace is undefined for negative char values.
    while (*end != 0 && std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    if (*end != 0) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

// A file that is absent or still empty gives false, which Connect takes as a reason to try again.
// At most 31 bytes are read, ample for a port and a line end.
bool ReadPortFile(const char* path, uint16_t* port)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char text[32] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    return ReadPortText(std::string(text, n), port);
}

// Decodes a hex member; a missing member, an odd length or a bad digit gives an empty string, so
// callers can't tell these from empty data.
std::string Bytes(const SimJson& object, const char* key)
{
    std::string bytes;
    SimRequest::Unhex(SimString(object, key), &bytes);
    return bytes;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The pointer leads into object and is valid only while object lives unchanged. Anything that
// isn't a JSON object gives null, so callers need no check of their own.
const SimJson* Member(const SimJson& object, const char* key)
{
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A message with raw bytes is sent as those bytes alone: its command, items and other parts are
// then ignored, and only truncate still applies.
nlohmann::ordered_json MessageJson(const SimMessage& m)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (!m.raw.empty())
    {
        json["raw_hex"] = SimRequest::Hex(m.raw);
    }
    else
    {
        json["command"] = m.command;
        json["user_id"] = m.userId;
        json["user_code"] = m.userCode;
        json["param"] = m.param;
        json["type"] = m.type;
        json["items"] = nlohmann::ordered_json::array();
        // Items travel as hex, because they may hold bytes that JSON text can't carry.
        for (const std::string& item : m.items)
            json["items"].push_back({{"hex", SimRequest::Hex(item)}});
        // A negative length or count means not given and is left out; 0 is a real value and is
        // sent.
        if (m.bodyLength >= 0) json["body_length"] = m.bodyLength;
        if (m.itemCount >= 0) json["item_count"] = m.itemCount;
        if (!m.fields.empty())
        {
            json["fields"] = nlohmann::ordered_json::object();
            for (const auto& [name, text] : m.fields)
                json["fields"][SimRequest::Latin1(name)] = SimRequest::Latin1(text);
        }
    }
    if (m.truncate > 0) json["truncate"] = m.truncate;
    return json;
}

SimCounts ReadCounts(const SimJson& reply)
{
    SimCounts counts;
    // When the reply has messages_total, that member is used, even if messages is there too.
    counts.messages =
        static_cast<int>(SimInt(reply, SimHas(reply, "messages_total") ? "messages_total" : "messages"));
    counts.connections = static_cast<int>(SimInt(reply, "connections"));
    counts.open = static_cast<int>(SimInt(reply, "open"));
    counts.disconnects = static_cast<int>(SimInt(reply, "disconnects"));
    return counts;
}

// HTTP header names ignore case, so "Content-Type" has to match "content-type".
bool SameNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
} // namespace

// Gives 0 for a missing member and for anything but an integer, such as 1.5 or "1", so 0 alone
// doesn't prove that the member was there.
int64_t SimInt(const SimJson& object, const char* key)
{
    const SimJson* m = Member(object, key);
    if (m == nullptr || !m->is_number_integer()) return 0;
    // The parser stores non-negative numbers as unsigned. One above the int64_t range wraps:
    // 18446744073709551615 comes back as -1.
    return m->is_number_unsigned() ? static_cast<int64_t>(m->get<uint64_t>()) : m->get<int64_t>();
}

uint64_t SimUint(const SimJson& object, const char* key)
{
    const SimJson* m = Member(object, key);
    if (m == nullptr || !m->is_number_integer()) return 0;
    // A negative number keeps its bit pattern: -1 becomes 18446744073709551615.
    return m->is_number_unsigned() ? m->get<uint64_t>() : static_cast<uint64_t>(m->get<int64_t>());
}

bool SimBool(const SimJson& object, const char* key)
{
    const SimJson* m = Member(object, key);
    return m != nullptr && m->is_boolean() && m->get<bool>();
}

std::string SimString(const SimJson& value)
{
    // The type is tested first because get throws on a value of another type.
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::string SimString(const SimJson& object, const char* key)
{
    const SimJson* m = Member(object, key);
    return m != nullptr ? SimString(*m) : std::string();
}

const SimJson& SimArray(const SimJson& object, const char* key)
{
    // Static, so the reference returned for a missing array outlives the call. A reference to a
    // found array leads into object, which must outlive its use.
    static const SimJson empty = SimJson::array();
    const SimJson* m = Member(object, key);
    return m != nullptr && m->is_array() ? *m : empty;
}

bool SimHas(const SimJson& object, const char* key)
{
    // True for a member that is present with the value null.
    return Member(object, key) != nullptr;
}

SimRequest::SimRequest(const char* cmd)
{
    // The ordered JSON type keeps insertion order, so cmd comes first in the line.
    m_body["cmd"] = cmd;
}

SimRequest& SimRequest::Number(const char* key, int64_t value)
{
    // Setting a key again replaces its value. The setters return the request itself so that calls
    // can be chained.
    m_body[key] = value;
    return *this;
}

SimRequest& SimRequest::Unsigned(const char* key, uint64_t value)
{
    // Kept apart from Number so that values above the int64_t range go out as positive numbers.
    m_body[key] = value;
    return *this;
}

SimRequest& SimRequest::Flag(const char* key, bool value)
{
    m_body[key] = value;
    return *this;
}

SimRequest& SimRequest::Text(const char* key, const std::string& value)
{
    // Bytes are taken as Latin-1, so text that is already UTF-8 would be encoded a second time.
    m_body[key] = Latin1(value);
    return *this;
}

SimRequest& SimRequest::Value(const char* key, nlohmann::ordered_json value)
{
    m_body[key] = std::move(value);
    return *this;
}

// An indent of -1 keeps the dump on one line, and JSON escapes line ends inside texts, so the
// final "\n" is the only one and marks the end of the request.
std::string SimRequest::Line() const
{
    // Every text went through Latin1, so the dump meets only valid UTF-8.
    return m_body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string SimRequest::Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes)
    {
        // char may be signed; without the cast a byte such as 0xFF would give a negative index
        // below.
        const unsigned char b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Takes both letter cases: "4a" gives 4 * 16 + 10 = 74, the letter J. An odd length or a bad digit
// gives false and leaves *bytes empty, while an empty text succeeds. The output is cleared first,
// so it must not be the same string as the input.
bool SimRequest::Unhex(const std::string& hex, std::string* bytes)
{
    bytes->clear();
    if (hex.size() % 2 != 0) return false;
    for (size_t i = 0; i < hex.size(); i += 2)
    {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0)
        {
            bytes->clear();
            return false;
        }
        bytes->push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

// Turns each byte into the code point of the same number, written as UTF-8. Bytes below 0x80 stay
// single; 0xE9 becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string SimRequest::Latin1(const std::string& bytes)
{
    std::string out;
    for (const char c : bytes)
    {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x80)
        {
            out += c;
        }
        else
        {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

std::string SimText(const std::string& text)
{
    // Adds one zero byte, so "abc" becomes 4 bytes. The counted constructor is needed because a
    // plain "\0" literal would be taken as an empty text.
    return text + std::string(1, '\0');
}

// Returns the first match. An absent header and one with an empty value both give an empty string;
// HeaderCount tells them apart.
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
    // The result is dropped here; a failure shows in the invalid socket and in m_error.
    Connect();
}

SimulatorClient::~SimulatorClient()
{
    if (m_socket != platform::kInvalidSocket) platform::SocketClose(m_socket);
    // m_started is tested apart from the socket, because start-up may have succeeded where the
    // connection then failed.
    if (m_started) platform::SocketsCleanup();
}

bool SimulatorClient::Connect()
{
    uint16_t port = 0;
    // The port variable wins over the port file. If it is set but malformed, Connect fails instead
    // of trying the file; an empty variable counts as unset.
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
        // Looks every 50 ms for up to 5 seconds; a file without a valid port yet is treated like a
        // missing one.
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
    // Set before connecting, so the failures below still lead to the clean-up in the destructor.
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
    // The greeting makes sure that the port belongs to the simulator and not to some other
    // listener. A successful Call clears m_error, so an empty one here means that the answer was
    // fine but the name was different.
    if (!Call(SimRequest("hello"), &reply) || SimString(reply, "name") != "orvsim")
    {
        if (m_error.empty()) m_error = "port " + std::to_string(port) + " is not the simulator";
        // Closed and marked invalid, so later calls fail at once and keep this reason.
        platform::SocketClose(m_socket);
        m_socket = platform::kInvalidSocket;
        return false;
    }
    return true;
}

// One send may take only part of the line, so the loop goes on from the first unsent byte.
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

// Received bytes gather in m_pending until a line end shows up. What follows it stays there for
// the next call, so a read that brings more than one line loses nothing.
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
        // Tested after the search, so a complete line is accepted whatever its length; only
        // unfinished ones are given up.
        if (m_pending.size() > kMaxReplyBytes)
        {
            m_error = "reply from the simulator too long";
            return false;
        }
        char buffer[65536];
        const int n = platform::SocketRecv(m_socket, buffer, sizeof buffer);
        if (n <= 0)
        {
            // 0 means that the other side closed in an orderly way; a negative result is an error,
            // which includes the receive timeout.
            m_error = n == 0 ? "the simulator closed the control connection"
                             : "no reply from the simulator (error " +
                                   std::to_string(platform::SocketLastError()) + ")";
            return false;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

// The one exchange that the other methods go through. The reply is reset first, so old content
// can't be mistaken for an answer. After a lost connection or an unreadable line it stays null,
// but after a refusal it keeps the simulator's object, which Wait relies on for its counts.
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
    *out = SimJson::parse(line, nullptr, false);
    // With exceptions switched off, the parser reports bad text as a discarded value. Valid JSON
    // that isn't an object is turned down too.
    if (out->is_discarded() || !out->is_object())
    {
        *out = SimJson();
        m_error = "unreadable reply from the simulator: " + line.substr(0, 200);
        return false;
    }
    // A missing "ok", or one that isn't a boolean, counts as a refusal.
    if (!SimBool((*out), "ok"))
    {
        m_error = SimString((*out), "error");
        if (m_error.empty()) m_error = "the simulator refused the request";
        return false;
    }
    // Cleared only on success, so m_error describes the latest call.
    m_error.clear();
    return true;
}

// For commands where only acceptance matters; the reply's content is dropped.
bool SimulatorClient::Simple(const SimRequest& request)
{
    return Call(request, nullptr);
}

// Returns the server's id, which the other calls take, or -1 on failure with *port unchanged.
int SimulatorClient::OpenServer(uint16_t* port)
{
    SimJson reply;
    if (!Call(SimRequest("open_server"), &reply)) return -1;
    if (port != nullptr) *port = static_cast<uint16_t>(SimInt(reply, "port"));
    return static_cast<int>(SimInt(reply, "id"));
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

// A negative delay switches trickling off and sends no trickle_ms; 0 switches it on with a delay
// of 0.
bool SimulatorClient::SetTrickle(int id, int delayMs)
{
    SimRequest request("set");
    request.Number("id", id).Flag("trickle", delayMs >= 0);
    if (delayMs >= 0) request.Number("trickle_ms", delayMs);
    return Simple(request);
}

// The action goes out as given; an unknown one is left to the simulator to judge.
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
    // Ids of 0 or below aren't sent, which leaves it to the simulator which connection is meant.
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
    // Goes through the list form, so one message and several produce the same kind of request.
    return Send(id, std::vector<SimMessage>{message}, delivery);
}

// All messages go in one request, in the order of the vector.
bool SimulatorClient::Send(int id, const std::vector<SimMessage>& messages, const SimDelivery& delivery)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const SimMessage& message : messages)
        list.push_back(MessageJson(message));
    SimRequest request("send");
    request.Number("id", id).Value("messages", std::move(list));
    // Each delivery option is sent only when set. For trickleMs that includes 0, since only
    // negative values mean unset.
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
    // An empty list can mean that nothing arrived or that the call failed; ok is what tells these
    // apart.
    if (ok != nullptr) *ok = done;
    // After a failed exchange the reply is null, SimArray gives its empty array and the loop does
    // nothing.
    for (const SimJson& m : SimArray(reply, "messages"))
    {
        SimReceived r;
        r.seq = static_cast<int>(SimInt(m, "seq"));
        r.connection = static_cast<int>(SimInt(m, "conn"));
        r.timeMs = SimInt(m, "t");
        r.type = static_cast<int32_t>(SimInt(m, "type"));
        r.command = static_cast<uint32_t>(SimUint(m, "command"));
        // Read as unsigned so that ids above the int64_t range survive.
        r.userId = SimUint(m, "user_id");
        r.userCode = static_cast<int32_t>(SimInt(m, "user_code"));
        r.param = SimUint(m, "param");
        r.bodyLength = static_cast<int32_t>(SimInt(m, "body_length"));
        r.itemCount = static_cast<int32_t>(SimInt(m, "item_count"));
        for (const SimJson& item : SimArray(m, "items"))
            r.items.push_back(Bytes(item, "hex"));
        r.raw = Bytes(m, "raw_hex");
        r.error = SimString(m, "error");
        r.replied = SimBool(m, "replied");
        messages.push_back(std::move(r));
    }
    return messages;
}

// *counts is written only on success, unlike in Wait.
bool SimulatorClient::Counts(int id, SimCounts* counts)
{
    SimJson reply;
    if (!Call(SimRequest("status").Number("id", id), &reply)) return false;
    *counts = ReadCounts(reply);
    return true;
}

// The simulator does the waiting and answers when the goal is reached or the time is up. A
// timeoutMs near or above kReplyTimeoutMs would let the socket give up first. The request is taken
// by value because the timeout is added to it.
bool SimulatorClient::Wait(SimRequest request, uint32_t timeoutMs, SimCounts* counts)
{
    SimJson reply;
    const bool reached = Call(request.Number("timeout_ms", timeoutMs), &reply);
    // Filled in even when the goal wasn't reached, so a test can report how far things got; after
    // a lost connection the counts are all 0.
    if (counts != nullptr) *counts = ReadCounts(reply);
    return reached;
}

bool SimulatorClient::WaitMessages(int id, int count, uint32_t timeoutMs, SimCounts* counts)
{
    return Wait(SimRequest("wait").Number("id", id).Number("messages", count), timeoutMs, counts);
}

bool SimulatorClient::WaitCommand(int id, uint32_t command, int count, uint32_t timeoutMs, SimCounts* counts)
{
    // The same wait as WaitMessages, with the command sent along to narrow it down.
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
    // 0 is a valid server id here; only a negative one leaves the member out.
    if (serverId >= 0) request.Number("server", serverId);
    SimJson reply;
    if (!Call(request, &reply)) return -1;
    if (port != nullptr) *port = static_cast<uint16_t>(SimInt(reply, "port"));
    return static_cast<int>(SimInt(reply, "id"));
}

// Sends the same command as OpenInfo with the tls flag added, and has the same results: the id, or
// -1 with *port unchanged.
int SimulatorClient::OpenInfoTls(int serverId, uint16_t* port)
{
    SimRequest request("open_info");
    if (serverId >= 0) request.Number("server", serverId);
    request.Flag("tls", true);
    SimJson reply;
    if (!Call(request, &reply)) return -1;
    if (port != nullptr) *port = static_cast<uint16_t>(SimInt(reply, "port"));
    return static_cast<int>(SimInt(reply, "id"));
}

bool SimulatorClient::CloseInfo(int id)
{
    return Simple(SimRequest("close_info").Number("id", id));
}

// The key is the member name in the set_info command and isn't checked here. The setters for hang,
// delay and padding are fixed keys on top of these general ones.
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
    // Both numbers go in one request, so no state with only one of them changed lies between.
    return Simple(
        SimRequest("set_info").Number("id", id).Number("drip_bytes", bytes).Number("drip_ms", everyMs));
}

bool SimulatorClient::SetInfoPadding(int id, uint32_t bytes)
{
    return SetInfoNumber(id, "pad_bytes", bytes);
}

// Works like Received: ok separates an empty list from a failed call.
std::vector<SimHttpRequest> SimulatorClient::InfoRequests(int id, int from, bool* ok)
{
    std::vector<SimHttpRequest> requests;
    SimJson reply;
    const bool done = Call(SimRequest("info_requests").Number("id", id).Number("from", from), &reply);
    if (ok != nullptr) *ok = done;
    for (const SimJson& q : SimArray(reply, "requests"))
    {
        SimHttpRequest r;
        r.seq = static_cast<int>(SimInt(q, "seq"));
        r.timeMs = SimInt(q, "t");
        r.connection = static_cast<int>(SimInt(q, "conn"));
        r.method = SimString(q, "method");
        r.target = SimString(q, "target");
        r.version = SimString(q, "version");
        // Headers arrive as pairs of name and value. They are kept in order with duplicates, which
        // HeaderCount needs; an entry of another shape is skipped.
        for (const SimJson& header : SimArray(q, "headers"))
            if (header.is_array() && header.size() == 2)
                r.headers.emplace_back(SimString(header[0]), SimString(header[1]));
        // The body comes as hex so that binary content arrives unchanged.
        r.body = Bytes(q, "body_hex");
        r.status = static_cast<int>(SimInt(q, "status"));
        r.outcome = SimString(q, "outcome");
        r.endedMs = SimInt(q, "ended");
        requests.push_back(std::move(r));
    }
    return requests;
}

// False can mean that the count wasn't reached in time or that the exchange failed; m_error holds
// the reason.
bool SimulatorClient::WaitInfoRequests(int id, int count, uint32_t timeoutMs)
{
    return Simple(
        SimRequest("wait_info").Number("id", id).Number("requests", count).Number("timeout_ms", timeoutMs));
}
