// SPDX-License-Identifier: Apache-2.0
// Start-up texts. Input: lines of a configuration file. Each line splits
// as a module configuration line and as an agent properties line exactly as
// documented, the login page URL check (over the raw input, bounded by its
// length) accepts just the documented shape, and the URL-safe cookie name
// decodes back to the name. Read as an agent properties file, the input
// sets the text properties to their last values and fails exactly when a
// line has no assignment or a value was refused.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "agent_properties.h"
#include "config_file.h"
#include "fuzz_support.h"
#include "module_support.h"
#include "verify.h"

namespace {

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trim(const std::string &text) {
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The line from its first non-blank byte, cut at the first '#' after it;
// false for a blank or comment line.
bool content(const std::string &line, std::string *text) {
    size_t begin = 0;
    while (begin < line.size() && blank(line[begin])) ++begin;
    if (begin == line.size() || line[begin] == '#') return false;
    *text = line.substr(begin, line.find('#', begin) - begin);
    return true;
}

bool points_into(const char *p, const std::string &buffer) {
    return p >= buffer.data() && p <= buffer.data() + buffer.size();
}

void check_configuration_line(const std::string &line) {
    std::string buffer = line;
    char *key = nullptr;
    char *value = nullptr;
    std::string text;
    const bool split = split_configuration_line(&buffer[0], &key, &value);
    if (split != content(line, &text)) fuzz::fail("configuration line misjudged as blank");
    if (!split) return;
    if (!points_into(key, buffer) || !points_into(value, buffer))
        fuzz::fail("configuration key or value outside the line");
    size_t key_end = 0;
    while (key_end < text.size() && !blank(text[key_end])) ++key_end;
    if (key != text.substr(0, key_end) || value != trim(text.substr(key_end)))
        fuzz::fail("configuration line split is not as documented");
}

PropertyLine expected_property(const std::string &line, std::string *key, std::string *value) {
    std::string text;
    if (!content(line, &text)) return PropertyLine::kSkip;
    if (text[0] == '=') return PropertyLine::kNoKey;
    size_t key_end = 0;
    while (key_end < text.size() && text[key_end] != '=' && !blank(text[key_end])) ++key_end;
    size_t equals = key_end;
    while (equals < text.size() && blank(text[equals])) ++equals;
    if (equals == text.size() || text[equals] != '=') return PropertyLine::kNoAssignment;
    *key = text.substr(0, key_end);
    *value = trim(text.substr(equals + 1));
    return PropertyLine::kAssignment;
}

void check_property_line(const std::string &line) {
    std::string buffer = line;
    char *key = nullptr;
    char *value = nullptr;
    std::string expected_key, expected_value;
    const PropertyLine kind = split_property_line(&buffer[0], &key, &value);
    if (kind != expected_property(line, &expected_key, &expected_value))
        fuzz::fail("properties line misjudged");
    if (kind != PropertyLine::kAssignment) return;
    if (!points_into(key, buffer) || !points_into(value, buffer) || key != expected_key ||
        value != expected_value)
        fuzz::fail("properties line split is not as documented");
}

// http or https (any case), "://", a first authority byte that is neither
// '/' nor blank, and no "//" before the query.
bool expected_url_syntax(const std::string &url) {
    size_t at = 0;
    if (url.size() >= 5 && strncasecmp(url.c_str(), "https", 5) == 0)
        at = 5;
    else if (url.size() >= 4 && strncasecmp(url.c_str(), "http", 4) == 0)
        at = 4;
    else
        return false;
    if (url.compare(at, 3, "://") != 0) return false;
    at += 3;
    if (at >= url.size() || url[at] == '/' || blank(url[at])) return false;
    const size_t query = url.find('?', at);
    const size_t double_slash = url.find("//", at);
    return double_slash == std::string::npos ||
           (query != std::string::npos && query < double_slash);
}

void check_login_url(const modvlaa_config &config, const std::string &url) {
    // An exact-size heap copy: a read past the given length is caught.
    std::unique_ptr<char[]> exact(new char[url.size() + 1]);
    memcpy(exact.get(), url.data(), url.size());
    const bool passed = check_login_page_url_syntax(&config, exact.get(), url.size()) == 0;
    if (passed != expected_url_syntax(url)) fuzz::fail("login page URL misjudged");
}

bool url_safe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (c != '\0' && strchr("*-.@_", c) != nullptr);
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void check_urlsafe_cookie_name(apr_pool_t *pool, const std::string &name) {
    modvlaa_config config = fuzz::verbose_config();
    config.cookie_name = name.c_str();
    config.cookie_name_len = static_cast<int32_t>(name.size());
    if (make_urlsafe_cookie_name(&config, pool) != 0) fuzz::fail("URL-safe name not made");
    const char *safe = config.urlsafe_cookie_name;
    if (safe == nullptr || config.urlsafe_cookie_name_len != static_cast<int32_t>(strlen(safe)))
        fuzz::fail("URL-safe name or its length missing");
    std::string decoded;
    bool escaped = false;
    for (const char *p = safe; *p != '\0'; ++p) {
        if (url_safe(static_cast<unsigned char>(*p))) {
            decoded += *p;
            continue;
        }
        if (*p != '%' || hex(p[1]) < 0 || hex(p[2]) < 0) fuzz::fail("URL-unsafe byte kept");
        decoded += static_cast<char>(hex(p[1]) * 16 + hex(p[2]));
        escaped = true;
        p += 2;
    }
    if (decoded != name) fuzz::fail("URL-safe name does not decode to the name");
    if (!escaped && safe != name.c_str()) fuzz::fail("a safe name was copied");
}

// ---- The input as an agent properties file ----------------------------------------

// Made on the first input, once per process.
fuzz::InputFile &properties_file() {
    static fuzz::InputFile file = [] {
        fuzz::InputFile made;
        made.open("agent-properties");
        return made;
    }();
    return file;
}

struct ExpectedProperties {
    bool stopped = false;  // a line without an assignment ends the reading
    const char *texts[3] = {nullptr, nullptr, nullptr};
    std::string values[3];
};

// The reader sees the file as C text, line by line.
ExpectedProperties expected_properties(const std::string &text) {
    static const char *const kTextKeys[3] = {"token-name", "cookie-path", "cookie-domain"};
    ExpectedProperties expected;
    for (size_t begin = 0; begin <= text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string key, value;
        const PropertyLine kind = expected_property(text.substr(begin, end - begin), &key, &value);
        if (kind == PropertyLine::kNoAssignment) {
            expected.stopped = true;
            break;
        }
        for (int i = 0; i < 3; ++i) {
            if (kind != PropertyLine::kAssignment || key != kTextKeys[i]) continue;
            expected.values[i] = value;
            expected.texts[i] = expected.values[i].c_str();
        }
        if (end == text.size() || end + 1 == text.size()) break;
        begin = end + 1;
    }
    return expected;
}

void check_properties_file(apr_pool_t *pool, const std::string &input) {
    if (input.empty()) return;  // refused before it is read
    properties_file().write(reinterpret_cast<const uint8_t *>(input.data()), input.size());
    modvlaa_config config = fuzz::verbose_config();
    config.velmora_agent_configuration_file = properties_file().path();
    const int rc = read_velmoraagent_properties_file(&config, pool, pool);
    const ExpectedProperties expected = expected_properties(input.c_str());
    if (expected.stopped) {
        if (rc != -1) fuzz::fail("a line without an assignment did not fail the reading");
        return;
    }
    if ((rc == 0) != (config.error_count == 0)) fuzz::fail("reading result and error count differ");
    const char *got[3] = {config.velmora_cookie_name, config.velmora_cookie_path,
                          config.velmora_cookie_domain};
    for (int i = 0; i < 3; ++i) {
        if ((got[i] == nullptr) != (expected.texts[i] == nullptr) ||
            (got[i] != nullptr && expected.values[i] != got[i]))
            fuzz::fail("a text property is not its last value");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::InputPool pool;
    const modvlaa_config config = fuzz::verbose_config();
    const std::string input(reinterpret_cast<const char *>(data), size);
    check_login_url(config, input);
    check_properties_file(pool.get(), input);
    // The file readers see C text cut at line feeds.
    const std::string text = input.c_str();
    for (size_t begin = 0; begin <= text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        check_configuration_line(line);
        check_property_line(line);
        check_urlsafe_cookie_name(pool.get(), line);
        begin = end + 1;
    }
    return 0;
}
