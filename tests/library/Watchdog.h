/* An in-process watchdog for the POSIX test hosts. Each step of a case names itself with
 * WatchdogStep; when one step has not been followed by the next within the deadline, the
 * watchdog reports the step that hung and ends the process, so a deadlock fails with its place
 * instead of running into ctest's timeout. */
#ifndef VORLIN_TESTS_LIBRARY_WATCHDOG_H
#define VORLIN_TESTS_LIBRARY_WATCHDOG_H

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

static pthread_mutex_t watchdogMutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t watchdogMoved = PTHREAD_COND_INITIALIZER;
static char watchdogStep[256] = "starting";
static unsigned long watchdogSerial;
static int watchdogSeconds;

static void* WatchdogMain(void* unused) {
    (void)unused;
    pthread_mutex_lock(&watchdogMutex);
    for (;;) {
        const unsigned long serial = watchdogSerial;
        struct timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += watchdogSeconds;
        int result = 0;
        while (serial == watchdogSerial && result != ETIMEDOUT) {
            result = pthread_cond_timedwait(&watchdogMoved, &watchdogMutex, &deadline);
        }
        if (serial == watchdogSerial) {
            fprintf(stderr, "FAILED: no progress for %d s; hung in: %s\n", watchdogSeconds,
                    watchdogStep);
            fflush(stderr);
            _exit(3);
        }
    }
    return NULL;
}

/* Starts the watchdog thread (once per process). */
static void WatchdogStart(int seconds) {
    watchdogSeconds = seconds;
    pthread_t thread;
    if (pthread_create(&thread, NULL, WatchdogMain, NULL) == 0) {
        pthread_detach(thread);
    }
}

/* Names the step that starts now; the previous one has ended. */
static void WatchdogStep(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    pthread_mutex_lock(&watchdogMutex);
    vsnprintf(watchdogStep, sizeof watchdogStep, format, arguments);
    ++watchdogSerial;
    pthread_cond_signal(&watchdogMoved);
    pthread_mutex_unlock(&watchdogMutex);
    va_end(arguments);
}

#endif
