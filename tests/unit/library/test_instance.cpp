// SPDX-License-Identifier: Apache-2.0
// The library frame (zephyl.cpp): the cipher-suite constants, the instance
// record and its settings, handle checks and the memory functions. The log
// functions are tested in test_log.cpp, the deployment settings and the
// start-up in test_settings.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "internal.h"
#include "log_sink.h"
#include "vl_version.h"

namespace {

using logsink::kErr;
using logsink::kInfo;

// Gives each test a fresh instance at verbose level 5 with an empty captured log, so that a log
// check sees only what the test's own calls wrote.
class InstanceTest : public ::testing::Test {
  protected:
    // The level goes up before the instance is made, and the second clear drops whatever that
    // creation logged. A failed assertion here keeps the test body from running on a null handle.
    void SetUp() override {
        set_zephyl_verbose_level(5);
        logsink::clear();
        handle = zephyl_create_instance();
        ASSERT_NE(handle, nullptr);
        logsink::clear();
    }
    // Runs even when SetUp failed, hence the null check. The verbose level belongs to the whole
    // process, so it goes back to 0 for tests that do not use this fixture.
    void TearDown() override {
        if (handle) zephyl_release_instance(handle);
        set_zephyl_verbose_level(0);
        logsink::clear();
    }
    zephyl_instance *handle = nullptr;
};

TEST(CipherSuiteTable, IdsNamesAndConstants) {
    struct Row {
        int id;
        int valid;
        const char *name;
        int iv, key, block;
    };
    // Ids -1 and 4 lie just outside the range 0 to 3 and give a null name and -1 for each length.
    // Suite 0 is valid with lengths of 0, so a caller must tell 0 from -1.
    const Row rows[] = {
        {-1, 0, nullptr, -1, -1, -1},
        {0, 1, "null (test case)", 0, 0, 0},
        {1, 1, "AES, key size 256 bits, CBC mode, PKCS5 padding", 16, 32, 16},
        {2, 1, "AES, key size 128 bits, CBC mode, PKCS5 padding", 16, 16, 16},
        {3, 1, "Triple DES, key size 168 bits, CBC mode, PKCS5 padding", 8, 24, 8},
        {4, 0, nullptr, -1, -1, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(is_valid_cipher_suite(r.id), r.valid);
        const char *name = zephyl_get_cipher_suite_name(r.id);
        if (r.name == nullptr)
            EXPECT_EQ(name, nullptr);
        else
            EXPECT_STREQ(name, r.name);
        EXPECT_EQ(suite_iv_length(r.id), r.iv);
        EXPECT_EQ(suite_key_length(r.id), r.key);
        EXPECT_EQ(suite_block_size(r.id), r.block);
    }
    // The two literals are joined at compile time, so VL_VERSION has to be a string literal.
    EXPECT_STREQ(get_zephyl_library_version(), "Zephyl/" VL_VERSION);
}

TEST_F(InstanceTest, NewInstanceHasTheDefaults) {
    // Starts as a value that is none of the defaults, so a getter that returned 0 without writing
    // would be noticed.
    int value = -5;
    EXPECT_EQ(get_zephyl_cipher_suite(handle, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(get_zephyl_zlib_compression_level(handle, &value), 0);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(get_zephyl_iterations_number(handle, &value), 0);
    EXPECT_EQ(value, 1000);
    EXPECT_TRUE(logsink::has("Iterations number for the ZPH API instance: 1000", kInfo));
    // Compares addresses: a new instance points at the deployment's default salt and holds no
    // copy, so a later change of those bytes would show through the instance.
    EXPECT_EQ(handle->salt, deployment.default_salt);
    EXPECT_EQ(handle->salt_length, 8);
    EXPECT_EQ(handle->password, nullptr);
    EXPECT_EQ(handle->keymanager, nullptr);
    // Null value pointers are allowed.
    EXPECT_EQ(get_zephyl_cipher_suite(handle, nullptr), 0);
    EXPECT_EQ(get_zephyl_zlib_compression_level(handle, nullptr), 0);
    EXPECT_EQ(get_zephyl_iterations_number(handle, nullptr), 0);
}

// Uses no fixture, because SetUp clears the messages of creation and TearDown would release the
// handle a second time.
TEST(InstanceLifecycle, CreateAndReleaseLogTheirSteps) {
    set_zephyl_verbose_level(5);
    logsink::clear();
    zephyl_instance *h = zephyl_create_instance();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(logsink::has("Creating an ZPH API instance...", kInfo));
    EXPECT_TRUE(logsink::has("Succeeded to create an ZPH API instance", kInfo));
    // The text is Base64 for "secret". Without a password there would be no buffer to free, and
    // the first of the messages expected below would be missing.
    ASSERT_EQ(set_zephyl_password(h, "c2VjcmV0"), 0);
    logsink::clear();
    EXPECT_EQ(zephyl_release_instance(h), 0);
    // The whole list is compared, so the password buffer has to be released before the record that
    // points to it, and no further line may appear.
    const std::vector<std::string> expected = {
        "Releasing buffer, dynamically allocated for the obfuscated password...",
        "Releasing an ZPH API instance...",
    };
    std::vector<std::string> texts;
    for (const auto &line : logsink::lines()) texts.push_back(line.text);
    EXPECT_EQ(texts, expected);
    set_zephyl_verbose_level(0);
}

// Every handle operation with its message stem.
struct HandleOperation {
    // Start of the error text; the test appends " - handle is null" or " - handle is not valid" to
    // it.
    const char *stem;
    std::function<int(zephyl_instance *)> call;
    // What the call returns for a refused handle: -1, or 0 for the two availability queries, whose
    // answer is a truth value.
    int failure;
};

// A getter called with a place for its value.
template <int (*Get)(zephyl_instance *, int *)>
int read_with(zephyl_instance *h) {
    // Left unset, since the handle is expected to be refused before a value is written and only
    // the return code is passed on.
    int value;
    return Get(h, &value);
}

// Wraps functions of different signatures into one shape, so that a single loop can drive them.
// The other arguments are acceptable ones, such as 5 iterations, suite 2 or level 1, which leaves
// the handle as the sole reason for a refusal.
std::vector<HandleOperation> handle_operations() {
    // Static, so the lambda can name it without a capture and the bytes still exist when the
    // lambda runs after this function has returned.
    static const unsigned char salt[4] = {1, 2, 3, 4};
    return {
        {"Cannot release an ZPH API instance", zephyl_release_instance, -1},
        {"Cannot get iterations number for the ZPH API instance",
         read_with<get_zephyl_iterations_number>, -1},
        {"Cannot set iterations number for the ZPH API instance",
         [](zephyl_instance *h) { return set_zephyl_iterations_number(h, 5); }, -1},
        {"Cannot get cipher suite of the ZPH API instance", read_with<get_zephyl_cipher_suite>, -1},
        {"Cannot set cipher suite for the ZPH API instance",
         [](zephyl_instance *h) { return set_zephyl_cipher_suite(h, 2); }, -1},
        {"Cannot set cipher suite for the ZPH API instance",
         [](zephyl_instance *h) { return set_zephyl_cipher_suite_str(h, "2"); }, -1},
        {"Cannot get compression level of the ZPH API instance",
         read_with<get_zephyl_zlib_compression_level>, -1},
        {"Cannot set compression level for the ZPH API instance",
         [](zephyl_instance *h) { return set_zephyl_zlib_compression_level(h, 1); }, -1},
        {"Cannot set cipher suite for the ZPH API instance", set_zephyl_debug_mode, -1},
        {"Cannot set salt for the ZPH API instance",
         [](zephyl_instance *h) { return set_zephyl_salt(h, salt, 4); }, -1},
        {"Cannot set flag, which dictates for the ZPH API instance, whether to enable or "
         "disable 3DES-decryption of password",
         [](zephyl_instance *h) { return set_zephyl_obfuscate_password_str(h, "true"); }, -1},
        {"Cannot set keymanager function for the ZPH API instance",
         [](zephyl_instance *h) { return set_keymanager(h, nullptr); }, -1},
        {"Cannot check whether KeyManager is available for the ZPH API instance",
         is_keymanager_available, 0},
        {"Cannot check whether password-based keys generation is available for the ZPH API "
         "instance",
         is_password_based_generation_available, 0},
        {"Cannot set password for password-based keys generation",
         [](zephyl_instance *h) { return set_zephyl_password(h, "c2VjcmV0"); }, -1},
        {"Cannot set password for password-based keys generation",
         [](zephyl_instance *h) { return set_zephyl_obfuscated_password(h, "c2VjcmV0"); }, -1},
    };
}

// Runs every operation on a null handle and on a copied record. No verbose level is set here, so
// the errors have to be logged at whatever level is in force.
TEST(HandleValidation, NullAndForeignHandlesAreRefusedWithTheStem) {
    // A record whose self does not point back at it: a copy of a real one.
    zephyl_instance *real = zephyl_create_instance();
    ASSERT_NE(real, nullptr);
    // The copy lives on the stack and shares its pointers with the real record. An operation that
    // went ahead, above all the release, would free or change memory that is not the copy's own.
    zephyl_instance foreign = *real;
    for (const HandleOperation &op : handle_operations()) {
        SCOPED_TRACE(op.stem);
        logsink::clear();
        EXPECT_EQ(op.call(nullptr), op.failure);
        EXPECT_TRUE(logsink::has(std::string(op.stem) + " - handle is null", kErr));
        // A null handle gives one line; the general message about an invalid handle is not written
        // for it.
        EXPECT_EQ(logsink::lines().size(), 1u);

        logsink::clear();
        EXPECT_EQ(op.call(&foreign), op.failure);
        auto lines = logsink::lines();
        // Stops the test here if the count is wrong, because the next two checks index into the
        // vector.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].text, "The handle of ZPH API instance is not valid");
        EXPECT_EQ(lines[1].text, std::string(op.stem) + " - handle is not valid");
    }
    // Nothing was changed through the foreign copy's pointers.
    int value = 0;
    EXPECT_EQ(get_zephyl_iterations_number(real, &value), 0);
    EXPECT_EQ(value, 1000);
    // Succeeds because the release tried through the copy was refused and left the real record
    // alive.
    EXPECT_EQ(zephyl_release_instance(real), 0);
    logsink::clear();
}

// Tries both sides of the limit: 1 is the highest refused number and 2 the lowest accepted one.
TEST_F(InstanceTest, IterationsMustBeTwoOrMore) {
    EXPECT_EQ(set_zephyl_iterations_number(handle, 1), -1);
    EXPECT_TRUE(
        logsink::has("Cannot set iterations number for the ZPH API instance - number "
                     "of iterations 1 is incorrect (should be 2 or above)",
                     kErr));
    EXPECT_EQ(handle->iterations, 1000);
    EXPECT_EQ(set_zephyl_iterations_number(handle, 2), 0);
    // The "from 1000" also shows that the refused 1 was not stored in between.
    EXPECT_TRUE(
        logsink::has("Changed iterations number for the ZPH API instance from 1000 to 2", kInfo));
    EXPECT_EQ(handle->iterations, 2);
}

TEST_F(InstanceTest, CompressionLevelRange) {
    // The levels -2 and 10 lie just outside the accepted range. Level -1 is zlib's own default
    // setting, 0 means no compression and 9 the strongest.
    const struct {
        int level;
        int result;
    } cases[] = {{-2, -1}, {-1, 0}, {0, 0}, {9, 0}, {10, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        // Each case starts from 5, which is not among the tested levels. A refused level therefore
        // shows as an unchanged 5, and the "from 5" in the success message holds.
        ASSERT_EQ(set_zephyl_zlib_compression_level(handle, 5), 0);
        logsink::clear();
        EXPECT_EQ(set_zephyl_zlib_compression_level(handle, c.level), c.result);
        int value = 0;
        get_zephyl_zlib_compression_level(handle, &value);
        // For level 10 the setter returns -1 and the getter still gives 5; for level -1 it returns
        // 0 and the getter gives -1.
        EXPECT_EQ(value, c.result == 0 ? c.level : 5);
        std::string text = c.result == 0
                               ? "Changed compression level for the ZPH API instance from 5 to " +
                                     std::to_string(c.level)
                               : "Cannot set compression level for the ZPH API instance - level " +
                                     std::to_string(c.level) + " is not valid";
        EXPECT_TRUE(logsink::has(text, c.result == 0 ? kInfo : kErr));
    }
}

// The message spells out the names of the old and the new suite, so it depends on the name table
// as well as on the setter.
TEST_F(InstanceTest, CipherSuiteChangeNamesBothSuites) {
    EXPECT_EQ(set_zephyl_cipher_suite(handle, 3), 0);
    EXPECT_TRUE(
        logsink::has("Changed cipher suite for the ZPH API instance from \"AES, key "
                     "size 256 bits, CBC mode, PKCS5 padding\" to \"Triple DES, key "
                     "size 168 bits, CBC mode, PKCS5 padding\"",
                     kInfo));
    EXPECT_EQ(set_zephyl_cipher_suite(handle, 4), -1);
    EXPECT_TRUE(logsink::has(
        "Cannot set cipher suite for the ZPH API instance - suite 4 is not valid", kErr));
    // The refused suite 4 leaves the suite set just before it in force.
    EXPECT_EQ(handle->cipher_suite, 3);
}

TEST_F(InstanceTest, CipherSuiteTextIsReadAsANumber) {
    // The number is cut towards zero, so "2.9" selects suite 2 and "-0.5" suite 0. Leading blanks
    // and trailing letters do not matter. Values that no int can hold, such as 1e300 or nan, are
    // reported as suite -1.
    const struct {
        const char *text;
        int result;
        int suite;  // in force afterwards (starting from 1)
        const char *message;
    } cases[] = {
        {"2.9", 0, 2, nullptr},
        {"abc", 0, 0, nullptr},
        {"  3", 0, 3, nullptr},
        {"2abc", 0, 2, nullptr},
        {"0x2", 0, 2, nullptr},  // strtod reads hexadecimal too
        {"-0.5", 0, 0, nullptr},
        {"7", -1, 1, "Cannot set cipher suite for the ZPH API instance - suite 7 is not valid"},
        {"1e300", -1, 1,
         "Cannot set cipher suite for the ZPH API instance - suite -1 is not valid"},
        {"nan", -1, 1, "Cannot set cipher suite for the ZPH API instance - suite -1 is not valid"},
        {"", -1, 1, "Cannot set cipher suite for the ZPH API instance - suite ID string is empty"},
        {nullptr, -1, 1,
         "Cannot set cipher suite for the ZPH API instance - suite ID string is null"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // Going back to suite 1 gives every case the same start, so a refused text must leave 1
        // behind.
        ASSERT_EQ(set_zephyl_cipher_suite(handle, 1), 0);
        logsink::clear();
        EXPECT_EQ(set_zephyl_cipher_suite_str(handle, c.text), c.result);
        EXPECT_EQ(handle->cipher_suite, c.suite);
        // Accepted texts carry no message in the table; for them the return code and the stored
        // suite are the whole check.
        if (c.message) {
            EXPECT_TRUE(logsink::has(c.message, kErr));
        }
    }
    // The text is checked before the handle.
    logsink::clear();
    // Both arguments are unusable here, so the message that appears tells which check ran first.
    EXPECT_EQ(set_zephyl_cipher_suite_str(nullptr, ""), -1);
    EXPECT_TRUE(logsink::has(
        "Cannot set cipher suite for the ZPH API instance - suite ID string is empty", kErr));
    EXPECT_FALSE(logsink::contains("handle is null"));
}

// A new instance starts with suite 1 and level 9, so both zeros below result from this one call.
TEST_F(InstanceTest, DebugModeSelectsTheNullSuiteWithoutCompression) {
    EXPECT_EQ(set_zephyl_debug_mode(handle), 0);
    EXPECT_EQ(handle->cipher_suite, 0);
    EXPECT_EQ(handle->compression_level, 0);
}

TEST_F(InstanceTest, ObfuscationFlagText) {
    const char *stem =
        "Cannot set flag, which dictates for the ZPH API instance, whether to "
        "enable or disable 3DES-decryption of password";
    // Letter case is ignored, but blanks are not trimmed, so "true " is refused. The message for a
    // null string has two blanks before its dash and the one for an empty string has one; the
    // expectations keep that difference.
    const struct {
        const char *text;
        int result;
        int flag;  // in force afterwards, starting from 0
        std::string message;
        int level;
    } cases[] = {
        {"TRUE", 0, 1, "Changed the password obfuscation flag for the ZPH API instance to \"true\"",
         kInfo},
        {"true", 0, 1, "Changed the password obfuscation flag for the ZPH API instance to \"true\"",
         kInfo},
        {"False", 0, 0,
         "Changed the password obfuscation flag for the ZPH API instance to \"false\"", kInfo},
        {nullptr, -1, 0, std::string(stem) + "  - string is null", kErr},
        {"", -1, 0, std::string(stem) + " - string is empty", kErr},
        {"yes", -1, 0, std::string(stem) + " - value \"yes\" does not match \"false\" or \"true\"",
         kErr},
        {"true ", -1, 0,
         std::string(stem) + " - value \"true \" does not match \"false\" or \"true\"", kErr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // Written straight to the field, so each case starts from 0 without a call to the setter.
        // For "False" the flag stays 0 and the message is what shows that the call took effect.
        handle->obfuscate_password = 0;
        logsink::clear();
        EXPECT_EQ(set_zephyl_obfuscate_password_str(handle, c.text), c.result);
        EXPECT_EQ(handle->obfuscate_password, c.flag);
        EXPECT_TRUE(logsink::has(c.message, c.level));
    }
}

// Serves only as a non-null address of the right type; the tests here do not call it.
int fake_keymanager(int, const unsigned char *, int, int, unsigned char **, int *, void *, void *,
                    void *) {
    return -1;
}

TEST_F(InstanceTest, KeymanagerIsStoredAndCleared) {
    EXPECT_EQ(is_keymanager_available(handle), 0);
    EXPECT_EQ(set_keymanager(handle, fake_keymanager), 0);
    EXPECT_TRUE(logsink::has("Setting up a keymanger function for the ZPH API instance...", kInfo));
    EXPECT_EQ(is_keymanager_available(handle), 1);
    // A null function is a valid argument and removes the one stored before; the call returns 0
    // and not an error.
    EXPECT_EQ(set_keymanager(handle, nullptr), 0);
    EXPECT_EQ(is_keymanager_available(handle), 0);
}

TEST_F(InstanceTest, SaltIsStoredUncheckedAndUncopied) {
    // Static, because the instance keeps this address and not the bytes: a salt must stay in place
    // for as long as the instance uses it.
    static const unsigned char salt[3] = {9, 8, 7};
    EXPECT_EQ(set_zephyl_salt(handle, salt, 3), 0);
    EXPECT_EQ(handle->salt, salt);
    EXPECT_EQ(handle->salt_length, 3);
    // The setter takes a null pointer and a negative length as they come and returns 0, so its
    // return code says nothing about whether a key can be derived.
    EXPECT_EQ(set_zephyl_salt(handle, nullptr, -4), 0);
    EXPECT_EQ(handle->salt, nullptr);
    EXPECT_EQ(handle->salt_length, -4);
}

TEST(VerboseLevel, OnlyZeroToFiveAreAccepted) {
    set_zephyl_verbose_level(0);
    logsink::clear();
    // The call returns the level in force afterwards, which is the new one when it was accepted.
    EXPECT_EQ(set_zephyl_verbose_level(2), 2);
    // Logged at inform level, which the new level 2 does not reach.
    EXPECT_FALSE(logsink::contains("Changed verbose level"));
    // Out-of-range levels are ignored, and the caller learns this by getting the old level 2 back.
    EXPECT_EQ(set_zephyl_verbose_level(6), 2);
    EXPECT_EQ(set_zephyl_verbose_level(-1), 2);
    EXPECT_EQ(set_zephyl_verbose_level(2), 2);
    EXPECT_EQ(set_zephyl_verbose_level(3), 3);
    EXPECT_TRUE(logsink::has("Changed verbose level of the Zephyl library from 2 to 3", kInfo));
    // The single line is the change from 2 to 3. The refused levels and the repeated 2 have left
    // no line at all.
    EXPECT_EQ(logsink::lines().size(), 1u);
    set_zephyl_verbose_level(0);
    logsink::clear();
}

TEST(ModuleServrec, IsStoredAndAnnounced) {
    // Level 3 is the lowest at which information messages such as the one checked below are
    // written.
    set_zephyl_verbose_level(3);
    logsink::clear();
    int record = 0;
    zephyl_set_module_servrec(&record);
    EXPECT_EQ(caller_servrec, &record);
    char expected[64];
    // The printed form of %p differs between platforms, so the expected text is built from the
    // same address and not written out.
    snprintf(expected, sizeof expected, "Setting calling module's servrec to %p",
             static_cast<void *>(&record));
    EXPECT_TRUE(logsink::has(expected, kInfo));
    // The global would otherwise go on pointing at a local variable of this test after it returns.
    zephyl_set_module_servrec(nullptr);
    set_zephyl_verbose_level(0);
    logsink::clear();
}

TEST_F(InstanceTest, StringCopies) {
    char *copy = zephyl_strdup("abc");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "abc");
    zephyl_free(copy);
    EXPECT_TRUE(logsink::has("Releasing the dynamically allocated buffer...", kInfo));

    // Covers a cut in the middle, a count beyond the end of the text, a count of 0, which gives an
    // empty string and not null, and a zero byte inside the text, which ends the result.
    const struct {
        const char *text;
        size_t n;
        const char *expected;
    } cases[] = {{"abcdef", 3, "abc"}, {"ab", 10, "ab"}, {"abc", 0, ""}, {"a\0bc", 4, "a"}};
    for (const auto &c : cases) {
        char *part = zephyl_strndup(c.text, c.n);
        ASSERT_NE(part, nullptr);
        EXPECT_STREQ(part, c.expected);
        free(part);
    }
    logsink::clear();
    EXPECT_EQ(zephyl_strdup(nullptr), nullptr);
    EXPECT_TRUE(logsink::has("Cannot duplicate the required string - string is NULL", kErr));
    EXPECT_EQ(zephyl_strndup(nullptr, 4), nullptr);
    EXPECT_TRUE(
        logsink::has("Cannot duplicate the required part of string - string is NULL", kErr));
    logsink::clear();
    // Freeing null is allowed and leaves no release message.
    zephyl_free(nullptr);
    EXPECT_TRUE(logsink::lines().empty());
}

TEST_F(InstanceTest, FreeTokendataEmptiesTheRecord) {
    // A record without buffers and a null record are both accepted in silence, so a caller may
    // clean up without checking first.
    zephyl_tokendata empty = {};
    zephyl_free_tokendata(&empty);
    zephyl_free_tokendata(nullptr);
    EXPECT_TRUE(logsink::lines().empty());

    zephyl_tokendata token = {};
    token.version = 1;
    token.cipher_suite = 2;
    // Both buffers come from the library's own allocation functions, because the record's release
    // function frees them.
    token.payload = zephyl_strdup("a=b");
    token.payload_length = 3;
    token.keyinfo = static_cast<unsigned char *>(zephyl_malloc(4));
    token.keyinfo_length = 4;
    logsink::clear();
    zephyl_free_tokendata(&token);
    // Pointers and lengths are reset together, so the record does not refer to freed memory.
    // Version and suite own no memory and keep their values.
    EXPECT_EQ(token.payload, nullptr);
    EXPECT_EQ(token.payload_length, 0);
    EXPECT_EQ(token.keyinfo, nullptr);
    EXPECT_EQ(token.keyinfo_length, 0);
    EXPECT_EQ(token.version, 1);
    EXPECT_EQ(token.cipher_suite, 2);
    EXPECT_TRUE(logsink::has("Releasing the dynamically allocated payload...", kInfo));
    EXPECT_TRUE(logsink::has("Releasing the dynamically allocated key info meta data...", kInfo));
}

}  // namespace
