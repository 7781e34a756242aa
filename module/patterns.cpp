// patterns.cpp - the shapes of pattern that need no regex engine, and the
// answers they give.
#include "patterns.h"

#include <cstring>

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

compiled_pattern without_literal(pattern_shortcut shortcut) {
    return {nullptr, shortcut, nullptr, 0};
}

compiled_pattern with_literal(pattern_shortcut shortcut, const char *literal) {
    return {nullptr, shortcut, literal, std::strlen(literal)};
}

}  // namespace

compiled_pattern classify_pattern(const char *pattern, int cflags) noexcept {
    if (matches_everything(pattern)) return without_literal(pattern_shortcut::everything);
    if ((cflags & ~kLiteralSafeFlags) != 0) return without_literal(pattern_shortcut::none);
    if (pattern[0] == '^' && is_literal(pattern + 1)) {
        return with_literal(pattern_shortcut::prefix, pattern + 1);
    }
    if (is_literal(pattern)) return with_literal(pattern_shortcut::substring, pattern);
    return without_literal(pattern_shortcut::none);
}

bool shortcut_matches(const compiled_pattern &pattern, const char *subject,
                      std::size_t length) noexcept {
    switch (pattern.shortcut) {
        case pattern_shortcut::everything:
            return true;
        case pattern_shortcut::prefix:
            return length >= pattern.literal_length &&
                   std::memcmp(subject, pattern.literal, pattern.literal_length) == 0;
        case pattern_shortcut::substring:
            return memmem(subject, length, pattern.literal, pattern.literal_length) != nullptr;
        case pattern_shortcut::none:
            break;
    }
    return false;
}
