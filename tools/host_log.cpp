// SPDX-License-Identifier: Apache-2.0
// host_log.cpp - the tool is libzephyl's host: it sets the log function
// the library calls and decides what of it the user sees.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "zephyl.h"

namespace {

constexpr int kLevelError = 3;   // APLOG_ERR
constexpr int kLevelNotice = 5;  // APLOG_NOTICE: what is wrong with a token

bool verbose_output = false;
std::vector<std::string> secrets;
std::vector<std::string> error_lines;

}  // namespace

namespace cli {

void log_set_verbose(bool verbose) { verbose_output = verbose; }

void log_add_secret(const std::string &text) {
    // Very short texts would mask ordinary words; no secret is that short.
    if (text.size() >= 4) secrets.push_back(text);
}

void log_clear() { error_lines.clear(); }

std::vector<std::string> log_errors() { return error_lines; }

std::string redact(const std::string &text) {
    std::string out = text;
    for (const std::string &secret : secrets) {
        for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 10))
            out.replace(at, secret.size(), "[redacted]");
    }
    return out;
}

// The library's log function (zephyl_set_log_function): nothing leaves the
// body, which catches what the text handling throws.
void library_log(int level, const char * /*file*/, int /*line*/, const char *text,
                 void * /*servrec*/) noexcept {
    try {
        std::string line = redact(text);
        if (level <= kLevelError || level == kLevelNotice) error_lines.push_back(line);
        if (verbose_output) std::fprintf(stderr, "zephyl: library: %s\n", line.c_str());
    } catch (...) {
        // Out of memory while logging: the message is lost, the tool goes on.
    }
}

}  // namespace cli
