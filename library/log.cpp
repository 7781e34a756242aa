// SPDX-License-Identifier: Apache-2.0
// log.cpp - the library's log functions. Every message goes to the log
// function the host set; without one, to httpd's ap_log_error_ when the
// process defines it (an existing host), else to standard error.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

// Weak: a program without httpd's log call links, and the default finds it
// null at run time.
#pragma weak ap_log_error_

int verbose_level = 0;

namespace {

constexpr int kNoModule = -1;     // APLOG_NO_MODULE
constexpr int kNoErrno = 16;      // APLOG_NOERRNO: 2.4 levels run to 15 (trace8)
constexpr int kLevelError = 3;    // APLOG_ERR
constexpr int kLevelWarning = 4;  // APLOG_WARNING
constexpr int kLevelNotice = 5;   // APLOG_NOTICE
constexpr int kLevelInfo = 6;     // APLOG_INFO
constexpr int kDataLevel = 4;     // the verbosity of inform_data_text
constexpr size_t kLogBuffer = 4096;

constexpr const char *kSourceName = "zephyl";

// The names of the levels the library writes at, for standard error.
const char *level_name(int level) {
    static const char *const kNames[] = {"error", "warning", "notice", "info"};
    if (level <= kLevelError) return kNames[0];
    if (level >= kLevelInfo) return kNames[3];
    return kNames[level - kLevelError];
}

// The text is always data for "%s": it carries token and configuration data.
void default_log(int level, const char *file, int line, const char *text, void *servrec) {
    if (ap_log_error_ != nullptr) {
        ap_log_error_(file, line, kNoModule, level | kNoErrno, 0,
                      static_cast<const server_rec *>(servrec), "%s", text);
        return;
    }
    // A failed write to standard error has nowhere else to be reported.
    (void)fprintf(stderr, "%s: %s: %s\n", kSourceName, level_name(level), text);
}

// Written only at start-up, like verbose_level.
zephyl_log_fn log_function = default_log;

void host_log(int level, int line, const char *text) {
    log_function(level, kSourceName, line, text, caller_servrec);
}

void strip_line_ends(char *text) {
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
}

void format_and_log(int level, int line, const char *format, va_list args) {
    char buffer[kLogBuffer];
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    if (n <= 0) return;
    strip_line_ends(buffer);
    if (buffer[0] == '\0') return;
    host_log(level, line, buffer);
}

}  // namespace

#define ZEPHYL_LOG_FUNCTION(name, threshold, level)      \
    void name(const char *format, ...) {                 \
        if (verbose_level < (threshold)) return;         \
        va_list args;                                    \
        va_start(args, format);                          \
        format_and_log((level), __LINE__, format, args); \
        va_end(args);                                    \
    }

ZEPHYL_LOG_FUNCTION(error, 0, kLevelError)
ZEPHYL_LOG_FUNCTION(warning, 1, kLevelWarning)
ZEPHYL_LOG_FUNCTION(token_fault, 1, kLevelNotice)
ZEPHYL_LOG_FUNCTION(inform_prio, 2, kLevelInfo)
ZEPHYL_LOG_FUNCTION(inform, 3, kLevelInfo)
ZEPHYL_LOG_FUNCTION(inform_data_text, kDataLevel, kLevelInfo)

#undef ZEPHYL_LOG_FUNCTION

extern "C" ZEPHYL_EXPORT void zephyl_set_log_function(zephyl_log_fn log) noexcept {
    log_function = log != nullptr ? log : default_log;
}

namespace {

HeldErrors *holder = nullptr;  // the innermost HeldErrors alive

void held_log(int level, const char *file, int line, const char *text, void *servrec) {
    if (level <= kLevelError) {
        holder->hold(text);
        return;
    }
    holder->previous()(level, file, line, text, servrec);
}

}  // namespace

HeldErrors::HeldErrors() noexcept : outer_(holder), previous_(log_function), first_{} {
    holder = this;
    log_function = held_log;
}

HeldErrors::~HeldErrors() {
    holder = outer_;
    log_function = previous_;
}

void HeldErrors::hold(const char *text) {
    if (first_[0] == '\0') (void)snprintf(first_, sizeof first_, "%s", text);  // may cut it short
}

bool inform_enabled() { return verbose_level >= 3; }   // inform's threshold above
bool warning_enabled() { return verbose_level >= 1; }  // warning's threshold above

// Token parts, keys and passwords are named by their length only: their
// bytes, in any rendering, would let a reader of the log rebuild a token.
void inform_data_size(const char *label, int length) {
    inform_data_text("%s %i bytes\n", label, length);
}

void inform_data_token(const char *label, const char *text, size_t length) {
    if (verbose_level < kDataLevel) return;  // the digest is only worth it when shown
    char fingerprint[9];
    if (token_fingerprint(text, length, fingerprint) != 0) {
        inform_data_text("%s %zu characters\n", label, length);
        return;
    }
    inform_data_text("%s %zu characters, fingerprint %s\n", label, length, fingerprint);
}
