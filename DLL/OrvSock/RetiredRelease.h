#pragma once
// Frees the messages a session kept until its end. A few are freed at once; a large number
// (millions take far longer than a stop may) is freed on a thread of its own, which holds the
// module for as long as it runs: it never runs code of an unloaded module.

#include "MsgInbox.h"

// From this many messages on, the freeing goes to a thread of its own.
inline constexpr int64_t kReleaseApartFrom = 50000;

// Frees retired's messages, on a thread of its own when apart is true and there are many; at
// once otherwise, and when no thread can be started.
void ReleaseRetired(CMsgInbox::Retired retired, bool apart);
