// SPDX-License-Identifier: Apache-2.0
// text.cpp - the module's text helpers.
#include "text.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// The terminating zero is not white space, so the loop stops there on an all-blank text.
char *skip_blanks(char *text) {
    while (is_white_space(*text)) ++text;
    return text;
}

void trim_trailing_blanks(char *text) {
    size_t length = strlen(text);
    while (length > 0 && is_white_space(text[length - 1])) text[--length] = '\0';
}

// A range of white space alone ends up empty, with both pointers at the old end.
void trim_blanks(const char **begin, const char **end) {
    while (*begin < *end && is_white_space(**begin)) ++*begin;
    while (*end > *begin && is_white_space((*end)[-1])) --*end;
}

bool read_integer(const char *text, int *value) {
    if (text == nullptr) return false;
    char *end = nullptr;
    errno = 0;
    long number = strtol(text, &end, 0);
    // No digits: *value keeps what the caller had in it.
    if (end == text) return false;
    // Where long is wider than int, 3000000000 becomes INT_MAX here; strtol has already limited
    // what overflows a long.
    if (number > INT_MAX) number = INT_MAX;
    if (number < INT_MIN) number = INT_MIN;
    *value = static_cast<int>(number);
    return true;
}

bool lists_directive(const char *list, const char *directive) noexcept {
    const size_t length = std::strlen(directive);
    for (const char *item = list; item != nullptr; item = std::strchr(item, ',')) {
        // From the second round on, item stands on the comma strchr found.
        if (*item == ',') ++item;
        while (is_white_space(static_cast<unsigned char>(*item))) ++item;
        if (strncasecmp(item, directive, length) != 0) continue;
        const char *after = item + length;
        while (is_white_space(static_cast<unsigned char>(*after))) ++after;
        // The name must end its item: "max-age" does not match "max-age=0".
        if (*after == '\0' || *after == ',') return true;
    }
    return false;
}
