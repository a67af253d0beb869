#pragma once
// Control client of the simulator (tools/simulator/orvsim.py), the peer of the transport and
// session tests: it opens notification servers and connection-information services on
// loopback, scripts what they send, injects faults and reports what they received.
//
// The simulator runs beside the tests; its control port is found through the environment:
// ORVSIM_CONTROL_PORT (the port), or ORVSIM_PORT_FILE (a file holding it; under Wine a
// Windows path such as Z:\work\main\build\win32\orvsim.port). Servers and services belong to
// this client's control connection and close with it. One thread at a time.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Socket.h"

// A reply of the simulator, as nlohmann-json reads it. The Sim... readers below take a member
// that is absent or of another kind as 0, false, empty or an empty array, never as an error.
using SimJson = nlohmann::json;
int64_t SimInt(const SimJson& object, const char* key);
uint64_t SimUint(const SimJson& object, const char* key); // negative numbers wrap
bool SimBool(const SimJson& object, const char* key);
std::string SimString(const SimJson& value);
std::string SimString(const SimJson& object, const char* key);
const SimJson& SimArray(const SimJson& object, const char* key);
bool SimHas(const SimJson& object, const char* key);

// One request: {"cmd": ..., members in the order they were added}, one line.
class SimRequest
{
public:
    explicit SimRequest(const char* cmd);
    SimRequest& Number(const char* key, int64_t value);
    SimRequest& Unsigned(const char* key, uint64_t value);
    SimRequest& Flag(const char* key, bool value);
    // Bytes from 0x80 travel as U+0080..U+00FF, which the simulator takes back as the same
    // bytes where it reads text literally (head field texts).
    SimRequest& Text(const char* key, const std::string& value);
    SimRequest& Value(const char* key, nlohmann::ordered_json value);
    std::string Line() const; // the object and its line break

    // Upper-case hexadecimal of bytes, as the simulator reads and writes them.
    static std::string Hex(const std::string& bytes);
    // The bytes of hexadecimal text; false when it is not an even number of hex digits.
    static bool Unhex(const std::string& hex, std::string* bytes);
    // Text as the simulator's JSON carries it (see Text).
    static std::string Latin1(const std::string& bytes);

private:
    nlohmann::ordered_json m_body;
};

// A message for the simulator to send. Items are bytes, sent verbatim: a text item is the
// text's bytes followed by its NUL, as the library sends texts (SimText builds one).
struct SimMessage
{
    uint32_t command = 0;
    uint64_t userId = 0;
    int32_t userCode = 0;
    uint64_t param = 0;
    int32_t type = 1;
    std::vector<std::string> items;
    // Overrides of the true head values (a bad head); unset when below 0.
    int64_t bodyLength = -1;
    int64_t itemCount = -1;
    // Literal texts that replace head fields' digits, such as {"command", "0013000a"}.
    std::vector<std::pair<std::string, std::string>> fields;
    // Bytes dropped from the end of the encoded message (a truncated body).
    int truncate = 0;
    // When not empty: these bytes verbatim instead of everything above.
    std::string raw;
};

// A text item: its bytes and the terminating NUL.
std::string SimText(const std::string& text);

// How a send is delivered.
struct SimDelivery
{
    int connection = 0;         // connection number; 0 = the latest open one
    int trickleMs = -1;         // >= 0: one byte per write, this many ms apart
    const char* then = nullptr; // "close" or "reset" after the write
};

// A message the simulator received, decoded by its own reader.
struct SimReceived
{
    int seq = 0;
    int connection = 0;
    int64_t timeMs = 0; // wall clock, ms since 1970 (compare with platform::WallClockMs)
    int32_t type = 0;
    uint32_t command = 0;
    uint64_t userId = 0;
    int32_t userCode = 0;
    uint64_t param = 0;
    int32_t bodyLength = 0;
    int32_t itemCount = 0;
    std::vector<std::string> items; // item bytes (a text item ends with its NUL)
    std::string raw;                // the message's bytes as they arrived
    std::string error;              // why the message was refused or cut; empty when whole
    bool replied = false;           // a ping the simulator answered
};

struct SimCounts
{
    int messages = 0;    // received (of the command waited for, in a wait with a command)
    int connections = 0; // accepted
    int open = 0;        // accepted and not closed
    int disconnects = 0; // closed, by either side
};

// A request the connection-information service received.
struct SimHttpRequest
{
    int seq = 0;
    int64_t timeMs = 0;
    int connection = 0; // TCP connection number at the service
    std::string method;
    std::string target; // path and query as sent
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers; // in order, names as sent
    std::string body;
    int status = 0; // the status the service answered with (0: closed without answer)
    // How the answer ended: empty while under way, "answered", "closed" (status 0),
    // "client-closed" (the client closed first) or "shut"; endedMs its wall-clock time.
    std::string outcome;
    int64_t endedMs = 0;

    // The value of the first header of that name (case-insensitive); empty when absent.
    std::string Header(const std::string& name) const;
    int HeaderCount(const std::string& name) const;
};

class SimulatorClient
{
public:
    SimulatorClient(); // finds the control port and connects; see Ready and Error
    ~SimulatorClient();
    SimulatorClient(const SimulatorClient&) = delete;
    SimulatorClient& operator=(const SimulatorClient&) = delete;

    bool Ready() const { return m_socket != platform::kInvalidSocket; }
    // What went wrong last (connection, transport or the simulator's own error text).
    const std::string& Error() const { return m_error; }

    // One request and its reply; false when the transport failed or the reply says not ok.
    bool Call(const SimRequest& request, SimJson* reply = nullptr);

    // Notification servers ------------------------------------------------------------------
    // A server on 127.0.0.1 at a fresh port: its id, or -1.
    int OpenServer(uint16_t* port);
    bool CloseServer(int id);
    bool SetPingReply(int id, bool on); // off: the server stays silent
    bool SetPingReplyCommand(int id, uint32_t command);
    bool SetTrickle(int id, int delayMs);             // every later write byte by byte; < 0: off
    bool SetAcceptAction(int id, const char* action); // "keep", "close" or "reset" at accept
    // The next writes deliver only that many more bytes, then the connection closes.
    bool CloseAfter(int id, int bytes, bool reset = false);
    bool CloseConnection(int id, int connection = 0); // FIN
    bool ResetConnection(int id, int connection = 0); // RST
    bool StopListening(int id);
    bool ResumeListening(int id);
    // Off: what clients send stays unread in the socket buffers, so their sends block once
    // those are full; on again: it is read and recorded.
    bool SetReading(int id, bool on);
    // On: the listener's accept queue is kept full, so a client's connect waits for its own
    // time-out (the kernel drops its SYNs); off: connects complete again.
    bool SetConnectsHang(int id, bool hang);
    // Sends the messages in one write (or byte by byte); false when no client is connected.
    bool Send(int id, const SimMessage& message, const SimDelivery& delivery = {});
    bool Send(int id, const std::vector<SimMessage>& messages, const SimDelivery& delivery = {});

    // Messages received with seq >= from, in order; *ok (when given) tells a failed query.
    std::vector<SimReceived> Received(int id, int from = 0, bool* ok = nullptr);
    bool Counts(int id, SimCounts* counts);
    // Wait until the counts are reached; false on the time-out (counts then hold the last).
    bool WaitMessages(int id, int count, uint32_t timeoutMs, SimCounts* counts = nullptr);
    bool WaitCommand(int id, uint32_t command, int count, uint32_t timeoutMs, SimCounts* counts = nullptr);
    bool WaitConnections(int id, int count, uint32_t timeoutMs, SimCounts* counts = nullptr);
    bool WaitDisconnects(int id, int count, uint32_t timeoutMs, SimCounts* counts = nullptr);

    // Connection-information services ---------------------------------------------------------
    // A service whose reply names the server serverId (-1: none; set "port"): its id, or -1.
    int OpenInfo(int serverId, uint16_t* port);
    // A self-signed TLS service that no client trusts (needs openssl on the host).
    int OpenInfoTls(int serverId, uint16_t* port);
    bool CloseInfo(int id);
    // Reply settings (see orvsim.py --help): numbers "status", "code", "port", "fail_504";
    // texts "top", "declaration", "ip", "port_text", "msg", "body_hex"; flags "omit_ip",
    // "omit_port", "empty", "hang"; fault numbers "delay_ms", "drip_ms", "drip_bytes", "pad_bytes".
    bool SetInfoNumber(int id, const char* key, int64_t value);
    bool SetInfoText(int id, const char* key, const std::string& value);
    bool SetInfoFlag(int id, const char* key, bool value);
    bool ResetInfo(int id); // back to the plain code-200 reply
    // Faults of time and size; each request is still recorded when it arrives.
    bool SetInfoHang(int id, bool on);                          // never answer
    bool SetInfoDelay(int id, uint32_t ms);                     // answer after ms
    bool SetInfoDrip(int id, uint32_t bytes, uint32_t everyMs); // the answer a few bytes at a time
    bool SetInfoPadding(int id, uint32_t bytes);                // blanks after the document
    std::vector<SimHttpRequest> InfoRequests(int id, int from = 0, bool* ok = nullptr);
    bool WaitInfoRequests(int id, int count, uint32_t timeoutMs);

private:
    bool Connect();
    bool SendLine(const std::string& line);
    bool ReadLine(std::string* line);
    bool Simple(const SimRequest& request);
    bool Wait(SimRequest request, uint32_t timeoutMs, SimCounts* counts);

    platform::SocketHandle m_socket = platform::kInvalidSocket;
    bool m_started = false; // socket start-up done, to be balanced
    std::string m_pending;  // bytes read past the last line
    std::string m_error;
};
