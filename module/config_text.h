// config_text.h - the text helpers that the directives, the module
// configuration file and the agent properties file share.
#ifndef VLAA_CONFIG_TEXT_H
#define VLAA_CONFIG_TEXT_H

// White space of the configuration syntaxes: space, tab, line feed,
// vertical tab, form feed and carriage return.
bool is_configuration_blank(char c);
// The first character of text that is not white space.
char *skip_blanks(char *text);
// Cuts the white space at the end of text in place.
void trim_trailing_blanks(char *text);

// Reads an integer the way "%i" does (sign, then decimal, 0x hexadecimal or
// leading-0 octal; leading white space skipped, trailing text ignored).
// False when no digits were found; out-of-range values are clamped.
bool read_integer(const char *text, int *value);

#endif  // VLAA_CONFIG_TEXT_H
