// SPDX-License-Identifier: Apache-2.0
// payload.cpp - the token payload: key=value lines, read and edited in place.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "internal.h"

namespace {

// Escaped by a backslash in stored values; the module unescapes the same set.
constexpr char chars_escaped_by_backslash[] = "'\"\\";

bool is_escaped_char(char c) {
    // strchr also finds the terminating zero of the set, so without the first test a zero byte
    // would count as an escaped character.
    return c != '\0' && strchr(chars_escaped_by_backslash, c) != nullptr;
}

// A borrowed piece of a longer text. It is not null-terminated, so string functions that look for
// a terminator must not be used on it.
struct Span {
    const char *data;
    size_t length;
};

// A span of blanks only is used up by the first loop and comes back with length 0. The LF at the
// end of a raw value counts as a blank and goes too.
Span trim(Span s) {
    while (s.length > 0 && is_blank(s.data[0])) {
        ++s.data;
        --s.length;
    }
    while (s.length > 0 && is_blank(s.data[s.length - 1])) --s.length;
    return s;
}

// Enclosing pairs come off layer by layer, each layer either kind of quote.
Span unquote(Span s) {
    // Two characters are needed for a pair, so a lone quote is kept and '' becomes empty. With
    // "'a'" the double quotes go first and the single ones next, leaving a.
    while (s.length >= 2) {
        char first = s.data[0];
        char last = s.data[s.length - 1];
        // A backslash stops the peeling, which protects quotes that belong to the value. The
        // stored form '\"a b\"' loses its outer single quotes and then starts with a backslash, so
        // the inner double quotes survive.
        if (first != last || (first != '"' && first != '\'')) break;
        ++s.data;
        s.length -= 2;
    }
    return s;
}

int count_escapes(Span s) {
    int escapes = 0;
    size_t i = 0;
    // The last character cannot start an escape, so a trailing backslash stays as plain text.
    while (i + 1 < s.length) {
        if (s.data[i] == '\\' && is_escaped_char(s.data[i + 1])) {
            ++escapes;
            // Both characters of an escape are consumed together. In \\' the two backslashes form
            // one escape and the quote after them is an ordinary character; stepping by one would
            // count two.
            i += 2;
        } else {
            ++i;
        }
    }
    return escapes;
}

// New heap string of the span with its escapes taken off; null when out of memory.
char *copy_unescaped(Span s, int escapes) {
    // The count must come from count_escapes on the same span, because it sizes the buffer. The
    // text a\'b has 4 characters and 1 escape, so 4 bytes are allocated: three characters and the
    // terminator.
    char *out = static_cast<char *>(malloc(s.length + 1 - escapes));
    if (out == nullptr) return nullptr;
    size_t o = 0;
    for (size_t i = 0; i < s.length; ++i) {
        // Skipping the backslash and then copying the next character unseen keeps this loop in
        // step with the counting one. A backslash before a character outside the escaped set is
        // copied as it is.
        if (escapes > 0 && s.data[i] == '\\' && i + 1 < s.length && is_escaped_char(s.data[i + 1]))
            ++i;
        out[o++] = s.data[i];
    }
    out[o] = '\0';
    return out;
}

char *copy_span(Span s) {
    char *out = static_cast<char *>(malloc(s.length + 1));
    if (out == nullptr) return nullptr;
    memcpy(out, s.data, s.length);
    out[s.length] = '\0';
    return out;
}

// ---- Line scan ----------------------------------------------------------------

enum class LineKind { kWellFormed, kNoEquals, kNoKey };

// Describes one line by pointers into the payload text, so it is valid only until that text is
// changed or freed. Key and value are meaningful for well-formed lines only.
struct PayloadLine {
    int number;  // -1 for a line found by its key directly
    const char *start;
    size_t length;  // the LF included
    LineKind kind;
    Span key;    // trimmed
    Span value;  // raw: after the first '=' up to the end of the line, LF included
};

// One forward pass over the text; every line counts, well-formed or not.
class LineScanner {
  public:
    // The text must stay in place and unchanged during the scan, since its length is measured once
    // here. An empty text yields no lines.
    explicit LineScanner(const char *text) : pos_(text), remaining_(strlen(text)) {}

    bool next(PayloadLine &line) {
        if (remaining_ == 0) return false;
        const char *lf = static_cast<const char *>(memchr(pos_, '\n', remaining_));
        // Numbers start at 0 and bad lines use them up too, which is what the index of
        // zephyl_get_payload_item relies on.
        line.number = number_++;
        line.start = pos_;
        // The last line may lack its LF and then runs to the end of the text. For "a=1\nb=2" the
        // two lengths are 4 and 3, so the lengths add up to the whole text.
        line.length = lf != nullptr ? static_cast<size_t>(lf - pos_) + 1 : remaining_;
        classify(line);
        pos_ += line.length;
        remaining_ -= line.length;
        return true;
    }

  private:
    static void classify(PayloadLine &line) {
        line.key = {nullptr, 0};
        line.value = {nullptr, 0};
        if (line.start[0] == '=') {
            line.kind = LineKind::kNoKey;
            return;
        }
        // The search is limited to this line, so an equals sign of the next line cannot be taken.
        // A line holding nothing but its LF searches 0 bytes and is classed as having no equals
        // sign.
        const char *equals =
            static_cast<const char *>(memchr(line.start + 1, '=', line.length - 1));
        if (equals == nullptr) {
            line.kind = LineKind::kNoEquals;
            return;
        }
        line.key = trim({line.start, static_cast<size_t>(equals - line.start)});
        // Only the first equals sign separates, so k=a=b has the value a=b. For "k = v\n" the line
        // is 6 long and the sign stands at offset 2, which leaves 6 - 3 = 3 characters: a space, v
        // and the LF.
        line.value = {equals + 1, line.length - static_cast<size_t>(equals + 1 - line.start)};
        // Blanks alone before the sign trim to an empty key, so such a line is treated like one
        // that starts with the sign.
        line.kind = line.key.length > 0 ? LineKind::kWellFormed : LineKind::kNoKey;
    }

    const char *pos_;
    size_t remaining_;
    int number_ = 0;
};

// Readers skip bad lines with a warning; the setter reports them as errors.
void report_skipped(const PayloadLine &line, bool as_error) {
    // Well-formed lines with another key are passed over silently, so callers can hand in every
    // line that did not match.
    if (line.kind == LineKind::kNoEquals) {
        if (as_error)
            error("The equals sign has not been found for the item %i of payload - skipping...\n",
                  line.number);
        else
            warning("The equals sign has not been found for the item %i of payload - skipping...\n",
                    line.number);
    } else if (line.kind == LineKind::kNoKey) {
        if (as_error)
            error("The payload line %i has no key (starts with the equal sign)\n", line.number);
        else
            warning("The payload line %i has no key\n", line.number);
    }
}

bool key_matches(const PayloadLine &line, const char *key, size_t key_length) {
    // Comparing the lengths first keeps user from matching user2, and also limits memcmp to the
    // bytes both keys have.
    return line.kind == LineKind::kWellFormed && line.key.length == key_length &&
           memcmp(line.key.data, key, key_length) == 0;
}

// A key that is its own trimmed form and holds no '=' or LF can only be a
// line's key where it stands at the line's start, after blanks, and is
// followed by blanks and '='.
bool is_searchable_key(const char *key, size_t key_length) {
    return key_length > 0 && !is_blank(key[0]) && !is_blank(key[key_length - 1]) &&
           memchr(key, '=', key_length) == nullptr && memchr(key, '\n', key_length) == nullptr;
}

// The line of an occurrence of a searchable key at `at`, when it is that
// line's key.
bool key_line_at(const char *text, const char *end, const char *at, size_t key_length,
                 PayloadLine &line) {
    // Walks back over blanks to the line's start. LF is itself a blank, so it has its own test;
    // without it the walk would continue into the previous line.
    const char *start = at;
    while (start > text && start[-1] != '\n' && is_blank(start[-1])) --start;
    // Something other than blanks stands before the occurrence, so it is the tail of a longer key
    // or part of a value. Looking for b in "ab=1\n b = 2", this rejects the b at offset 1.
    if (start > text && start[-1] != '\n') return false;
    const char *equals = at + key_length;
    while (equals < end && *equals != '\n' && is_blank(*equals)) ++equals;
    if (equals == end || *equals != '=') return false;
    const char *lf = static_cast<const char *>(memchr(equals, '\n', end - equals));
    line.number = -1;  // not counted: only reports of skipped lines name numbers
    line.start = start;
    line.length = static_cast<size_t>((lf != nullptr ? lf + 1 : end) - start);
    line.kind = LineKind::kWellFormed;
    line.key = {at, key_length};
    // Must give the same span as classify does. In "ab=1\n b = 2" the second line starts at offset
    // 5 and is 6 long, with its sign at offset 8, so the value has 6 - 4 = 2 characters: a space
    // and the 2.
    line.value = {equals + 1, line.length - static_cast<size_t>(equals + 1 - start)};
    return true;
}

// The first line of key found by its occurrences, without classifying the
// lines before it: the same line the scan below finds.
bool find_key_line_directly(const char *payload, const char *key, size_t key_length,
                            PayloadLine &found) {
    const char *end = payload + strlen(payload);
    // After a rejected occurrence the search resumes one character later. A searchable key is
    // never empty, so this step goes at most to the end of the text, where memmem finds nothing.
    for (const char *at = payload;; ++at) {
        at = static_cast<const char *>(memmem(at, end - at, key, key_length));
        if (at == nullptr) return false;
        if (key_line_at(payload, end, at, key_length, found)) return true;
    }
}

// Finds the first line of key, reporting the bad lines passed on the way.
// When those reports would not be written, the key is searched directly:
// a session's times stand behind all its attributes.
bool find_key_line(const char *payload, const char *key, bool skips_as_errors, PayloadLine &found) {
    size_t key_length = strlen(key);
    // The setter never takes the shortcut, because its reports are errors and those are logged
    // even at verbosity 0. Lookups take it below verbosity 1, where their warnings would be
    // dropped anyway.
    if (!skips_as_errors && !warning_enabled() && is_searchable_key(key, key_length))
        return find_key_line_directly(payload, key, key_length, found);
    LineScanner scanner(payload);
    // The scan writes into the caller's line as it goes, so after a false result it may describe
    // an unrelated line and must not be used.
    while (scanner.next(found)) {
        if (key_matches(found, key, key_length)) return true;
        report_skipped(found, skips_as_errors);
    }
    return false;
}

// The value as a reader sees it: trimmed and unquoted, still escaped.
Span readable_value(const PayloadLine &line) { return unquote(trim(line.value)); }

// Entry checks shared by the three key lookups; messages differ only in their stems.
struct LookupMessages {
    // The two key messages are printed as plain text, while the two payload messages serve as
    // format strings with the key as their argument. Each of the latter must therefore contain
    // exactly one %s and no other conversion.
    const char *key_null;
    const char *key_empty;
    const char *payload_null;   // %s: key
    const char *payload_empty;  // %s: key
};

bool check_lookup_args(const char *payload, const char *key, const LookupMessages &m) {
    // The key is checked before the payload because the payload messages print it. An empty
    // payload is only a warning, whereas the other three cases are errors.
    if (key == nullptr) {
        error("%s", m.key_null);
        return false;
    }
    if (key[0] == '\0') {
        error("%s", m.key_empty);
        return false;
    }
    if (payload == nullptr) {
        error(m.payload_null, key);
        return false;
    }
    if (payload[0] == '\0') {
        warning(m.payload_empty, key);
        return false;
    }
    return true;
}

const LookupMessages kValueMessages = {
    "Cannot get value from payload - key is NULL\n",
    "Cannot get value from payload - key is empty\n",
    "Cannot get value from payload by key \"%s\" - payload is NULL\n",
    "Cannot get value from payload by key \"%s\" - payload is empty\n",
};
const LookupMessages kValuesMessages = {
    "Cannot get values from payload - key is NULL\n",
    "Cannot get values from payload - key is empty\n",
    "Cannot get values from payload by key \"%s\" - payload is NULL\n",
    "Cannot get values from payload by key \"%s\" - payload is empty\n",
};
const LookupMessages kFindLineMessages = {
    "Cannot find line of payload by key - key is NULL\n",
    "Cannot find line of payload by key - key is empty\n",
    "Cannot find line of payload by key \"%s\" - payload is NULL\n",
    "Cannot find line of payload by key \"%s\" - payload is empty\n",
};

// ---- Values array ---------------------------------------------------------------

// Grows the array by one slot (two for the first value), keeping it null-terminated.
bool grow_values_array(char **&values, int &count) {
    // The count is the number of values already stored. The first call makes two zeroed slots, one
    // for the value and one for the terminator, so the array can be released even if copying that
    // value fails.
    if (values == nullptr) {
        int size = static_cast<int>(2 * sizeof(char *));
        inform("Allocating buffer of %i bytes for the array of values...\n", size);
        values = static_cast<char **>(calloc(2, sizeof(char *)));
        if (values == nullptr) {
            error(
                "Cannot allocate array for storing values found by key in payload - out of "
                "memory\n");
            return false;
        }
        return true;
    }
    // A filled array has count + 1 slots, the last being the terminator. With one value stored it
    // grows from 2 to 3 slots: the old terminator's slot takes the new value and slot 2 becomes
    // the terminator.
    int old_size = static_cast<int>((count + 1) * sizeof(char *));
    int new_size = static_cast<int>((count + 2) * sizeof(char *));
    inform("Reallocating buffer from %i to %i bytes for the array of values...\n", old_size,
           new_size);
    char **grown = static_cast<char **>(realloc(values, new_size));
    // A failed realloc leaves the old block alive, and the caller's pointer is not overwritten
    // until success, so the caller can still free the array and its values.
    if (grown == nullptr) {
        error("Cannot reallocate array for values - out of memory\n");
        return false;
    }
    values = grown;
    values[count + 1] = nullptr;
    return true;
}

// ---- Setting a value -------------------------------------------------------------

// The value as it goes into the text: escaped, and quoted when it holds a space.
struct StoredValue {
    // Points to the empty default, to the caller's own value, or into owned when the value had to
    // be rewritten. In the second case the caller's string must outlive this object.
    const char *text = "";
    size_t length = 0;
    HeapText owned;
};

bool make_stored_value(const char *value, StoredValue &stored) {
    if (value == nullptr) {
        inform("Treating null value as an empty value...\n");
        // The defaults already describe an empty value, so the line will read key= with nothing
        // after the sign.
        return true;
    }
    bool has_space = strchr(value, ' ') != nullptr;
    int escapes = 0;
    for (const char *p = value; *p != '\0'; ++p) escapes += is_escaped_char(*p);
    if (has_space)
        inform(
            "The given value has spaces and needs to be surrounded by a pair of single quotes\n");
    else
        inform(
            "The given value has no spaces and does not need to be surrounded by a pair of "
            "single quotes\n");
    inform("%i characters should be escaped in the given value via preceding backslash\n", escapes);

    size_t length = strlen(value);
    // A value that needs neither quotes nor escapes is used directly, without a copy.
    if (!has_space && escapes == 0) {
        stored.text = value;
        stored.length = length;
        return true;
    }
    // Room for one backslash per escaped character, the terminator and perhaps two quotes. The
    // value it's ok has 7 characters and 1 escape, giving 7 + 1 + 1 + 2 = 11 bytes for 'it\'s ok'
    // and its terminator.
    size_t size = length + escapes + 1 + (has_space ? 2 : 0);
    inform("Allocating buffer of %i bytes to fit the updated value...\n", static_cast<int>(size));
    stored.owned.reset(static_cast<char *>(malloc(size)));
    if (!stored.owned) {
        error("Cannot update the given value before adding into payload - out of memory\n");
        return false;
    }
    char *out = stored.owned.get();
    size_t o = 0;
    if (has_space) out[o++] = '\'';
    for (const char *p = value; *p != '\0'; ++p) {
        // Quotes inside the value are escaped even when the value is also enclosed, so only the
        // enclosing pair stands bare and unquote can tell them apart.
        if (is_escaped_char(*p)) out[o++] = '\\';
        out[o++] = *p;
    }
    if (has_space) out[o++] = '\'';
    out[o] = '\0';
    stored.text = out;
    stored.length = o;
    return true;
}

int create_payload(char **payload, const char *key, const StoredValue &stored) {
    size_t key_length = strlen(key);
    // The 3 covers the equals sign, the LF and the terminator: key k with value v needs 5 bytes.
    size_t size = key_length + stored.length + 3;
    inform("Payload buffer is not supplied - allocating a new one of size %i bytes...\n",
           static_cast<int>(size));
    char *text = static_cast<char *>(malloc(size));
    if (text == nullptr) {
        error("Cannot allocate a payload buffer - out of memory\n");
        return -1;
    }
    memcpy(text, key, key_length);
    text[key_length] = '=';
    memcpy(text + key_length + 1, stored.text, stored.length);
    text[key_length + 1 + stored.length] = '\n';
    text[key_length + 2 + stored.length] = '\0';
    *payload = text;
    return 0;
}

void install_payload(char **payload, char *text) {
    inform("Releasing the old payload buffer...\n");
    // The old text must come from malloc, as it is freed here. Lines and spans that point into it
    // are invalid from now on, so callers finish all copying first.
    free(*payload);
    inform("Setting an updated payload buffer for output...\n");
    *payload = text;
}

// The old value text is raw (white space, quotes and escapes included), the LF excluded.
Span old_value_text(const PayloadLine &line) {
    Span old = line.value;
    // Leaving the LF out keeps it in the part copied after the value, so the following line is not
    // joined to this one. A last line without LF stays without it.
    if (old.length > 0 && old.data[old.length - 1] == '\n') --old.length;
    return old;
}

int replace_value(char **payload, const PayloadLine &line, const StoredValue &stored) {
    Span old = old_value_text(line);
    // Compares the raw text with the stored form, so an equal value written with other blanks or
    // quotes still gets rewritten. An identical one leaves the caller's buffer and its address
    // unchanged.
    if (old.length == stored.length && memcmp(old.data, stored.text, old.length) == 0) {
        inform("Old and new value are identical - no need to update the payload\n");
        return 0;
    }
    const char *text = *payload;
    size_t text_length = strlen(text);
    // Head is everything up to the value and tail everything after it. Setting a to 10 in
    // "a=1\nb=2\n" gives head 2, tail 8 - 2 - 1 = 5 and a new length of 8 - 1 + 2 = 9.
    size_t head = static_cast<size_t>(old.data - text);
    size_t tail = text_length - head - old.length;
    size_t new_length = text_length - old.length + stored.length;
    inform("Allocating new payload buffer of %i bytes to update the key/value definition...\n",
           static_cast<int>(new_length));
    char *updated = static_cast<char *>(malloc(new_length + 1));
    if (updated == nullptr) {
        error("Cannot allocate new payload buffer to update the value - out of memory\n");
        return -1;
    }
    memcpy(updated, text, head);
    memcpy(updated + head, stored.text, stored.length);
    memcpy(updated + head + stored.length, old.data + old.length, tail);
    updated[new_length] = '\0';
    install_payload(payload, updated);
    return 0;
}

int append_value(char **payload, const char *key, const StoredValue &stored) {
    const char *text = *payload;
    size_t text_length = strlen(text);
    size_t key_length = strlen(key);
    // A last line without LF must be ended first, or the new key would become part of its value.
    // An empty text needs none.
    bool needs_lf = text_length > 0 && text[text_length - 1] != '\n';
    // Appending b with value 2 to "a=1" takes 3 + 1 + 1 + 3 + 1 = 9 bytes: the 8 characters of
    // both complete lines and the terminator.
    size_t size = text_length + key_length + stored.length + 3 + (needs_lf ? 1 : 0);
    inform("Allocating new payload buffer of %i bytes to append the key/value definition...\n",
           static_cast<int>(size));
    char *updated = static_cast<char *>(malloc(size));
    if (updated == nullptr) {
        error("Cannot append the key/value definition - out of memory\n");
        return -1;
    }
    char *out = updated;
    memcpy(out, text, text_length);
    out += text_length;
    if (needs_lf) *out++ = '\n';
    memcpy(out, key, key_length);
    out += key_length;
    *out++ = '=';
    memcpy(out, stored.text, stored.length);
    out += stored.length;
    *out++ = '\n';
    *out = '\0';
    install_payload(payload, updated);
    return 0;
}

}  // namespace

extern "C" {

// Returns the first matching line's value, trimmed, unquoted and unescaped, as a new string the
// caller must free. Null stands for a missing key as well as for an error, while a key with an
// empty value gives an empty string.
ZEPHYL_EXPORT char *zephyl_get_payload_value(const char *payload, const char *key) noexcept {
    if (!check_lookup_args(payload, key, kValueMessages)) return nullptr;
    inform_prio("Searching value of key \"%s\"...\n", key);
    PayloadLine line;
    if (!find_key_line(payload, key, false, line)) {
        inform("Key \"%s\" has not been found in the payload\n", key);
        return nullptr;
    }
    Span value = readable_value(line);
    int escapes = count_escapes(value);
    inform("Total characters escaped in the found value: %i\n", escapes);
    inform("Allocating buffer of %i bytes for a value found by key in payload...\n",
           static_cast<int>(value.length + 1 - escapes));
    char *copy = copy_unescaped(value, escapes);
    if (copy == nullptr) {
        error("Cannot allocate buffer for a value found by key in payload - out of memory\n");
        return nullptr;
    }
    inform("Value of key \"%s\": \"%s\"\n", key, copy);
    return copy;
}

ZEPHYL_EXPORT void zephyl_free_values_array(char **values) noexcept {
    if (values == nullptr) return;
    inform("Releasing values in the array...\n");
    // The terminator is the only end mark, so the array must have one at all times while it is
    // being built.
    for (char **slot = values; *slot != nullptr; ++slot) {
        free(*slot);
        *slot = nullptr;
    }
    inform("Releasing buffer, allocated for the array...\n");
    free(values);
}

// Collects the values of all lines with the key, in the order of the text. The result is to be
// released with zephyl_free_values_array. Null means no match or a failure; a partly filled array
// is never returned.
ZEPHYL_EXPORT char **zephyl_get_payload_values_array(const char *payload,
                                                     const char *key) noexcept {
    if (!check_lookup_args(payload, key, kValuesMessages)) return nullptr;
    inform_prio("Searching values of key \"%s\"...\n", key);
    size_t key_length = strlen(key);
    char **values = nullptr;
    int count = 0;
    LineScanner scanner(payload);
    PayloadLine line;
    while (scanner.next(line)) {
        if (!key_matches(line, key, key_length)) {
            report_skipped(line, false);
            continue;
        }
        Span value = readable_value(line);
        int escapes = count_escapes(value);
        inform("Total characters escaped in the found value: %i\n", escapes);
        if (!grow_values_array(values, count)) {
            zephyl_free_values_array(values);
            return nullptr;
        }
        char *copy = copy_unescaped(value, escapes);
        if (copy == nullptr) {
            error("Cannot copy value of payload, found by key in payload - out of memory\n");
            zephyl_free_values_array(values);
            return nullptr;
        }
        // The count rises only after the copy has succeeded, so it always equals the number of
        // filled slots that grow_values_array expects.
        values[count++] = copy;
        inform("Value %i of key \"%s\": %s\n", count, key, copy);
    }
    inform("Total values, found in payload by key \"%s\": %i\n", key, count);
    return values;
}

// Gives the first well-formed line at or after the index. With "bad\na=1", index 0 and index 1
// both return a, because the bad line keeps its number. The value is unquoted but, unlike in
// zephyl_get_payload_value, its backslashes remain.
ZEPHYL_EXPORT int zephyl_get_payload_item(const char *payload, int index, char **key,
                                          char **value) noexcept {
    if (key != nullptr) *key = nullptr;
    if (value != nullptr) *value = nullptr;
    if (key == nullptr) {
        error("Cannot get a payload item - output storage of key is NULL\n");
        return -1;
    }
    if (value == nullptr) {
        error("Cannot get a payload item - output storage of value is NULL\n");
        return -1;
    }
    if (payload == nullptr) {
        error("Cannot get a payload item - payload is NULL\n");
        return -1;
    }
    if (payload[0] == '\0') {
        warning("Cannot get a payload item - payload is empty\n");
        return -1;
    }
    if (index < 0) {
        error("Cannot get a payload item - item index is negative\n");
        return -1;
    }
    inform("Searching value item %i in the payload...\n", index);
    LineScanner scanner(payload);
    PayloadLine line;
    while (scanner.next(line)) {
        if (line.number < index) continue;
        if (line.kind != LineKind::kWellFormed) {
            report_skipped(line, false);
            continue;
        }
        // The key copy is held by a smart pointer so that it is freed if copying the value fails.
        // The outputs are set only once both copies exist, and the caller then owns both.
        HeapText key_copy(copy_span(line.key));
        if (!key_copy) {
            error("Cannot copy the found key of payload - out of memory\n");
            return -1;
        }
        char *value_copy = copy_span(readable_value(line));
        if (value_copy == nullptr) {
            error("Cannot copy value of payload - out of memory\n");
            return -1;
        }
        *key = key_copy.release();
        *value = value_copy;
        return 0;
    }
    error("Cannot get a payload item %i - no such item\n", index);
    return -1;
}

ZEPHYL_EXPORT const char *zephyl_find_line(const char *payload, const char *key) noexcept {
    if (!check_lookup_args(payload, key, kFindLineMessages)) return nullptr;
    inform("Searching the key \"%s\"...\n", key);
    PayloadLine line;
    if (!find_key_line(payload, key, false, line)) {
        inform("Key \"%s\" has not been found in the payload\n", key);
        return nullptr;
    }
    // This is a pointer into the payload, not a copy: it must not be freed, and the text continues
    // past this line. It points at the line's first character, before any blanks in front of the
    // key.
    return line.start;
}

// Changes the first line with the key or appends a new one; later lines with the same key stay as
// they are. Each failure leaves the caller's payload as it was, and a successful change may
// replace the buffer, so older pointers into it must be dropped.
ZEPHYL_EXPORT int zephyl_set_payload_value(char **payload, const char *key,
                                           const char *value) noexcept {
    if (payload == nullptr) {
        error("Cannot set value into payload - payload storage is NULL\n");
        return -1;
    }
    if (key == nullptr) {
        error("Cannot set value into payload - key is NULL\n");
        return -1;
    }
    if (key[0] == '\0') {
        error("Cannot set value into payload - key is empty\n");
        return -1;
    }
    // The stored form has no escape for a line feed: it would split the line.
    if (value != nullptr && strchr(value, '\n') != nullptr) {
        error("Cannot set value into payload by key \"%s\" - value contains a line feed\n", key);
        return -1;
    }
    StoredValue stored;
    // The stored form is made before the payload is looked at, because creating, replacing and
    // appending all write it and the comparison with the old text needs it.
    if (!make_stored_value(value, stored)) return -1;
    // A null payload starts a new text, whereas an empty string has no lines to scan and goes on
    // to append_value.
    if (*payload == nullptr) return create_payload(payload, key, stored);

    inform("Searching value of key \"%s\"...\n", key);
    PayloadLine line;
    if (find_key_line(*payload, key, true, line)) {
        inform("Key \"%s\" has been found\n", key);
        return replace_value(payload, line, stored);
    }
    inform("Key \"%s\" has not been found in the payload\n", key);
    return append_value(payload, key, stored);
}

}  // extern "C"
