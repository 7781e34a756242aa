// SPDX-License-Identifier: Apache-2.0
// The module fuzz targets' shared pieces and the host functions the
// module's pure pieces link against; see module_support.h. The host log is
// fuzz_support.cpp's silent one.
#include "module_support.h"

#include <apr_allocator.h>
#include <apr_general.h>
#include <apr_strings.h>
#include <http_protocol.h>
#include <util_filter.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"

namespace {

apr_pool_t *root_pool = nullptr;

[[noreturn]] void not_reached(const char *what) {
    fprintf(stderr, "host function called while fuzzing: %s\n", what);
    abort();
}

}  // namespace

// APR and the library, once per process, for every module target: libFuzzer
// and the seed replay driver both call it before the first input.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::start_library();
    if (apr_initialize() != APR_SUCCESS || apr_pool_create(&root_pool, nullptr) != APR_SUCCESS)
        abort();
    return 0;
}

// Reached only by directive handlers, which no target calls.
extern "C" char *ap_server_root_relative(apr_pool_t *, const char *) {
    not_reached("ap_server_root_relative");
}

// httpd's default regex flags, as a host without RegexDefaultOptions has them.
extern "C" int ap_regcomp_get_default_cflags(void) { return AP_REG_DEFAULT; }

// The page sender's host calls: linked with the page filling, never run.
extern "C" {
void ap_set_content_type(request_rec *, const char *) { not_reached("ap_set_content_type"); }
const char *ap_get_status_line(int) { not_reached("ap_get_status_line"); }
apr_status_t ap_pass_brigade(ap_filter_t *, apr_bucket_brigade *) {
    not_reached("ap_pass_brigade");
}
apr_status_t ap_filter_flush(apr_bucket_brigade *, void *) { not_reached("ap_filter_flush"); }
apr_status_t ap_fflush(ap_filter_t *, apr_bucket_brigade *) { not_reached("ap_fflush"); }
}

namespace fuzz {

// An allocator of its own hands every block back to the heap when the pool
// goes, so the sanitizers see a use after the pool's end and no memory
// piles up across inputs.
InputPool::InputPool() {
    apr_allocator_t *allocator = nullptr;
    if (apr_allocator_create(&allocator) != APR_SUCCESS) abort();
    if (apr_pool_create_ex(&pool_, root_pool, nullptr, allocator) != APR_SUCCESS) abort();
    apr_allocator_owner_set(allocator, pool_);
}

InputPool::~InputPool() { apr_pool_destroy(pool_); }

modvlaa_config verbose_config() {
    modvlaa_config config{};
    config.verbose_level = 5;
    return config;
}

// "ZPH" in the token encoding, then filler; 40 bytes, a multiple of four.
const char kTokenA[] = "WlBIAaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const char kTokenB[] = "XmCJBbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

bool is_token_byte(char c) { return c != '\0' && strchr("WlBIAaXmCJBb", c) != nullptr; }

bool usable_cookie_name(const std::string &name) {
    if (name.empty()) return false;
    for (char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7f || strchr("=;,&", c) != nullptr || is_token_byte(c))
            return false;
    }
    return true;
}

namespace {

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The first occurrence in [from, end) followed by '=' inside it.
size_t assignment_in(const std::string &text, size_t from, size_t end, const std::string &name) {
    for (size_t p = text.find(name, from); p != std::string::npos && p + name.size() <= end;
         p = text.find(name, p + name.size())) {
        if (p + name.size() < end && text[p + name.size()] == '=') return p;
    }
    return std::string::npos;
}

bool value_in(const std::string &text, size_t begin, size_t end, char stop, size_t *at,
              size_t *length) {
    while (begin < end && blank(text[begin])) ++begin;
    size_t value_end = text.find(stop, begin);
    if (value_end == std::string::npos || value_end > end) value_end = end;
    while (value_end > begin && blank(text[value_end - 1])) --value_end;
    *at = begin;
    *length = value_end - begin;
    return true;
}

// The first parameter named `name` as a whole: at the start or after '&'.
size_t parameter_in(const std::string &args, const std::string &name) {
    for (size_t p = args.find(name); p != std::string::npos; p = args.find(name, p + 1)) {
        if (p + name.size() < args.size() && args[p + name.size()] == '=' &&
            (p == 0 || args[p - 1] == '&'))
            return p;
    }
    return std::string::npos;
}

}  // namespace

bool query_token_at(const std::string &args, const std::string &name, size_t *at, size_t *length) {
    const size_t p = parameter_in(args, name);
    if (p == std::string::npos) return false;
    value_in(args, p + name.size() + 1, args.size(), '&', at, length);
    return *length > 0;
}

bool cookie_token_at(const std::string &header, const std::string &name, size_t *at,
                     size_t *length) {
    for (size_t part = 0; part <= header.size();) {
        size_t separator = header.find(", ", part);
        const size_t end = separator != std::string::npos ? separator : header.size();
        const size_t p = assignment_in(header, part, end, name);
        if (p != std::string::npos) {
            size_t value = p + name.size() + 1;
            while (value < end && blank(header[value])) ++value;
            if (value < end && header[value] != ';')
                return value_in(header, value, end, ';', at, length);
        }
        if (separator == std::string::npos) break;
        part = separator + 2;
    }
    return false;
}

}  // namespace fuzz
