/* Preloaded into a test process to step its wall clock back, as an NTP correction or a user
   changing the date would: once KELVRA_WALLCLOCK_STEP_AFTER_MS milliseconds of the monotonic
   clock have passed since the process started, every wall-clock reading is
   KELVRA_WALLCLOCK_STEP_BACK_MS milliseconds earlier. The monotonic clock is left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

typedef int (*ClockGetTime) (clockid_t, struct timespec*);

static ClockGetTime realClockGetTime (void)
{
    static ClockGetTime real = NULL;
    if (real == NULL)
        real = (ClockGetTime) dlsym (RTLD_NEXT, "clock_gettime");
    return real;
}

static long long envMs (const char* name)
{
    const char* text = getenv (name);
    return text != NULL ? atoll (text) : 0;
}

static long long monotonicMs (void)
{
    struct timespec t;
    realClockGetTime() (CLOCK_MONOTONIC, &t);
    return (long long) t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static long long startMs = -1;

__attribute__ ((constructor)) static void noteStart (void)
{
    startMs = monotonicMs();
}

static long long stepBackNs (void)
{
    if (startMs < 0 || monotonicMs() - startMs < envMs ("KELVRA_WALLCLOCK_STEP_AFTER_MS"))
        return 0;
    return envMs ("KELVRA_WALLCLOCK_STEP_BACK_MS") * 1000000LL;
}

static void shift (struct timespec* t, long long ns)
{
    long long total = (long long) t->tv_sec * 1000000000LL + t->tv_nsec - ns;
    t->tv_sec = (time_t) (total / 1000000000LL);
    t->tv_nsec = (long) (total % 1000000000LL);
}

int clock_gettime (clockid_t clock, struct timespec* t)
{
    const int result = realClockGetTime() (clock, t);
    if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE))
        shift (t, stepBackNs());
    return result;
}

int gettimeofday (struct timeval* tv, void* tz)
{
    (void) tz;
    struct timespec t;
    const int result = clock_gettime (CLOCK_REALTIME, &t);
    if (result == 0 && tv != NULL)
    {
        tv->tv_sec = t.tv_sec;
        tv->tv_usec = t.tv_nsec / 1000;
    }
    return result;
}

time_t time (time_t* out)
{
    struct timespec t;
    clock_gettime (CLOCK_REALTIME, &t);
    if (out != NULL)
        *out = t.tv_sec;
    return t.tv_sec;
}
