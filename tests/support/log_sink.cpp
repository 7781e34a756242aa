// SPDX-License-Identifier: Apache-2.0
// The recording host log of the unit tests: the library's and the module's
// log calls resolve ap_log_error_ against this definition.
#include "log_sink.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "zephyl.h"

namespace {
// The host's level bits (APLOG_LEVELMASK); the flags above them, such as
// APLOG_NOERRNO, are not part of the level.
constexpr int kLevelMask = 0x0F;
std::mutex sink_mutex;
std::vector<logsink::Line> sink_lines;
}  // namespace

extern "C" void ap_log_error_(const char * /*file*/, int /*line*/, int /*module_index*/, int level,
                              int /*status*/, const server_rec * /*server*/, const char *format,
                              ...) {
    char buffer[1 << 16];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(sink_mutex);
    sink_lines.push_back({level & kLevelMask, buffer});
}

namespace logsink {

std::vector<Line> lines() {
    std::lock_guard<std::mutex> lock(sink_mutex);
    return sink_lines;
}

void clear() {
    std::lock_guard<std::mutex> lock(sink_mutex);
    sink_lines.clear();
}

bool has(const std::string &text, int level) {
    for (const Line &l : lines())
        if (l.text == text && (level < 0 || l.level == level)) return true;
    return false;
}

bool contains(const std::string &fragment) {
    for (const Line &l : lines())
        if (l.text.find(fragment) != std::string::npos) return true;
    return false;
}

int count(int level) {
    int n = 0;
    for (const Line &l : lines()) n += l.level == level;
    return n;
}

}  // namespace logsink
