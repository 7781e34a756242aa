// log.cpp - the library's log functions. Every message goes to the host's
// error log through the host's ap_log_error_ (declared in zephyl.h),
// resolved from the server process.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

int verbose_level = 0;

namespace {

constexpr int kNoModule = -1;     // APLOG_NO_MODULE
constexpr int kNoErrno = 16;      // APLOG_NOERRNO: 2.4 levels run to 15 (trace8)
constexpr int kLevelError = 3;    // APLOG_ERR
constexpr int kLevelWarning = 4;  // APLOG_WARNING
constexpr int kLevelInfo = 6;     // APLOG_INFO
constexpr size_t kLogBuffer = 4096;

// The text is always data for "%s": it carries token and configuration data.
void host_log(int level, int line, const char *text) {
    ap_log_error_("zephyl", line, kNoModule, level | kNoErrno, 0,
                  static_cast<const server_rec *>(caller_servrec), "%s", text);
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
ZEPHYL_LOG_FUNCTION(inform_prio, 2, kLevelInfo)
ZEPHYL_LOG_FUNCTION(inform, 3, kLevelInfo)
ZEPHYL_LOG_FUNCTION(inform_data_text, 4, kLevelInfo)

#undef ZEPHYL_LOG_FUNCTION

bool inform_enabled() { return verbose_level >= 3; }  // inform's threshold above

namespace {

constexpr int kDataLevel = 4;

void render_hex(const unsigned char *bytes, int length, char *out) {
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < length; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    out[2 * static_cast<size_t>(length)] = '\0';
}

}  // namespace

int display_hex_buffer(const char *label, const unsigned char *bytes, int length) {
    if (bytes == nullptr || length < 0) return -1;
    if (length == 0) {
        if (label != nullptr) inform_data_text("%s", label);
        return 0;
    }
    // The dump is only ever seen at data level: skip the work below it.
    if (verbose_level < kDataLevel) return 0;
    size_t hex_length = 2 * static_cast<size_t>(length);
    char *hex = static_cast<char *>(malloc(hex_length + 2));
    if (hex == nullptr) return -1;
    render_hex(bytes, length, hex);
    if (label != nullptr && strlen(label) + hex_length + 2 <= kLogBuffer) {
        inform_data_text("%s %s", label, hex);
    } else {
        if (label != nullptr) inform_data_text("%s", label);
        host_log(kLevelInfo, __LINE__, hex);
    }
    free(hex);
    return 0;
}
