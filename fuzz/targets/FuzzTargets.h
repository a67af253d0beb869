#pragma once
// The fuzz targets: each takes one input of any bytes and returns 0. The libFuzzer programs
// and the corpus replay test call the same functions, so an input that once failed is checked
// the same way in every test run.
//
// A target that finds an invariant broken calls FuzzCheckFailed (through FUZZ_CHECK): by
// default it prints the check and aborts, which libFuzzer reports as a crash with its input;
// the replay test installs a handler that records a test failure instead.

#include <cstddef>
#include <cstdint>

int FuzzHead(const uint8_t* data, size_t size);
int FuzzBody(const uint8_t* data, size_t size);
int FuzzReader(const uint8_t* data, size_t size);
int FuzzXml(const uint8_t* data, size_t size);
int FuzzConnInfo(const uint8_t* data, size_t size);
int FuzzUrl(const uint8_t* data, size_t size);
int FuzzTime(const uint8_t* data, size_t size);
int FuzzLimitFile(const uint8_t* data, size_t size);
int FuzzStrings(const uint8_t* data, size_t size);
int FuzzEnvStore(const uint8_t* data, size_t size);
int FuzzHttpReply(const uint8_t* data, size_t size);
int FuzzOnReceive(const uint8_t* data, size_t size);
int FuzzCache(const uint8_t* data, size_t size);
int FuzzHttpParse(const uint8_t* data, size_t size);

struct FuzzTarget
{
    const char* name; // also the corpus folder's name under fuzz/corpus
    int (*run)(const uint8_t*, size_t);
};
// Every target, in a fixed order; kFuzzTargetCount entries.
extern const FuzzTarget kFuzzTargets[];
extern const int kFuzzTargetCount;

// Sets up what every target needs once per process: an open log whose lines are formatted and
// dropped (so every log call's format and arguments are exercised) and a fixed time zone.
void FuzzInit();

using FuzzFailureHandler = void (*)(const char* file, int line, const char* check);
// Null restores the default (print and abort).
void FuzzSetFailureHandler(FuzzFailureHandler handler);
void FuzzCheckFailed(const char* file, int line, const char* check);

#define FUZZ_CHECK(condition)                                                                                \
    do                                                                                                       \
    {                                                                                                        \
        if (!(condition)) FuzzCheckFailed(__FILE__, __LINE__, #condition);                                   \
    } while (0)
