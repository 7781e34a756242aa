/* SPDX-License-Identifier: Apache-2.0 */
// exposure_text.h - the request-free pieces of session exposure: how header
// names are compared when look-alikes are removed, how a payload line splits
// into an attribute, and how the exposed name and value are made.
#ifndef VLAA_REQUEST_EXPOSURE_TEXT_H
#define VLAA_REQUEST_EXPOSURE_TEXT_H

#include <apr_pools.h>
#include <stddef.h>

// ---- Header-name comparison ------------------------------------------------
//
// CGI, FastCGI and most frameworks read a header under its name upper-cased,
// with '-' (often any punctuation) turned into '_'.  A client header can only
// be told apart from the agent's own when the comparison does the same: ASCII
// letters compare without regard to case, and every byte that is neither a
// letter nor a digit counts as '_'.

// The byte as the comparison sees it.
unsigned char fold_header_name_byte(unsigned char byte) noexcept;
// 1 when `name` begins with `prefix` under the comparison, else 0 (also for a
// null argument).  An empty prefix matches every name.
int header_name_has_prefix(const char *name, const char *prefix) noexcept;
// 1 when the two names are equal under the comparison, else 0.
int header_names_match(const char *name, const char *other) noexcept;

// ---- Payload lines -----------------------------------------------------------

// One line of the payload text, split at its first '='.
struct PayloadAttributeLine {
    const char *key;  // the key part: every byte before the first '='
    size_t key_length;
    const char *value;  // the bytes after the '=' up to the LF (excluded)
    size_t value_length;
    int has_equals;  // 0 when the line holds no '=' (key and value unset)
};

// Splits the line starting at `line` (which ends at an LF or at the NUL) and
// returns the start of the next line, or null when this was the last one.
const char *split_payload_line(const char *line, PayloadAttributeLine *out) noexcept;
// 1 when the key part can name an attribute: the line's first byte is not
// '=' and the key part is not all white space (the payload grammar skips
// such lines everywhere).
int is_attribute_key(const char *key, size_t key_length) noexcept;
// 1 when the key part begins with the update flag's name (VLAA_ZPH_UPDATE_FLAG):
// the agent's own mark, never exposed.
int is_update_flag_key(const char *key, size_t key_length) noexcept;

// 1 when the text holds a byte that may not reach a request header or the
// environment: one below 0x20 other than tab, or 0x7f. A CR in a header
// value starts a new header at many a backend.
int has_control_byte(const char *text) noexcept;

// 1 when every byte of the key part is a header-token character (letters,
// digits and !#$%&'*+-.^_`|~) and there is at least one: anything else, a
// colon or a blank say, would let the name say more than the attribute.
int is_header_token(const char *key, size_t key_length) noexcept;

// 1 when the `length` bytes at `text` hold a control byte as has_control_byte()
// counts them, line feeds excepted: a whole payload passes this once, and
// only a payload that fails it is checked name by name and value by value.
int payload_has_control_byte(const char *text, size_t length) noexcept;
// 1 when the `length` bytes at `text` hold a control byte (has_control_byte()).
int span_has_control_byte(const char *text, size_t length) noexcept;

// `prefix` (may be null) followed by the key part, the whole name upper-cased
// byte by byte (a-z only; every other byte stays).  Pool memory, exactly
// prefix + key + 1 bytes, or null when the pool is exhausted.
char *build_exposed_name(apr_pool_t *pool, const char *prefix, const char *key,
                         size_t key_length) noexcept;

// The value as the payload readers read it: white space trimmed, enclosing
// pairs of single or double quotes taken off layer by layer, backslash
// escapes of ' " and \ resolved.  Pool memory of exactly the decoded length
// + 1 bytes, or null when the pool is exhausted.
char *decode_exposed_value(apr_pool_t *pool, const char *value, size_t value_length) noexcept;
// The same decoding in place: the value's bytes are moved to its start and
// NUL-terminated there; returns the decoded length. The byte just after the
// value (its LF, or the terminator) may be overwritten. may_hold_escapes
// false (the caller found no backslash in the text it comes from) skips
// the search for escapes.
size_t decode_value_in_place(char *value, size_t value_length,
                             bool may_hold_escapes = true) noexcept;

#endif  // VLAA_REQUEST_EXPOSURE_TEXT_H
