#pragma once
// Every thread_local of the Linux backend is declared ORV_STATIC_TLS. In the sanitizer build it
// lives in the static TLS block that glibc sets up with each thread, also in a module that a
// host loads with dlopen; in every other build it is ordinary (dynamic) TLS.
//
// Without it, the thread-locals of a dlopen'ed module are dynamic TLS: the first access of each
// thread calls __tls_get_addr, which mallocs that thread's block of the module. GCC 12's
// sanitizer runtime records the bounds of such a block, and guesses them: a block that begins
// 16 bytes past a page boundary it takes for the layout of glibc 2.19, whose header of start
// and size sits in the 16 bytes before it. Under AddressSanitizer those bytes are the malloc
// chunk's own header, so the recorded range is made up, and the leak check at exit, which scans
// the dynamic TLS of every thread still running, dies on it ("Tracer caught signal 11"). Which
// blocks begin there depends on their size and on the order of allocations: at 36 bytes, the
// size of the module's thread-locals once the message queue slot holds a shared_ptr, a block
// falls into AddressSanitizer's 64-byte class, where a session thread's block began a page in
// every run, so every child process that ended while a session thread still ran failed; at
// 28 bytes (the 48-byte class, a chunk in 256 on a page boundary) it only had not happened yet.
// The fault is the runtime's guess, not our use of the block. A TLS alignment of 32 would keep
// the blocks off those addresses, but the runtime would then record them as empty and never
// scan them; static TLS has no block to guess at, and the leak check scans it, exactly, as part
// of each thread's static TLS.
//
// The price is why only the sanitizer build does it: a module loaded with dlopen takes its
// static TLS from the small surplus glibc keeps for that (glibc.rtld.optional_static_tls, 512
// bytes by default), and once the surplus is used up, by other modules of the host or by copies
// of this one loaded from other paths, the load fails ("cannot allocate memory in static TLS
// block"). A module in a customer's process must not depend on that, and the runtime's
// misreading exists only under the sanitizer. tests/DLL/OrvSock/exporttable checks each tree's
// modules for the model it should have.
#if defined(ORV_SANITIZER_STATIC_TLS)
#define ORV_STATIC_TLS [[gnu::tls_model("initial-exec")]]
#else
#define ORV_STATIC_TLS
#endif
