/* SPDX-License-Identifier: Apache-2.0 */
// patterns.h - a configured pattern compiled once, with a shortcut for the
// commonest shapes that answers exactly as the host's regex would.
#ifndef VLAA_PATTERNS_H
#define VLAA_PATTERNS_H

// clang-format off
// httpd.h comes first: the other host headers build on its types.
#include <httpd.h>
// clang-format on
#include <ap_regex.h>
#include <apr_pools.h>
#include <apr_strings.h>

#include <cstddef>
#include <cstdint>

// What answers a match: pcre2_match costs about a thousand instructions even
// for ".*", and every protected request matches several subjects.
enum class PatternShortcut : int32_t {
    kNone,        // the regex
    kEverything,  // "^", ".*" or "^.*": every subject matches
    kPrefix,      // "^" and a literal: the subject starts with it
    kSubstring,   // a literal: the subject holds it
};

// An element of the record's compiled pattern arrays.
struct CompiledPattern {
    ap_regex_t *regex;  // always compiled, so a bad pattern is refused as ever
    PatternShortcut shortcut;
    const char *literal;  // prefix and substring: the bytes sought
    std::size_t literal_length;
};

// The refusals of a pattern list directive whose pattern does not compile:
// with the advice for a bare "*" (null: none), and without; each takes the
// pattern for its "%s".
struct PatternRefusals {
    const char *star_advice;
    const char *not_compiled;
};
extern const PatternRefusals kUriFilterRefusals;
extern const PatternRefusals kLogoutUrlRefusals;
extern const PatternRefusals kSessionAttributeFilterRefusals;
extern const PatternRefusals kVhostFilterRefusals;
extern const PatternRefusals kStartPageUrlFilterRefusals;

// True when `pattern` is a bare "*" and `refusals` has advice for it.
bool takes_star_advice(const PatternRefusals &refusals, const char *pattern) noexcept;
// The refusal of `pattern`, to be formatted with it: the advice for a bare
// "*" where there is one, the plain refusal otherwise.
const char *pattern_refusal_format(const PatternRefusals &refusals, const char *pattern) noexcept;

// Why `pattern` does not compile under the host's regex flags `cflags`, in
// the regex library's words with the offset ("missing closing parenthesis
// at offset 3"), from `pool`; null when it compiles.
const char *pattern_fault(apr_pool_t *pool, const char *pattern, int cflags) noexcept;

// The shortcut of `pattern` compiled with the regex flags `cflags` (literal
// shortcuts only where no flag changes what a literal byte or "^" matches);
// the literal points into `pattern`. The regex is left null.
CompiledPattern classify_pattern(const char *pattern, int cflags) noexcept;

// The shortcut's answer for the `length` bytes at `subject` (any bytes, no
// terminator needed); `pattern` has a shortcut other than none.
bool shortcut_matches(const CompiledPattern &pattern, const char *subject,
                      std::size_t length) noexcept;

// `pattern` compiled as ap_pregcomp(pool, pattern, 0) compiles it (with the
// host's default flags, which it adds), with its shortcut; the regex is null
// when the pattern does not compile. Here in the header, as the host's regex
// functions are, so the module's pure pieces link without the host.
inline CompiledPattern compile_pattern(apr_pool_t *pool, const char *pattern) noexcept {
    const char *text = apr_pstrdup(pool, pattern);  // the literal lives as long as the regex
    CompiledPattern compiled = classify_pattern(text, ap_regcomp_get_default_cflags());
    compiled.regex = ap_pregcomp(pool, text, 0);
    return compiled;
}

// What ap_regexec_len(pattern.regex, subject, length, 0, nullptr, 0) == 0
// says, for the `length` bytes at `subject`.
inline bool pattern_matches(const CompiledPattern &pattern, const char *subject,
                            std::size_t length) noexcept {
    if (pattern.shortcut != PatternShortcut::kNone) {
        return shortcut_matches(pattern, subject, length);
    }
    return ap_regexec_len(pattern.regex, subject, length, 0, nullptr, 0) == 0;
}

#endif  // VLAA_PATTERNS_H
