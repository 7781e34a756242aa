// Stand-ins for the httpd functions that the module core calls outside a
// running server. The library's and the module's log lines both reach the
// recording ap_log_error_ below, readable through log_sink.h.
#include "host_stubs.h"

// clang-format off
// httpd.h comes first: the other host headers build on its types.
#include <httpd.h>
// clang-format on
#include <apr_file_info.h>
#include <apr_strings.h>
#include <http_config.h>
#include <http_log.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "log_sink.h"

// The module record the core's log calls and configuration lookups refer
// to; index 0, so a test's server record holds the module's record in
// slot 0 of its configuration vector.
extern "C" {
module vl_module = {
    MODULE_MAGIC_NUMBER_MAJOR,
    MODULE_MAGIC_NUMBER_MINOR,
    0,
    "mod_vl.cpp",
    nullptr,
    nullptr,
    MODULE_MAGIC_COOKIE,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    AP_MODULE_FLAG_NONE,
};
}

namespace {

std::mutex sink_mutex;
std::vector<logsink::Line> sink_lines;
std::string server_root = "/srv/vl-test-root";
bool server_root_set = true;

}  // namespace

extern "C" void ap_log_error_(const char * /*file*/, int /*line*/, int /*module_index*/, int level,
                              apr_status_t /*status*/, const server_rec * /*s*/, const char *format,
                              ...) {
    char buffer[1 << 16];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(sink_mutex);
    sink_lines.push_back({level & APLOG_LEVELMASK, buffer});
}

extern "C" char *ap_server_root_relative(apr_pool_t *pool, const char *name) {
    if (!server_root_set) return nullptr;
    char *merged = nullptr;
    if (apr_filepath_merge(&merged, server_root.c_str(), name, APR_FILEPATH_TRUENAME, pool) !=
        APR_SUCCESS)
        return nullptr;
    return merged;
}

namespace hoststubs {

void set_server_root(const char *root) {
    server_root_set = root != nullptr;
    if (root != nullptr) server_root = root;
}

}  // namespace hoststubs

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
