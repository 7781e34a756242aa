// SPDX-License-Identifier: Apache-2.0
// log.cpp - the module's log functions: gated by the configured verbosity,
// formatted once on the stack, handed to the host's error log as data.
#include <cstdarg>
#include <cstdio>

#include "agent.h"

namespace {

constexpr int kMessageBufferSize = 4096;

// Threshold of verbose_level at which each function starts to write.
enum Threshold {
    kAlways = 0,
    kWarning = 1,
    kInformPrio = 2,
    kInform = 3,
    kInformData = 4,
    kNotice = 5,
};

// While the configuration is read, a virtual host's server record has no
// log level yet and the host would drop everything above notice written
// against it (a rejected value in a <VirtualHost> section among them).
// Such lines go to the host's start-up log instead.
const server_rec *log_target(const modvlaa_config *config) {
    const server_rec *server = config->server;
    return server != nullptr && server->log.level < 0 ? nullptr : server;
}

void write_message(const modvlaa_config *config, int level, const char *format, va_list args) {
    char buffer[kMessageBufferSize];
    // vsnprintf cuts longer text to the buffer size minus the terminator.
    int length = vsnprintf(buffer, sizeof buffer, format, args);
    if (length <= 0 || buffer[0] == '\0') return;
    // The text goes in as an argument, so a '%' inside it is never reinterpreted.
    ap_log_error("mod_vl.cpp", __LINE__, APLOG_MODULE_INDEX, level | APLOG_NOERRNO, 0,
                 log_target(config), "%s", buffer);
}

}  // namespace

// Each function tests the threshold before touching the arguments, so a
// filtered message costs one comparison.
#define VLAA_DEFINE_LOG_FUNCTION(name, threshold, level)                      \
    void name(const modvlaa_config *config, const char *format, ...) {        \
        if (config == nullptr || config->verbose_level < (threshold)) return; \
        va_list args;                                                         \
        va_start(args, format);                                               \
        write_message(config, (level), format, args);                         \
        va_end(args);                                                         \
    }

VLAA_DEFINE_LOG_FUNCTION(terminal_error, kAlways, APLOG_EMERG)
VLAA_DEFINE_LOG_FUNCTION(error, kAlways, APLOG_ERR)
VLAA_DEFINE_LOG_FUNCTION(warning, kWarning, APLOG_WARNING)
VLAA_DEFINE_LOG_FUNCTION(operator_notice, kWarning, APLOG_NOTICE)
VLAA_DEFINE_LOG_FUNCTION(inform_prio, kInformPrio, APLOG_INFO)
VLAA_DEFINE_LOG_FUNCTION(inform, kInform, APLOG_INFO)
VLAA_DEFINE_LOG_FUNCTION(inform_data, kInformData, APLOG_INFO)
VLAA_DEFINE_LOG_FUNCTION(notice, kNotice, APLOG_NOTICE)
VLAA_DEFINE_LOG_FUNCTION(startup_notice, kAlways, APLOG_NOTICE)
VLAA_DEFINE_LOG_FUNCTION(startup_warning, kAlways, APLOG_WARNING)

#undef VLAA_DEFINE_LOG_FUNCTION

extern "C" void modvlaa_library_log(int level, const char *file, int line, const char *text,
                                    void *servrec) noexcept {
    ap_log_error(file, line, APLOG_MODULE_INDEX, level | APLOG_NOERRNO, 0,
                 static_cast<const server_rec *>(servrec), "%s", text);
}
