/* Failure reports of the test hosts: one line on the standard error stream each. */
#ifndef VORLIN_TESTS_LIBRARY_REPORT_H
#define VORLIN_TESTS_LIBRARY_REPORT_H

#include <stdarg.h>
#include <stdio.h>

/* How many checks have failed in this process. */
static int failures;

static void Report(const char* format, va_list arguments) {
    fputs("FAILED: ", stderr);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    fflush(stderr);
}

/* Counts a failed check and goes on. */
static void Fail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Report(format, arguments);
    va_end(arguments);
    ++failures;
}

#endif
