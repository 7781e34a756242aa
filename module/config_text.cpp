// config_text.cpp - the text helpers of the configuration syntaxes.
#include "config_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

bool is_configuration_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char *skip_blanks(char *text) {
    while (is_configuration_blank(*text)) ++text;
    return text;
}

void trim_trailing_blanks(char *text) {
    size_t length = strlen(text);
    while (length > 0 && is_configuration_blank(text[length - 1])) text[--length] = '\0';
}

bool read_integer(const char *text, int *value) {
    if (text == nullptr) return false;
    char *end = nullptr;
    errno = 0;
    // Base 0 takes the radix from the prefix: "10" gives 10, "010" gives 8 and "0x10" gives 16.
    long number = strtol(text, &end, 0);
    // "" and "abc" stop here and leave *value untouched, while "5 sec" passes as 5.
    if (end == text) return false;
    // strtol itself stops at LONG_MAX or LONG_MIN, so these two tests also cover numbers too long
    // for a long.
    if (number > INT_MAX) number = INT_MAX;
    if (number < INT_MIN) number = INT_MIN;
    *value = static_cast<int>(number);
    return true;
}
