#pragma once
// Every thread_local of the Linux backend is declared ORV_STATIC_TLS. In the sanitizer trees
// (AddressSanitizer and ThreadSanitizer) it lives in the static TLS block that glibc sets up with
// each thread, also in a module that a host loads with dlopen; in every other build it is
// ordinary (dynamic) TLS.
//
// Without it, the thread-locals of a dlopen'ed module are dynamic TLS: the first access of each
// thread calls __tls_get_addr, which mallocs that thread's block of the module. GCC 12's
// sanitizer runtimes (the code is common to all of them) record the bounds of such a block, and
// guess them: a block that begins 16 bytes past a page boundary they take for the layout of
// glibc 2.19, whose header of start and size sits in the 16 bytes before it. Under a sanitizer
// those bytes are the allocator's own chunk header, so the recorded range is made up. Which
// blocks begin there depends on their size, on the order of allocations and on the C library's
// own allocations before them, so a new minor release of glibc moves the fault from run to run
// or from machine to machine:
//  - AddressSanitizer's leak check at exit scans the dynamic TLS of every thread still running
//    and dies on the made-up range ("Tracer caught signal 11"); at 36 bytes of thread-locals a
//    session thread's block began a page in every run;
//  - ThreadSanitizer maps shadow memory for a thread's recorded TLS ranges when the thread
//    starts, and under glibc 2.36-9+deb12u15 a made-up range of hundreds of terabytes ended
//    the test of many start and stop rounds in every run ("ThreadSanitizer failed to
//    allocate").
// The fault is the runtime's guess, not our use of the block. A TLS alignment of 32 would keep
// the blocks off those addresses, but the runtime would then record them as empty and never
// scan them; static TLS has no block to guess at, and both runtimes see it, exactly, as part of
// each thread's static TLS. So the cause is taken away for every C library release at once.
//
// The price is why only the sanitizer trees do it: a module loaded with dlopen takes its
// static TLS from the small surplus glibc keeps for that (glibc.rtld.optional_static_tls, 512
// bytes by default), and once the surplus is used up, by other modules of the host or by copies
// of this one loaded from other paths, the load fails ("cannot allocate memory in static TLS
// block"). A module in a customer's process must not depend on that, and the runtime's
// misreading exists only under the sanitizers. tests/DLL/OrvSock/exporttable checks each tree's
// modules for the model it should have.
#if defined(ORV_SANITIZER_STATIC_TLS)
#define ORV_STATIC_TLS [[gnu::tls_model("initial-exec")]]
#else
#define ORV_STATIC_TLS
#endif
