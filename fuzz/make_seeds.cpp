// SPDX-License-Identifier: Apache-2.0
// Writes the seed tokens of the decoder and round-trip fuzzers: tokens of
// every suite, both versions and a few compression levels, made by
// zephyl_encode with the fuzzers' instance. Usage: fuzz_make_seeds <corpus dir>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

// One key=value pair per line; the memberOf value itself contains '=', so only the first one on a
// line separates key from value.
const char kSession[] =
    "subject=jdoe\n"
    "vl_attribute_list=mail,givenName,memberOf\n"
    "mail=john.doe@example.com\n"
    "givenName='John Q'\n"
    "memberOf=cn=staff,ou=groups,dc=example,dc=com\n"
    "not-before=2026-12-18T10:00:00Z\n"
    "renew-until=2026-12-18T12:00:00Z\n"
    "not-on-or-after=2026-12-18T18:00:00Z\n"
    "authnContext=urn:oasis:names:tc:SAML:2.0:ac:classes:PasswordProtectedTransport\n";

// One token to make: name and suite form the file name, while suite, version, level and text go
// both into the encoded record or instance and into the round-trip seed.
struct Seed {
    const char *name;
    int suite;
    int version;
    int level;
    std::string text;
};

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Adds whole lines until the text reaches 3000 bytes. The values come from arithmetic, not a
// random source, so every run gives the same text: i = 13 yields 102947 % 100003 = 2944.
std::string long_text() {
    std::string text;
    for (int i = 0; text.size() < 3000; ++i)
        text += "attr" + std::to_string(i) + "=value-" + std::to_string(i * 7919 % 100003) + "\n";
    return text;
}

}  // namespace

// Collects 21 seeds, five for each of the four suites and one empty, then writes each under the
// same base name into three corpora. The first token that cannot be made or decoded ends the run
// with status 1, leaving the files already written.
int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
        return 2;
    }
    // The subdirectories decode_text, decode_structure and token_roundtrip must already exist,
    // since opening an output stream creates files but not directories.
    std::string dir = argv[1];
    fuzz::start_library();
    zephyl_instance *instance = fuzz::password_instance();

    std::vector<Seed> seeds;
    for (int suite = 0; suite <= 3; ++suite) {
        std::string s = std::to_string(suite);
        seeds.push_back({"small", suite, 1, 9, "subject=x\n"});
        seeds.push_back({"session", suite, 1, 9, kSession});
        seeds.push_back({"session-level0", suite, 1, 0, kSession});
        seeds.push_back({"session-v0", suite, 0, -1, kSession});
        seeds.push_back({"long", suite, 1, 6, long_text()});
    }
    seeds.push_back({"empty", 0, 1, 9, ""});

    for (const Seed &seed : seeds) {
        // All seeds share one instance, so the level is set again before every encoding; otherwise
        // the previous seed's level would carry over.
        set_zephyl_zlib_compression_level(instance, seed.level);
        zephyl_tokendata record{};
        record.version = static_cast<uint8_t>(seed.version);
        record.cipher_suite = static_cast<uint8_t>(seed.suite);
        // An empty payload is passed as null with length 0, the same form payload_well_formed
        // expects back. Otherwise the record only borrows the seed's text, so
        // zephyl_free_tokendata is not called on it.
        record.payload = seed.text.empty() ? nullptr : const_cast<char *>(seed.text.c_str());
        record.payload_length = static_cast<int32_t>(seed.text.size());
        char *token = zephyl_encode(instance, &record, nullptr, nullptr, nullptr);
        if (token == nullptr) {
            fprintf(stderr, "cannot encode seed %s of suite %i\n", seed.name, seed.suite);
            return 1;
        }
        std::string base = std::string(seed.name) + "-suite" + std::to_string(seed.suite);
        write_file(dir + "/decode_text/" + base, token);

        unsigned char *structure = nullptr;
        int length = 0;
        // The decode_structure target applies the text coding to its input itself, so its seed has
        // to be the raw bytes beneath that coding.
        if (base64_url_safe_modified_decode(token, static_cast<int>(strlen(token)), &structure,
                                            &length) != 0)
            return 1;
        // The structure is binary, so the string is built with an explicit length; a C string
        // would stop at the first zero byte.
        write_file(dir + "/decode_structure/" + base,
                   std::string(reinterpret_cast<char *>(structure), static_cast<size_t>(length)));
        zephyl_free(structure);
        zephyl_free(token);

        // Three leading bytes hold suite, level + 1 and version, followed by the payload text.
        // Adding one turns level -1 into 0: "session-v0" in suite 2 starts with the bytes 2, 0, 0.
        std::string roundtrip;
        roundtrip += static_cast<char>(seed.suite);
        roundtrip += static_cast<char>(seed.level + 1);
        roundtrip += static_cast<char>(seed.version);
        write_file(dir + "/token_roundtrip/" + base, roundtrip + seed.text);
    }
    zephyl_release_instance(instance);
    return 0;
}
