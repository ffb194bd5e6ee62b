/*
 * Checks the base64 helpers. Unpadded and padded encoding and decoding must round-trip inputs of
 * every length remainder. Decoding must refuse padding where none belongs, impossible lengths,
 * leftover bits, characters outside the alphabet and line breaks.
 */
#include <gtest/gtest.h>

#include <string>

#include "qv_common/base64.h"

using namespace qv_common;

TEST(Base64, RoundTripsEveryTailLength) {
  // Lengths 0 to 5 cover each possible tail. The last case is built with an explicit length so
  // that its NUL byte is kept.
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},        {"f", "Zg"},        {"fo", "Zm8"},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64::encode_unpadded(c.bytes), c.text);
    auto decoded = base64::decode_unpadded(c.text);
    ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, c.bytes);
  }
}

TEST(Base64, RefusesPaddingStrayLengthsAndTrailingBits) {
  // "Z" and "Zm9vY" have lengths that no byte count produces. "Zh" and "Zm9vYh" are refused for
  // their trailing bits.
  for (const char* text : {"Zg==", "Z", "Zm9vY", "Zh", "Zm9vYh", "Zm-v", "Zm9v\n"}) {
    auto decoded = base64::decode_unpadded(text);
    EXPECT_FALSE(decoded.ok()) << text;
  }
}

TEST(Base64, PaddedRoundTripAndRefusals) {
  for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                   std::string("foob"), std::string("\xff\x00\x10", 3)}) {
    const std::string encoded = base64::encode_padded(bytes);
    EXPECT_EQ(encoded.size() % 4, 0u) << encoded;
    EXPECT_EQ(base64::decode_padded(encoded).value(), bytes) << encoded;
  }
  EXPECT_EQ(base64::encode_padded("fo"), "Zm8=");
  // Padded decoding needs the padding: "Zm8" is refused even though it is valid unpadded.
  for (const char* bad : {"Zm8", "Zm8*", "Z===", "not base64!"}) EXPECT_FALSE(base64::decode_padded(bad).ok()) << bad;
}
