// SPDX-License-Identifier: Apache-2.0
// patterns.cpp - the shapes of pattern that need no regex engine, and the
// answers they give.
#include "patterns.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>

const PatternRefusals kUriFilterRefusals = {
    "Cannot compile the URI filter \"%s\" - please specify \".*\" instead for filtering all "
    "request URIs",
    "Cannot compile the URI filter \"%s\"",
};
// ".*" is no advice here: it would end the session on every request.
const PatternRefusals kLogoutUrlRefusals = {
    nullptr,
    "Cannot compile the session logout URL \"%s\"",
};
const PatternRefusals kSessionAttributeFilterRefusals = {
    "Cannot compile the session attribute filter \"%s\" - please specify \".*\" instead for "
    "exposing all session attributes",
    "Cannot compile the session attribute filter \"%s\"",
};
const PatternRefusals kVhostFilterRefusals = {
    "Cannot compile the virtual host name filter \"%s\" - please specify \".*\" instead for "
    "disabling the Apache Agent for all virtual host names",
    "Cannot compile the virtual host name filter \"%s\"",
};
const PatternRefusals kStartPageUrlFilterRefusals = {
    "Cannot compile the start page URL filter \"%s\" - please specify \".*\" instead for "
    "exposing the start page for all requests",
    "Cannot compile the start page URL filter \"%s\"",
};

bool takes_star_advice(const PatternRefusals &refusals, const char *pattern) noexcept {
    return refusals.star_advice != nullptr && std::strcmp(pattern, "*") == 0;
}

const char *pattern_refusal_format(const PatternRefusals &refusals, const char *pattern) noexcept {
    return takes_star_advice(refusals, pattern) ? refusals.star_advice : refusals.not_compiled;
}

namespace {

// The patterns every subject matches, whatever the flags: each matches the
// empty string at the subject's start.
const char *const kMatchEverything[] = {"^", ".*", "^.*"};

// The bytes that mean more than themselves in a pattern.
constexpr char kMetacharacters[] = "\\^$.|?*+()[]{}";

// The flags under which a literal byte matches only itself and "^" only the
// subject's start (no CASELESS, no MULTILINE). ap_pregcomp adds the host's
// defaults, DOTALL and DOLLAR_ENDONLY unless RegexDefaultOptions changes
// them; neither touches a literal.
constexpr int kLiteralSafeFlags = AP_REG_DOTALL | AP_REG_DOLLAR_ENDONLY;

bool matches_everything(const char *pattern) {
    for (const char *form : kMatchEverything) {
        if (std::strcmp(pattern, form) == 0) return true;
    }
    return false;
}

bool is_literal(const char *text) {
    return *text != '\0' && text[std::strcspn(text, kMetacharacters)] == '\0';
}

CompiledPattern without_literal(PatternShortcut shortcut) {
    return {nullptr, shortcut, nullptr, 0};
}

CompiledPattern with_literal(PatternShortcut shortcut, const char *literal) {
    return {nullptr, shortcut, literal, std::strlen(literal)};
}

}  // namespace

CompiledPattern classify_pattern(const char *pattern, int cflags) noexcept {
    if (matches_everything(pattern)) return without_literal(PatternShortcut::kEverything);
    if ((cflags & ~kLiteralSafeFlags) != 0) return without_literal(PatternShortcut::kNone);
    if (pattern[0] == '^' && is_literal(pattern + 1)) {
        return with_literal(PatternShortcut::kPrefix, pattern + 1);
    }
    if (is_literal(pattern)) return with_literal(PatternShortcut::kSubstring, pattern);
    return without_literal(PatternShortcut::kNone);
}

bool shortcut_matches(const CompiledPattern &pattern, const char *subject,
                      std::size_t length) noexcept {
    switch (pattern.shortcut) {
        case PatternShortcut::kEverything:
            return true;
        case PatternShortcut::kPrefix:
            return length >= pattern.literal_length &&
                   std::memcmp(subject, pattern.literal, pattern.literal_length) == 0;
        case PatternShortcut::kSubstring:
            return memmem(subject, length, pattern.literal, pattern.literal_length) != nullptr;
        case PatternShortcut::kNone:
            break;
    }
    return false;
}

namespace {

// The host's regex flags as the regex library's (those ap_regcomp passes on).
uint32_t library_flags(int cflags) {
    const struct {
        int host;
        uint32_t library;
    } flags[] = {
        {AP_REG_ICASE, PCRE2_CASELESS},
        {AP_REG_NEWLINE, PCRE2_MULTILINE},
        {AP_REG_DOTALL, PCRE2_DOTALL},
        {AP_REG_DOLLAR_ENDONLY, PCRE2_DOLLAR_ENDONLY},
    };
    uint32_t options = 0;
    for (const auto &flag : flags) {
        if ((cflags & flag.host) != 0) options |= flag.library;
    }
    return options;
}

}  // namespace

const char *pattern_fault(apr_pool_t *pool, const char *pattern, int cflags) noexcept {
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code *compiled =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                      library_flags(cflags), &code, &offset, nullptr);
    if (compiled != nullptr) {
        pcre2_code_free(compiled);
        return nullptr;
    }
    PCRE2_UCHAR reason[256];
    if (pcre2_get_error_message(code, reason, sizeof reason) < 0) {
        return apr_psprintf(pool, "error %d at offset %lu", code,
                            static_cast<unsigned long>(offset));
    }
    return apr_psprintf(pool, "%s at offset %lu", reinterpret_cast<const char *>(reason),
                        static_cast<unsigned long>(offset));
}
