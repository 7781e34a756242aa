// SPDX-License-Identifier: Apache-2.0
// text.cpp - the text helpers of the configuration syntaxes.
#include "text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

char *skip_blanks(char *text) {
    while (is_white_space(*text)) ++text;
    return text;
}

void trim_trailing_blanks(char *text) {
    size_t length = strlen(text);
    while (length > 0 && is_white_space(text[length - 1])) text[--length] = '\0';
}

void trim_blanks(const char **begin, const char **end) {
    while (*begin < *end && is_white_space(**begin)) ++*begin;
    while (*end > *begin && is_white_space((*end)[-1])) --*end;
}

bool read_integer(const char *text, int *value) {
    if (text == nullptr) return false;
    char *end = nullptr;
    errno = 0;
    long number = strtol(text, &end, 0);
    if (end == text) return false;
    if (number > INT_MAX) number = INT_MAX;
    if (number < INT_MIN) number = INT_MIN;
    *value = static_cast<int>(number);
    return true;
}
