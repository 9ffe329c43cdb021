/*
 * Counts heap allocations, frees, lock acquisitions and blocking calls that a thread makes while a
 * RealtimeScope is open. It does this by replacing the C allocators, the global operator
 * new/delete family and several pthread, semaphore, sleep and I/O entry points with wrappers. Each
 * wrapper calls record, which counts only when the thread-local scope flag is set, and then
 * forwards to glibc's __libc_* allocator or to the next definition found through dlsym(RTLD_NEXT).
 * The counters and the first violation are shared by the whole process, so realtimeViolations
 * reports totals from every thread that had a scope open. resetRealtimeViolations clears them
 * between tests.
 */
#include "rt/RealtimeGuard.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

// glibc's own entry points, used so the hooks never recurse into themselves.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);
void* __libc_memalign (size_t, size_t);
}

namespace
{
// Kind values index counts, so their order must match the four counters read in
// realtimeViolations.
enum Kind { allocation, release, lock, blocking };

// Per-thread flag, so calls on threads without an open scope are never counted.
thread_local bool insideRealtimeScope = false;

std::atomic<int64_t> counts[4] {};
std::atomic<void*> firstCaller { nullptr };
// firstName doubles as the claim flag: the recorder that swaps it from null is the only one that
// stores firstCaller, in a separate step.
std::atomic<const char*> firstName { nullptr };

// Must not allocate: it runs inside malloc. The caller is symbolised later, outside the scope.
inline bool record (Kind kind, const char* name, void* caller) noexcept
{
    // Outside a scope the call is ignored; no caller in this file uses the returned value.
    if (! insideRealtimeScope)
        return false;

    counts[kind].fetch_add (1, std::memory_order_relaxed);
    const char* expected = nullptr;
    // The exchange succeeds only for the first violation since the last reset, e.g. a malloc
    // followed by a lock keeps "malloc"; later violations only add to their counters.
    if (firstName.compare_exchange_strong (expected, name))
        firstCaller.store (caller);
    return true;
}


// Real entry points, resolved before a RealtimeScope opens (dlsym may allocate).
void* real_pthread_mutex_lock = nullptr;
void* real_pthread_mutex_trylock = nullptr;
void* real_pthread_rwlock_rdlock = nullptr;
void* real_pthread_rwlock_wrlock = nullptr;
void* real_pthread_cond_wait = nullptr;
void* real_pthread_cond_timedwait = nullptr;
void* real_sem_wait = nullptr;
void* real_nanosleep = nullptr;
void* real_usleep = nullptr;
void* real_sched_yield = nullptr;
void* real_write = nullptr;
void* real_read = nullptr;

// Looks the symbol up only while slot is still null and reuses the cached pointer afterwards; the
// cast gives each wrapper a typed function pointer.
template <typename Fn>
Fn resolve (void*& slot, const char* name) noexcept
{
    if (slot == nullptr)
        slot = dlsym (RTLD_NEXT, name);
    return reinterpret_cast<Fn> (slot);
}

// Runs in RealtimeScope's constructor before the flag is set, so any allocation dlsym makes here
// is not counted, and the wrappers later find their slots already filled.
void resolveAll() noexcept
{
    resolve<void*> (real_pthread_mutex_lock, "pthread_mutex_lock");
    resolve<void*> (real_pthread_mutex_trylock, "pthread_mutex_trylock");
    resolve<void*> (real_pthread_rwlock_rdlock, "pthread_rwlock_rdlock");
    resolve<void*> (real_pthread_rwlock_wrlock, "pthread_rwlock_wrlock");
    resolve<void*> (real_pthread_cond_wait, "pthread_cond_wait");
    resolve<void*> (real_pthread_cond_timedwait, "pthread_cond_timedwait");
    resolve<void*> (real_sem_wait, "sem_wait");
    resolve<void*> (real_nanosleep, "nanosleep");
    resolve<void*> (real_usleep, "usleep");
    resolve<void*> (real_sched_yield, "sched_yield");
    resolve<void*> (real_write, "write");
    resolve<void*> (real_read, "read");
}

// The return address of the wrapper lies inside whatever function called malloc, lock or sleep,
// and dladdr later turns it into a name.
#define KELVRA_CALLER __builtin_return_address (0)
}

namespace kelvra::test
{
RealtimeScope::RealtimeScope()
{
    resolveAll();
    insideRealtimeScope = true;
}
// Clearing the flag keeps the counts; they persist until resetRealtimeViolations.
RealtimeScope::~RealtimeScope() { insideRealtimeScope = false; }

RealtimeViolations realtimeViolations()
{
    RealtimeViolations v;
    v.allocations = counts[allocation].load();
    v.releases = counts[release].load();
    v.locks = counts[lock].load();
    v.blockingCalls = counts[blocking].load();

    // Symbolising happens here rather than in record because dladdr and the string concatenation
    // may allocate, which would be counted if a scope were open on this thread.
    if (auto* name = firstName.load())
    {
        v.firstViolation = name;
        Dl_info info {};
        // dli_sname is null when the address matches no exported symbol; only the bare name is
        // reported then, e.g. "malloc" instead of "malloc from process".
        if (dladdr (firstCaller.load(), &info) != 0 && info.dli_sname != nullptr)
            v.firstViolation += std::string (" from ") + info.dli_sname;
    }

    return v;
}

void resetRealtimeViolations()
{
    for (auto& c : counts)
        c = 0;
    firstName = nullptr;
    firstCaller = nullptr;
}
} // namespace kelvra::test

extern "C"
{
// The wrappers forward to __libc_* entry points, which do not call back through these symbols, so
// each request is recorded once.
void* malloc (size_t size)
{
    record (allocation, "malloc", KELVRA_CALLER);
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    record (allocation, "calloc", KELVRA_CALLER);
    return __libc_calloc (count, size);
}

void* realloc (void* ptr, size_t size)
{
    record (allocation, "realloc", KELVRA_CALLER);
    return __libc_realloc (ptr, size);
}

void free (void* ptr)
{
    // free(nullptr) does nothing, so it is not counted.
    if (ptr != nullptr)
        record (release, "free", KELVRA_CALLER);
    __libc_free (ptr);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    record (allocation, "aligned_alloc", KELVRA_CALLER);
    return __libc_memalign (alignment, size);
}

void* memalign (size_t alignment, size_t size)
{
    record (allocation, "memalign", KELVRA_CALLER);
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    record (allocation, "posix_memalign", KELVRA_CALLER);
    *result = __libc_memalign (alignment, size);
    // A null result for a zero size still reports success; any other null result reports ENOMEM.
    return *result != nullptr || size == 0 ? 0 : ENOMEM;
}

int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    // Resolving on every call also covers locks taken before any scope has run resolveAll; after
    // that the cached pointer is returned without a lookup.
    auto real = resolve<int (*) (pthread_mutex_t*)> (real_pthread_mutex_lock, "pthread_mutex_lock");
    record (lock, "pthread_mutex_lock", KELVRA_CALLER);
    return real (mutex);
}

int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    // A trylock is counted as a lock even though it never waits.
    auto real = resolve<int (*) (pthread_mutex_t*)> (real_pthread_mutex_trylock, "pthread_mutex_trylock");
    record (lock, "pthread_mutex_trylock", KELVRA_CALLER);
    return real (mutex);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* rw)
{
    auto real = resolve<int (*) (pthread_rwlock_t*)> (real_pthread_rwlock_rdlock, "pthread_rwlock_rdlock");
    record (lock, "pthread_rwlock_rdlock", KELVRA_CALLER);
    return real (rw);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* rw)
{
    auto real = resolve<int (*) (pthread_rwlock_t*)> (real_pthread_rwlock_wrlock, "pthread_rwlock_wrlock");
    record (lock, "pthread_rwlock_wrlock", KELVRA_CALLER);
    return real (rw);
}

int pthread_cond_wait (pthread_cond_t* cond, pthread_mutex_t* mutex)
{
    auto real = resolve<int (*) (pthread_cond_t*, pthread_mutex_t*)> (real_pthread_cond_wait, "pthread_cond_wait");
    record (blocking, "pthread_cond_wait", KELVRA_CALLER);
    return real (cond, mutex);
}

int pthread_cond_timedwait (pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* t)
{
    auto real = resolve<int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*)> (real_pthread_cond_timedwait, "pthread_cond_timedwait");
    record (blocking, "pthread_cond_timedwait", KELVRA_CALLER);
    return real (cond, mutex, t);
}

int sem_wait (sem_t* s)
{
    auto real = resolve<int (*) (sem_t*)> (real_sem_wait, "sem_wait");
    record (blocking, "sem_wait", KELVRA_CALLER);
    return real (s);
}

int nanosleep (const struct timespec* req, struct timespec* rem)
{
    auto real = resolve<int (*) (const struct timespec*, struct timespec*)> (real_nanosleep, "nanosleep");
    record (blocking, "nanosleep", KELVRA_CALLER);
    return real (req, rem);
}

int usleep (useconds_t usec)
{
    auto real = resolve<int (*) (useconds_t)> (real_usleep, "usleep");
    record (blocking, "usleep", KELVRA_CALLER);
    return real (usec);
}

int sched_yield()
{
    auto real = resolve<int (*)()> (real_sched_yield, "sched_yield");
    record (blocking, "sched_yield", KELVRA_CALLER);
    return real();
}

ssize_t write (int fd, const void* data, size_t size)
{
    auto real = resolve<ssize_t (*) (int, const void*, size_t)> (real_write, "write");
    // Every read and write counts as blocking, whatever kind of descriptor fd refers to.
    record (blocking, "write", KELVRA_CALLER);
    return real (fd, data, size);
}

ssize_t read (int fd, void* data, size_t size)
{
    auto real = resolve<ssize_t (*) (int, void*, size_t)> (real_read, "read");
    record (blocking, "read", KELVRA_CALLER);
    return real (fd, data, size);
}
} // extern "C"

void* operator new (size_t size)
{
    record (allocation, "operator new", KELVRA_CALLER);
    // A zero size is rounded up to one byte so a successful new returns a distinct non-null
    // pointer; on failure the throwing forms raise std::bad_alloc.
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t size)
{
    record (allocation, "operator new[]", KELVRA_CALLER);
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// The nothrow forms return null on failure instead of throwing, and they record under the same
// name as the throwing forms.
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    record (allocation, "operator new", KELVRA_CALLER);
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    record (allocation, "operator new[]", KELVRA_CALLER);
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new (size_t size, std::align_val_t alignment)
{
    record (allocation, "operator new (aligned)", KELVRA_CALLER);
    // The std::align_val_t value is passed through as the alignment for __libc_memalign.
    if (auto* p = __libc_memalign ((size_t) alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t size, std::align_val_t alignment)
{
    record (allocation, "operator new[] (aligned)", KELVRA_CALLER);
    if (auto* p = __libc_memalign ((size_t) alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Every delete overload ignores the size and alignment arguments and frees through __libc_free,
// which releases both malloc and memalign blocks; null pointers are not counted.
void operator delete (void* p) noexcept { if (p) record (release, "operator delete", KELVRA_CALLER); __libc_free (p); }
void operator delete[] (void* p) noexcept { if (p) record (release, "operator delete[]", KELVRA_CALLER); __libc_free (p); }
void operator delete (void* p, size_t) noexcept { if (p) record (release, "operator delete", KELVRA_CALLER); __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept { if (p) record (release, "operator delete[]", KELVRA_CALLER); __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { if (p) record (release, "operator delete", KELVRA_CALLER); __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { if (p) record (release, "operator delete[]", KELVRA_CALLER); __libc_free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { if (p) record (release, "operator delete", KELVRA_CALLER); __libc_free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { if (p) record (release, "operator delete[]", KELVRA_CALLER); __libc_free (p); }
