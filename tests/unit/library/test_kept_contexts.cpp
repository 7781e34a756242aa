// SPDX-License-Identifier: Apache-2.0
// The cipher and MAC contexts a thread keeps for the instances' kept keys:
// every token is made and checked with its own instance's key, whichever
// instance the thread used before, also one at a released instance's
// address or after a new password, in threads and in a forked child.
#include <openssl/evp.h>

#include <atomic>
#include <thread>

#include "forked_child.h"
#include "token_fixture.h"

namespace {

using namespace tokentest;

reftoken::Bytes bytes_of(const std::string &text) {
    return reftoken::Bytes(text.begin(), text.end());
}

std::string base64_of(const std::string &text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]),
                            reinterpret_cast<const unsigned char *>(text.data()),
                            static_cast<int>(text.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// An instance whose kept keys come from password (the fixture's salt and
// iterations); null on failure.
zephyl_instance *instance_with(const std::string &password) {
    zephyl_instance *instance = zephyl_create_instance();
    if (instance == nullptr) return nullptr;
    if (set_zephyl_iterations_number(instance, kIterations) != 0 ||
        set_zephyl_salt(instance, kSalt, sizeof kSalt) != 0 ||
        set_zephyl_password(instance, base64_of(password).c_str()) != 0) {
        zephyl_release_instance(instance);
        return nullptr;
    }
    return instance;
}

reftoken::Bytes key_of(const std::string &password, int suite) {
    return reftoken::derive_key(bytes_of(password), salt_bytes(), kIterations, suite);
}

// The text zephyl_decode opens, or "(refused)".
std::string opened_by(zephyl_instance *instance, const std::string &token) {
    zephyl_tokendata record{};
    if (zephyl_decode(instance, token.c_str(), &record, nullptr, nullptr, nullptr) != 0)
        return "(refused)";
    std::string text(record.payload, static_cast<size_t>(record.payload_length));
    zephyl_free_tokendata(&record);
    return text;
}

// The text the independent reference opens with key, or "(refused)".
std::string opened_with(const reftoken::Bytes &key, const std::string &token) {
    reftoken::Opened opened;
    std::string why;
    return reftoken::open(token, key, &opened, &why) ? opened.text : "(refused)";
}

std::string reference_token(int suite, const reftoken::Bytes &key, const std::string &text) {
    reftoken::Fields fields;
    fields.suite = static_cast<uint8_t>(suite);
    fields.text = text;
    fields.key = key;
    return reftoken::build_text(fields);
}

// What one instance's tokens must do, checked against the reference: its
// own tokens open with its key only, and it opens a token made with its key
// and refuses one made with another.
void expect_own_key(zephyl_instance *instance, const std::string &password,
                    const std::string &other, int suite, const std::string &text) {
    std::string token = encode_with(instance, suite, text);
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(opened_with(key_of(password, suite), token), text);
    EXPECT_EQ(opened_with(key_of(other, suite), token), "(refused)");
    EXPECT_EQ(opened_by(instance, reference_token(suite, key_of(password, suite), text)), text);
    EXPECT_EQ(opened_by(instance, reference_token(suite, key_of(other, suite), text)), "(refused)");
}

class KeptContexts : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override { set_zephyl_verbose_level(0); }
};

TEST_P(KeptContexts, TwoInstancesAlternatedOnOneThreadEachUseTheirOwnKey) {
    const int suite = GetParam();
    zephyl_instance *alpha = instance_with("alpha password");
    zephyl_instance *bravo = instance_with("bravo password");
    ASSERT_NE(alpha, nullptr);
    ASSERT_NE(bravo, nullptr);
    for (int round = 0; round < 4; ++round) {
        std::string text = "round=" + std::to_string(round) + "\n";
        expect_own_key(alpha, "alpha password", "bravo password", suite, text);
        expect_own_key(bravo, "bravo password", "alpha password", suite, text);
        EXPECT_EQ(opened_by(bravo, encode_with(alpha, suite, text)), "(refused)");
        EXPECT_EQ(opened_by(alpha, encode_with(bravo, suite, text)), "(refused)");
    }
    zephyl_release_instance(alpha);
    zephyl_release_instance(bravo);
}

// Under the address sanitizer a released block is not handed out again at
// once; the new password on one instance keeps the address for certain.
TEST_P(KeptContexts, AnInstanceMadeAfterAReleasedOneUsesItsOwnKey) {
    const int suite = GetParam();
    std::string previous = "password 0";
    for (int i = 1; i <= 8; ++i) {
        std::string password = "password " + std::to_string(i);
        zephyl_instance *instance = instance_with(password);
        ASSERT_NE(instance, nullptr);
        expect_own_key(instance, password, previous, suite, "uid=u" + std::to_string(i) + "\n");
        zephyl_release_instance(instance);
        previous = password;
    }
}

TEST_P(KeptContexts, ANewPasswordOnTheSameInstanceTakesEffectAtOnce) {
    const int suite = GetParam();
    zephyl_instance *instance = instance_with("first password");
    ASSERT_NE(instance, nullptr);
    expect_own_key(instance, "first password", "second password", suite, "uid=a\n");
    ASSERT_EQ(set_zephyl_password(instance, base64_of("second password").c_str()), 0);
    expect_own_key(instance, "second password", "first password", suite, "uid=a\n");
    zephyl_release_instance(instance);
}

TEST_P(KeptContexts, ThreadsWithInstancesOfTheirOwnAndOneShared) {
    const int suite = GetParam();
    constexpr int kThreads = 6, kRounds = 40;
    zephyl_instance *shared = instance_with("shared password");
    ASSERT_NE(shared, nullptr);
    const reftoken::Bytes shared_key = key_of("shared password", suite);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::string password = "thread password " + std::to_string(t);
            zephyl_instance *own = instance_with(password);
            if (own == nullptr) return;
            const reftoken::Bytes own_key = key_of(password, suite);
            for (int i = 0; i < kRounds; ++i) {
                std::string text = "t=" + std::to_string(t) + "&i=" + std::to_string(i) + "\n";
                std::string mine = encode_with(own, suite, text);
                std::string theirs = encode_with(shared, suite, text);
                bool ok =
                    opened_with(own_key, mine) == text && opened_with(shared_key, theirs) == text &&
                    opened_by(own, mine) == text && opened_by(shared, theirs) == text &&
                    opened_by(shared, mine) == "(refused)" && opened_by(own, theirs) == "(refused)";
                if (ok) ++good;
            }
            zephyl_release_instance(own);
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(good.load(), kThreads * kRounds);
    zephyl_release_instance(shared);
}

// Apache's prefork children inherit the parent's thread: the contexts come
// along keyed as they were, and instances made in the child get new keys.
TEST_P(KeptContexts, AForkedChildUsesWhatItInheritedAndItsOwnInstances) {
    const int suite = GetParam();
    zephyl_instance *parent = instance_with("parent password");
    ASSERT_NE(parent, nullptr);
    std::string before = encode_with(parent, suite, "uid=p\n");  // the contexts are keyed
    ASSERT_EQ(opened_by(parent, before), "uid=p\n");
    forked::ChildResult child = forked::run_in_child([&](std::string &output) {
        bool ok = opened_by(parent, before) == "uid=p\n";
        std::string inherited = encode_with(parent, suite, "uid=c\n");
        zephyl_release_instance(parent);
        zephyl_instance *own = instance_with("child password");
        std::string made = own ? encode_with(own, suite, "uid=c\n") : "";
        output = inherited + " " + made;
        return ok && own != nullptr && opened_by(own, inherited) == "(refused)";
    });
    EXPECT_TRUE(child.succeeded);
    const std::string &both = child.output;
    size_t blank = both.find(' ');
    ASSERT_NE(blank, std::string::npos);
    EXPECT_EQ(opened_with(key_of("parent password", suite), both.substr(0, blank)), "uid=c\n");
    EXPECT_EQ(opened_with(key_of("child password", suite), both.substr(blank + 1)), "uid=c\n");
    zephyl_release_instance(parent);
}

INSTANTIATE_TEST_SUITE_P(EncryptingSuites, KeptContexts, ::testing::Values(1, 2, 3));

}  // namespace
