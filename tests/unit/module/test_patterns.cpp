// SPDX-License-Identifier: Apache-2.0
// The shapes of pattern the agent answers without the regex engine. Whether
// each shortcut answers as the host's regex does is shown against the real
// ap_pregcomp and ap_regexec_len, which only a running server has
// (tests/integration/test_patterns.py).
#include <gtest/gtest.h>

#include <string>

#include "patterns.h"

namespace {

constexpr int kHostDefault = AP_REG_DEFAULT;

TEST(PatternShortcutTest, ShapeAndLiteralFollowThePatternAndTheFlags) {
    struct Row {
        const char *pattern;
        int cflags;
        pattern_shortcut shortcut;
        const char *literal;  // null: none
    } rows[] = {
        {"^", kHostDefault, pattern_shortcut::everything, nullptr},
        {".*", AP_REG_ICASE, pattern_shortcut::everything, nullptr},
        {"^.*", AP_REG_NEWLINE, pattern_shortcut::everything, nullptr},
        {"^/vl/", kHostDefault, pattern_shortcut::prefix, "/vl/"},
        {"^/vl/", 0, pattern_shortcut::prefix, "/vl/"},
        {"cn", kHostDefault, pattern_shortcut::substring, "cn"},
        {"a b#c", kHostDefault, pattern_shortcut::substring, "a b#c"},
        {"^/vl/", kHostDefault | AP_REG_ICASE, pattern_shortcut::none, nullptr},
        {"cn", AP_REG_NEWLINE, pattern_shortcut::none, nullptr},
        {"^/a\\.b", kHostDefault, pattern_shortcut::none, nullptr},
        {"^cn$", kHostDefault, pattern_shortcut::none, nullptr},
        {"^^", kHostDefault, pattern_shortcut::none, nullptr},
        {".*x", kHostDefault, pattern_shortcut::none, nullptr},
        {"", kHostDefault, pattern_shortcut::none, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pattern);
        const compiled_pattern compiled = classify_pattern(row.pattern, row.cflags);
        EXPECT_EQ(compiled.regex, nullptr);
        EXPECT_EQ(compiled.shortcut, row.shortcut);
        if (row.literal == nullptr) {
            EXPECT_EQ(compiled.literal, nullptr);
            continue;
        }
        ASSERT_NE(compiled.literal, nullptr);
        EXPECT_EQ(std::string(compiled.literal, compiled.literal_length), row.literal);
    }
}

TEST(PatternShortcutTest, LiteralsMatchByLengthNotByTerminator) {
    struct Row {
        const char *pattern;
        std::string subject;
        bool matches;
    } rows[] = {
        {"^/vl/", std::string("/vl/\0x", 6), true},
        {"^/vl/", std::string("\0/vl/", 5), false},
        {"^/vl/", "/vl", false},
        {"cn", std::string("x\0cn", 4), true},
        {"cn", std::string("c\0n", 3), false},
        {"cn", "", false},
        {"^", "", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pattern);
        const compiled_pattern compiled = classify_pattern(row.pattern, kHostDefault);
        EXPECT_EQ(shortcut_matches(compiled, row.subject.data(), row.subject.size()), row.matches);
    }
}

}  // namespace
