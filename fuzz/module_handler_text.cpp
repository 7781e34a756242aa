// SPDX-License-Identifier: Apache-2.0
// The content handler's request-free texts. Input: name, NUL, text (its
// \x01 bytes stand for name=, its \x02 bytes for a token), NUL, query
// string. A token never survives the redaction of a logged text,
// credentials never survive theirs, and the "resume" parameter is the value
// the query names.
#include "fuzz_support.h"
#include "module_support.h"
#include "request_text.h"

namespace {

bool is_subsequence(const char *part, const std::string &whole) {
    size_t at = 0;
    for (const char *p = part; *p != '\0'; ++p) {
        at = whole.find(*p, at);
        if (at == std::string::npos) return false;
        ++at;
    }
    return true;
}

const char *redact(apr_pool_t *pool, const std::string &text, const std::string &name) {
    const char *out = redact_token_values(pool, text.c_str(), name.c_str());
    if (out == nullptr) fuzz::fail("no redacted text");
    if (text.find(name) == std::string::npos && out != text.c_str())
        fuzz::fail("a text without the name was copied");
    if (!is_subsequence(out, text)) fuzz::fail("redaction added bytes");
    return out;
}

// Swaps kTokenB in at [at, at + length) when that is a kTokenA.
void swap_token(std::string *text, size_t at, size_t length) {
    if (length == strlen(fuzz::kTokenA) && text->compare(at, length, fuzz::kTokenA) == 0)
        text->replace(at, length, fuzz::kTokenB);
}

// The text with name= at each \x01 and kTokenA at each \x02. The token that
// the search would take, reading the text as a query string, as a Cookie
// header or as a request line, is swapped for kTokenB: the two texts must
// redact to the same text.
void check_token_redaction(apr_pool_t *pool, const fuzz::Parts &in) {
    const std::string &name = in.part[0];
    if (!fuzz::usable_cookie_name(name)) return;
    std::string text_a;
    for (char c : in.part[1]) {
        if (c == '\x01')
            text_a += name + "=";
        else if (c == '\x02')
            text_a += fuzz::kTokenA;
        else
            text_a += c;
    }
    std::string text_b = text_a;
    size_t at = 0, length = 0;
    if (fuzz::query_token_at(text_a, name, &at, &length)) swap_token(&text_b, at, length);
    if (fuzz::cookie_token_at(text_a, name, &at, &length)) swap_token(&text_b, at, length);
    // "METHOD URI PROTOCOL": the host ends the URI at white space, and its
    // query string is the part after the first '?'.
    const char *kBlanks = " \t\n\v\f\r";
    const size_t uri = text_a.find(' ');
    const size_t uri_end =
        uri != std::string::npos ? text_a.find_first_of(kBlanks, uri + 1) : std::string::npos;
    const size_t query = uri != std::string::npos ? text_a.find('?', uri) : std::string::npos;
    if (query != std::string::npos && query < uri_end) {
        const std::string args = text_a.substr(query + 1, uri_end - query - 1);
        if (fuzz::query_token_at(args, name, &at, &length))
            swap_token(&text_b, query + 1 + at, length);
    }
    if (text_a == text_b) return;
    if (strcmp(redact(pool, text_a, name), redact(pool, text_b, name)) != 0)
        fuzz::fail("a token survived the redaction");
}

// The scheme (the text up to the first white space) and the fixed note;
// the note alone when there is no white space, as the whole value may then
// be the credentials.
void check_credentials(apr_pool_t *pool, const std::string &value) {
    const char *out = redact_credentials(pool, value.c_str());
    const std::string text = value.c_str();
    size_t blank = 0;
    while (blank < text.size() && !is_white_space(static_cast<unsigned char>(text[blank]))) ++blank;
    const std::string expected = blank == text.size()
                                     ? std::string("(credentials left out)")
                                     : text.substr(0, blank) + " (credentials left out)";
    if (out == nullptr || out != expected) fuzz::fail("credentials not left out as documented");
}

// The first "resume=" at the start of the query or after '?' or '&' (blanks
// between allowed) decides; its value runs to the next '&', blank-trimmed.
bool expected_resume(const std::string &args, std::string *value) {
    const std::string key = "resume=";
    for (size_t at = args.find(key); at != std::string::npos; at = args.find(key, at + 1)) {
        size_t before = at;
        while (before > 0 && is_white_space(static_cast<unsigned char>(args[before - 1]))) --before;
        if (at != 0 && (before == 0 || (args[before - 1] != '?' && args[before - 1] != '&')))
            continue;
        size_t begin = at + key.size();
        size_t end = args.find('&', begin);
        if (end == std::string::npos) end = args.size();
        while (begin < end && is_white_space(static_cast<unsigned char>(args[begin]))) ++begin;
        while (end > begin && is_white_space(static_cast<unsigned char>(args[end - 1]))) --end;
        value->assign(args, begin, end - begin);
        return !value->empty();
    }
    return false;
}

void check_resume(apr_pool_t *pool, const modvlaa_config &config, const std::string &query) {
    const std::string args = query.c_str();
    const char *found = find_resume_parameter(pool, &config, args.c_str());
    std::string expected;
    const bool present = expected_resume(args, &expected);
    if ((found != nullptr) != present || (found != nullptr && expected != found))
        fuzz::fail("resume parameter is not the one the query names");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::InputPool pool;
    const modvlaa_config config = fuzz::verbose_config();
    fuzz::Parts in = fuzz::split(data, size, 3);
    in.part[2] = in.part[2].c_str();  // the last part as C text
    check_token_redaction(pool.get(), in);
    check_credentials(pool.get(), in.part[1]);
    check_resume(pool.get(), config, in.part[2]);
    return 0;
}
