// SPDX-License-Identifier: Apache-2.0
// Session exposure's request-free texts. Input: name, NUL, other name (also
// the exposed-name prefix), NUL, payload text. Header names compare as
// CGI-style upper-case with punctuation as '_'; payload lines split back
// into their text; each exposed value is what the library's payload reader
// returns for the same key, line for line.
#include <set>
#include <vector>

#include "exposure_text.h"
#include "fuzz_support.h"
#include "module_support.h"

namespace {

// Each check here holds the library's answer against a small model written out by hand. The entry
// point first compares two names under a folding that maps letters to upper case and other
// punctuation to '_', so "a-b" equals "A_B". It then splits the payload into lines, decodes the
// attribute lines into a list, and looks the same keys up through the payload reader. The list has
// to keep payload order, because the lookup is compared position by position.
char folded(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
    return '_';
}

// Testing the size first keeps name[i] in range. An empty prefix fits every name, since the loop
// then has nothing to compare.
bool folded_prefix(const std::string &name, const std::string &prefix) {
    if (name.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (folded(name[i]) != folded(prefix[i])) return false;
    return true;
}

void check_header_names(const std::string &a, const std::string &b) {
    for (char c : a) {
        unsigned char f = fold_header_name_byte(static_cast<unsigned char>(c));
        // The second test demands that folding be idempotent: '-' becomes '_', and '_' must stay
        // '_'.
        if (f != static_cast<unsigned char>(folded(c)) || fold_header_name_byte(f) != f)
            fuzz::fail("header name byte folded wrongly");
    }
    if (header_name_has_prefix(a.c_str(), b.c_str()) != (folded_prefix(a, b) ? 1 : 0))
        fuzz::fail("prefix comparison differs from the folded one");
    const int match = header_names_match(a.c_str(), b.c_str());
    if (match != header_names_match(b.c_str(), a.c_str())) fuzz::fail("match is not symmetric");
    // Folding maps one byte to one byte, so equal length plus a folded prefix amounts to equality
    // of the whole names. The result is compared with 1 or 0 exactly, so another non-zero value
    // would count as a difference.
    if (match != ((a.size() == b.size() && folded_prefix(a, b)) ? 1 : 0))
        fuzz::fail("match differs from the folded comparison");
    if (header_names_match(a.c_str(), a.c_str()) != 1) fuzz::fail("a name does not match itself");
}

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trimmed(const char *key, size_t length) {
    // Text made up of blanks alone gives an empty key: begin reaches end, and the second loop
    // stops at begin.
    size_t begin = 0, end = length;
    while (begin < end && blank(key[begin])) ++begin;
    while (end > begin && blank(key[end - 1])) --end;
    return std::string(key + begin, end - begin);
}

struct Attribute {
    std::string key;  // as the reader compares it: trimmed
    std::string value;
};

// Splits the payload line by line, checking that the parts are the line's
// own text, and decodes every attribute line.
std::vector<Attribute> split_payload(apr_pool_t *pool, const std::string &payload,
                                     const std::string &prefix) {
    std::vector<Attribute> attributes;
    std::string rebuilt;
    const char *line = payload.c_str();
    while (line != nullptr) {
        PayloadAttributeLine parts;
        const char *next = split_payload_line(line, &parts);
        const char *lf = strchr(line, '\n');
        const char *end = lf != nullptr ? lf : line + strlen(line);
        const std::string text(line, end);
        // A line feed that ends the payload opens no further line: "a=1\n" is one line with a null
        // successor, while "a=1\n\nb=2" is three, the middle one empty.
        if (next != (lf != nullptr && lf[1] != '\0' ? lf + 1 : nullptr))
            fuzz::fail("next line is not the one after the line feed");
        if (parts.has_equals) {
            const std::string key(parts.key, parts.key_length);
            // The key has to start where the line starts and hold no '=', so the first '=' is the
            // split: "a=b=c" gives key "a" and value "b=c".
            if (parts.key != line || key.find('=') != std::string::npos ||
                key + "=" + std::string(parts.value, parts.value_length) != text)
                fuzz::fail("line split is not the line's text");
        } else if (text.find('=') != std::string::npos) {
            fuzz::fail("a line with '=' has no key part");
        }
        rebuilt += text + (lf != nullptr ? "\n" : "");
        if (parts.has_equals && is_attribute_key(parts.key, parts.key_length)) {
            const char *name =
                build_exposed_name(pool, prefix.c_str(), parts.key, parts.key_length);
            std::string expected;
            // Unlike folded(), this upper-cases a to z and leaves punctuation alone, so a '-' in
            // the key stays a '-'.
            for (char c : prefix + std::string(parts.key, parts.key_length))
                expected += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            if (name == nullptr || std::string(name, strlen(name)) != expected.c_str())
                fuzz::fail("exposed name is not the upper-cased prefix and key");
            const char *value = decode_exposed_value(pool, parts.value, parts.value_length);
            if (value == nullptr) fuzz::fail("no exposed value");
            // The key is trimmed only here; the exposed name above is built from the untrimmed
            // one. Both strings are copies, so the list does not depend on the pool.
            attributes.push_back({trimmed(parts.key, parts.key_length), value});
        }
        line = next;
    }
    // Catches a line that was skipped or visited twice, which the checks on single lines cannot
    // see. An empty payload passes through the loop once and rebuilds to an empty text.
    if (rebuilt != payload) fuzz::fail("lines do not make up the payload");
    return attributes;
}

// The library's reader takes every well-formed line of the key, in order.
void compare_with_reader(const std::string &payload, const std::vector<Attribute> &attributes) {
    std::set<std::string> keys;
    for (const Attribute &attribute : attributes) {
        // One lookup returns the values of all lines with this key, so a repeated key needs no
        // second pass.
        if (!keys.insert(attribute.key).second) continue;
        // The key was inserted just before, so the fifth distinct key ends the loop and at most
        // four are looked up, which bounds the work for each input.
        if (keys.size() > 4) break;
        char **values = zephyl_get_payload_values_array(payload.c_str(), attribute.key.c_str());
        size_t i = 0;
        for (const Attribute &other : attributes) {
            if (other.key != attribute.key) continue;
            // The null tests come before the comparison, so an absent or too short array is
            // reported instead of read.
            if (values == nullptr || values[i] == nullptr || other.value != values[i])
                fuzz::fail("exposed value differs from the payload reader's");
            ++i;
        }
        // After the matching lines, i must stand on the array's null terminator. For lines "a=1",
        // "b=2", "a=3" and key "a", i is 2 here.
        if (values == nullptr || values[i] != nullptr) fuzz::fail("reader found more lines");
        zephyl_free_values_array(values);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::InputPool pool;
    const fuzz::Parts in = fuzz::split(data, size, 3);
    check_header_names(in.part[0], in.part[1]);
    // Cuts the text at its first NUL, as the library reads C strings. With bytes left behind a
    // NUL, the rebuilt lines could not equal the payload.
    const std::string payload = in.part[2].c_str();
    compare_with_reader(payload, split_payload(pool.get(), payload, in.part[1]));
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (is_update_flag_key(in.part[0].data(), in.part[0].size()) !=
        (in.part[0].rfind(VLAA_ZPH_UPDATE_FLAG, 0) == 0 ? 1 : 0))
        fuzz::fail("update flag misjudged");
    return 0;
}
