#include "scene/languages/base64.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace klyx {
namespace {

std::string encode(const std::string& bytes) {
  std::string text(base64_length(bytes.size()), '?');
  char* end = encode_base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                            text.data());
  EXPECT_EQ(end, text.data() + text.size()) << "wrote other than base64_length characters";
  return text;
}

// RFC 4648, section 10, then bytes that reach both ends of the alphabet
// ("+" is 62, "/" is 63) and the zero byte.
TEST(Base64, EncodesTheRfcVectorsAndTheAlphabetsEnds) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},            // 111110 111111 1111(00)
      {"\xff\xff\xff", "////"},        // four times 63
      {std::string(3, '\0'), "AAAA"},  // four times 0
      {std::string("\0\x10\x83", 3), "ABCD"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.bytes), c.text) << c.text;
}

std::FILE* file_holding(const std::string& bytes) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return nullptr;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  return file;
}

// A stream goes through in blocks of 12,288 bytes: the text must run on
// across each block's end with no padding until the very last group.
TEST(Base64, CopiesAStreamAcrossItsBlocks) {
  const struct {
    std::size_t zeros;
    std::string text;
  } cases[] = {
      {0, ""},
      {12288, std::string(16384, 'A')},
      {12289, std::string(16384, 'A') + "AA=="},
      {12290, std::string(16384, 'A') + "AAA="},
      {3 * 12288 + 3, std::string(3 * 16384 + 4, 'A')},
  };
  for (const auto& c : cases) {
    std::FILE* in = file_holding(std::string(c.zeros, '\0'));
    ASSERT_NE(in, nullptr);
    std::string text;
    {
      Writer out(&text);
      EXPECT_TRUE(copy_base64(in, out));
    }
    std::fclose(in);
    EXPECT_EQ(text.size(), c.text.size()) << c.zeros << " bytes";
    EXPECT_EQ(text, c.text) << c.zeros << " bytes";
  }
}

// The copy starts where the stream stands, not at the file's start.
TEST(Base64, CopiesFromWhereTheStreamStands) {
  std::FILE* in = file_holding("xyfoobar");
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(std::fseek(in, 2, SEEK_SET), 0);
  std::string text;
  {
    Writer out(&text);
    EXPECT_TRUE(copy_base64(in, out));
  }
  std::fclose(in);
  EXPECT_EQ(text, "Zm9vYmFy");
}

TEST(Base64, ReportsAReadError) {
  std::FILE* in = std::fopen("/dev/null", "w");  // open for writing only: every read fails
  ASSERT_NE(in, nullptr);
  std::string text;
  Writer out(&text);
  EXPECT_FALSE(copy_base64(in, out));
  std::fclose(in);
}

}  // namespace
}  // namespace klyx
