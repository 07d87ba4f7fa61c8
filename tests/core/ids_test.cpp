/*
 * Checks the forms of generated ids and tokens and compares the digest and base64 helpers with
 * known answers.
 */
#include "core/ids.h"
#include "core/pattern.h"

#include <gtest/gtest.h>

#include <set>

TEST(Ids, HexIdsAndUuidsHaveTheirFormsAndDoNotRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = moravel::new_hex_id();
        EXPECT_TRUE(moravel::Pattern("[0-9a-f]{32}").full_match(id)) << id;
        EXPECT_TRUE(seen.insert(id).second);
    }
    std::string uuid = moravel::new_uuid();
    EXPECT_TRUE(moravel::Pattern("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}").full_match(uuid))
        << uuid;
    // 32 bytes are 256 bits; at six bits a character that takes 43 characters without padding.
    EXPECT_EQ(moravel::new_url_token(32).size(), 43u);
}

TEST(Ids, Digests) {
    EXPECT_EQ(moravel::sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(moravel::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(moravel::base64_encode("foob"), "Zm9vYg==");
    // The bytes make the sextets 62, 63 and 60; the URL alphabet writes the first two as - and _.
    EXPECT_EQ(moravel::base64_encode("\xfb\xff", true, false), "-_8");
}
