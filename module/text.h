/* SPDX-License-Identifier: Apache-2.0 */
// text.h - the module's text helpers: its one white-space test, trimming,
// integers as the configuration syntaxes read them, set strings and the items
// of a header's comma-separated list.
#ifndef VLAA_TEXT_H
#define VLAA_TEXT_H

// The six characters space, tab, LF, VT, FF and CR (the default locale's
// white-space class); bytes from 0x80 up never are.
inline bool is_white_space(unsigned char byte) noexcept {
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// The first character of text that is not white space.
char *skip_blanks(char *text);
// Cuts the white space at the end of text in place.
void trim_trailing_blanks(char *text);
// Narrows [*begin, *end) to leave out the white space at both ends.
void trim_blanks(const char **begin, const char **end);

// Reads an integer the way "%i" does (sign, then decimal, 0x hexadecimal or
// leading-0 octal; leading white space skipped, trailing text ignored).
// False when no digits were found; out-of-range values are clamped.
bool read_integer(const char *text, int *value);

// A string that is configured and not empty.
inline bool is_set(const char *text) noexcept { return text != nullptr && text[0] != '\0'; }

// True when the comma-separated header value `list` holds `directive` as an
// item of its own (ignoring case and the white space around items).
bool lists_directive(const char *list, const char *directive) noexcept;

#endif  // VLAA_TEXT_H
