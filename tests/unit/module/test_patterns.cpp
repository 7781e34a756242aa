// SPDX-License-Identifier: Apache-2.0
// The shapes of pattern the agent answers without the regex engine. Whether
// each shortcut answers as the host's regex does is shown against the real
// ap_pregcomp and ap_regexec_len, which only a running server has
// (tests/integration/test_patterns.py).
#include <gtest/gtest.h>

#include <string>

#include "patterns.h"

namespace {

// Every row of the second table is classified with these flags, so only pattern and subject vary
// there.
constexpr int kHostDefault = AP_REG_DEFAULT;

// Flags can rule a shortcut out: "^/vl/" gives kPrefix with the literal "/vl/", but kNone once
// AP_REG_ICASE is added.
TEST(PatternShortcutTest, ShapeAndLiteralFollowThePatternAndTheFlags) {
    struct Row {
        const char *pattern;
        int cflags;
        PatternShortcut shortcut;
        const char *literal;  // null: none
    } rows[] = {
        {"^", kHostDefault, PatternShortcut::kEverything, nullptr},
        {".*", AP_REG_ICASE, PatternShortcut::kEverything, nullptr},
        {"^.*", AP_REG_NEWLINE, PatternShortcut::kEverything, nullptr},
        {"^/vl/", kHostDefault, PatternShortcut::kPrefix, "/vl/"},
        {"^/vl/", 0, PatternShortcut::kPrefix, "/vl/"},
        {"cn", kHostDefault, PatternShortcut::kSubstring, "cn"},
        {"a b#c", kHostDefault, PatternShortcut::kSubstring, "a b#c"},
        {"^/vl/", kHostDefault | AP_REG_ICASE, PatternShortcut::kNone, nullptr},
        {"cn", AP_REG_NEWLINE, PatternShortcut::kNone, nullptr},
        {"^/a\\.b", kHostDefault, PatternShortcut::kNone, nullptr},
        {"^cn$", kHostDefault, PatternShortcut::kNone, nullptr},
        {"^^", kHostDefault, PatternShortcut::kNone, nullptr},
        {".*x", kHostDefault, PatternShortcut::kNone, nullptr},
        {"", kHostDefault, PatternShortcut::kNone, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pattern);
        const CompiledPattern compiled = classify_pattern(row.pattern, row.cflags);
        // Holds for the kNone rows too: classifying compiles nothing, so a caller given kNone has
        // no regex yet.
        EXPECT_EQ(compiled.regex, nullptr);
        EXPECT_EQ(compiled.shortcut, row.shortcut);
        if (row.literal == nullptr) {
            EXPECT_EQ(compiled.literal, nullptr);
            continue;
        }
        // Fatal, unlike the checks above, because the next line reads through this pointer.
        ASSERT_NE(compiled.literal, nullptr);
        // Pointer and length are checked together: for "^/vl/" the length must be 4, the caret not
        // counted.
        EXPECT_EQ(std::string(compiled.literal, compiled.literal_length), row.literal);
    }
}

TEST(PatternShortcutTest, LiteralsMatchByLengthNotByTerminator) {
    struct Row {
        const char *pattern;
        // A std::string built with an explicit count keeps its NUL bytes; from a bare C string,
        // "/vl/\0x" would shrink to 4 bytes.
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
        const CompiledPattern compiled = classify_pattern(row.pattern, kHostDefault);
        // The size bounds the search, not a NUL: "cn" is found at offset 2 of the 4-byte "x\0cn".
        // A prefix must start at offset 0, so "\0/vl/" fails.
        EXPECT_EQ(shortcut_matches(compiled, row.subject.data(), row.subject.size()), row.matches);
    }
}

}  // namespace
