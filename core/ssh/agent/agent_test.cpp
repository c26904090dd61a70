#include "core/ssh/agent/agent.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>

#include <cstdio>

#include "tests/command_output.h"
#include "tests/ssh_connection_kit.h"

namespace kelvo::ssh {
namespace {

using testing::make_key;
using testing::read_text_file;

std::string u32(std::uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
    return out;
}
std::string str(std::string_view bytes) {
    return u32(static_cast<std::uint32_t>(bytes.size())) + std::string(bytes);
}

// Splits "string, string" out of a signature blob.
std::pair<std::string, std::string> signature_parts(std::string_view blob) {
    auto length = [](std::string_view b) {
        return (std::uint32_t(std::uint8_t(b[0])) << 24) | (std::uint32_t(std::uint8_t(b[1])) << 16) |
               (std::uint32_t(std::uint8_t(b[2])) << 8) | std::uint32_t(std::uint8_t(b[3]));
    };
    auto first = length(blob);
    std::string name(blob.substr(4, first));
    auto rest = blob.substr(4 + first);
    return {name, std::string(rest.substr(4, length(rest)))};
}

// The public key of a .pub file as PEM, by ssh-keygen.
std::string public_pem(const std::string& path) {
    return kelvo::testing::command_text("ssh-keygen -e -m PKCS8 -f '" + path + "'");
}

class AgentAnswerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Keys as ssh-keygen stores them by default: the OpenSSH container,
        // protected by a passphrase.
        for (std::string type : {"ed25519", "rsa", "ecdsa"}) {
            auto path = make_key(dir, "id_" + type, type, "pass");
            auto key = keys::private_key_decode(read_text_file(path), "pass");
            ASSERT_TRUE(key.has_value()) << error_message(key.error());
            auto identity = agent_identity(type + " key", std::move(*key));
            ASSERT_TRUE(identity.has_value());
            identities.push_back(std::move(*identity));
            if (type == "rsa") pem[type] = public_pem(path.string() + ".pub");
        }
    }
    // The signature blob of a sign request for identity i, or none.
    std::optional<std::string> sign(std::size_t i, std::string_view data,
                                    std::optional<std::uint32_t> flags) {
        std::string request = "\x0d" + str(identities[i].public_blob) + str(data);
        if (flags) request += u32(*flags);
        auto answer = agent_answer(request, identities, &events);
        if (!answer) return std::nullopt;
        EXPECT_EQ((*answer)[0], '\x0e');
        return answer->substr(5);
    }

    struct Events final : ConnectionEvents {
        void stage(SessionStage) override {}
        void log(LogEntry) override {}
        void prompt(std::uint64_t, Prompt) override {}
        void banner(std::string) override {}
        void remember(RememberedSecret) override {}
        void agent_used(std::string label) override { used.push_back(std::move(label)); }
        std::vector<std::string> used;
    } events;
    kelvo::testing::TempDir dir{"kelvo-agent"};
    AgentIdentities identities;
    std::map<std::string, std::string> pem;
};

TEST_F(AgentAnswerTest, ListsIdentitiesInOrderWithLabels) {
    auto answer = agent_answer("\x0b", identities, nullptr);
    ASSERT_TRUE(answer.has_value());
    std::string expected = "\x0c" + u32(3);
    for (const auto& identity : identities) expected += str(identity.public_blob) + str(identity.label);
    EXPECT_EQ(*answer, expected);
    EXPECT_EQ(agent_answer("\x0b", {}, nullptr), std::string("\x0c") + u32(0));
}

TEST_F(AgentAnswerTest, RsaHashFollowsTheFlagsAndNeverSha1) {
    struct Case {
        std::optional<std::uint32_t> flags;
        const char* algorithm;
    };
    for (const Case& c :
         {Case{std::nullopt, "rsa-sha2-512"}, Case{0, "rsa-sha2-512"}, Case{2, "rsa-sha2-256"},
          Case{4, "rsa-sha2-512"}, Case{6, "rsa-sha2-512"}, Case{0x102, "rsa-sha2-256"}}) {
        SCOPED_TRACE(c.algorithm);
        auto blob = sign(1, "data to sign", c.flags);
        ASSERT_TRUE(blob.has_value());
        auto [name, signature] = signature_parts(*blob);
        EXPECT_EQ(name, c.algorithm);
        // The signature verifies with the key's public half.
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(
            BIO_new_mem_buf(pem["rsa"].data(), static_cast<int>(pem["rsa"].size())), BIO_free);
        EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
        ASSERT_NE(key, nullptr);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(context, nullptr, name == "rsa-sha2-256" ? EVP_sha256() : EVP_sha512(), nullptr,
                             key);
        EXPECT_EQ(
            EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                             signature.size(), reinterpret_cast<const unsigned char*>("data to sign"), 12),
            1);
        EVP_MD_CTX_free(context);
        EVP_PKEY_free(key);
    }
    EXPECT_EQ(events.used.size(), 6u);
    EXPECT_EQ(events.used[0], "rsa key");
}

TEST_F(AgentAnswerTest, Ed25519AndEcdsaSignWithTheirOwnAlgorithm) {
    auto blob = sign(0, "payload", 2u);
    ASSERT_TRUE(blob.has_value());
    auto [name, signature] = signature_parts(*blob);
    EXPECT_EQ(name, "ssh-ed25519");
    ASSERT_EQ(signature.size(), 64u);
    // The public key is the last 32 bytes of the key blob.
    const std::string& key_blob = identities[0].public_blob;
    auto public_key = reinterpret_cast<const unsigned char*>(key_blob.data() + key_blob.size() - 32);
    EXPECT_EQ(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                          reinterpret_cast<const unsigned char*>("payload"), 7, public_key),
              0);

    auto ecdsa = sign(2, "payload", 4u);
    ASSERT_TRUE(ecdsa.has_value());
    EXPECT_EQ(signature_parts(*ecdsa).first, "ecdsa-sha2-nistp256");
    EXPECT_EQ(events.used, (std::vector<std::string>{"ed25519 key", "ecdsa key"}));
}

TEST_F(AgentAnswerTest, BadRequestsGetNoAnswerAndNoEvent) {
    const std::string blob = identities[0].public_blob;
    const std::string cases[] = {
        "",
        "\x0d",
        "\x0d" + u32(1000) + "x",                        // blob runs past the end
        "\x0d" + str(blob),                              // no data length
        "\x0d" + str(blob) + u32(100) + "short",         // data runs past the end
        "\x0d" + str("not a forwarded key") + str("x"),  // unknown key
        "\x11" + str("ssh-ed25519"),                     // add identity
        "\x16",                                          // lock
    };
    for (const auto& request : cases) EXPECT_FALSE(agent_answer(request, identities, &events).has_value());
    EXPECT_FALSE(agent_answer("\x0d" + str(blob) + str("x"), {}, &events).has_value());
    EXPECT_TRUE(events.used.empty());
}

TEST_F(AgentAnswerTest, TheFirstOfTwoEqualKeysSigns) {
    AgentIdentities twice{identities[0], identities[0]};
    twice[0].label = "first";
    twice[1].label = "second";
    auto answer = agent_answer("\x0d" + str(twice[0].public_blob) + str("x"), twice, &events);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(events.used, std::vector<std::string>{"first"});
}

}  // namespace
}  // namespace kelvo::ssh
