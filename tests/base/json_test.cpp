// The JSON tokenizer and the format scanner.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/json.h"

namespace {

using kro::JsonToken;
using kro::JsonTokenizer;
using kro::JsonTokenType;

int Parse(const std::string& text, JsonToken* tokens, unsigned max) {
  JsonTokenizer state = {};
  return JsonTokenizer::Parse(&state, text.c_str(), static_cast<unsigned>(text.size()), tokens,
                              max);
}

TEST(JsonTokenizer, ObjectWithNestedArray) {
  JsonToken tokens[16];
  const std::string text = R"({"a":1,"b":[2,3]})";
  ASSERT_EQ(text.size(), 17u);
  ASSERT_EQ(Parse(text, tokens, 16), 7);
  struct Expected {
    JsonTokenType type;
    int size, parent;
    const char* text;
  };
  const Expected expected[] = {
      {JsonTokenType::kObject, 2, -1, nullptr}, {JsonTokenType::kString, 1, 0, "a"},
      {JsonTokenType::kPrimitive, 0, 1, "1"},   {JsonTokenType::kString, 1, 0, "b"},
      {JsonTokenType::kArray, 2, 3, nullptr},   {JsonTokenType::kPrimitive, 0, 4, "2"},
      {JsonTokenType::kPrimitive, 0, 4, "3"},
  };
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(tokens[i].type, expected[i].type) << i;
    EXPECT_EQ(tokens[i].size, expected[i].size) << i;
    EXPECT_EQ(tokens[i].parent, expected[i].parent) << i;
    if (expected[i].text) {
      EXPECT_EQ(kro::JsonTokenEquals(text.c_str(), &tokens[i], expected[i].text), 0);
    }
  }
  EXPECT_EQ(tokens[0].end, 17);
}

TEST(JsonTokenizer, ResultsByTable) {
  struct Case {
    std::string text;
    unsigned maxTokens;
    int result;
  };
  const Case cases[] = {
      {R"({"s":"\u00e9"})", 8, 3},
      {R"({"s":"\q"})", 8, -2},
      {R"({"s":"\u00g9"})", 8, -2},
      {R"({"s":"open)", 8, -3},
      {R"({"s":1)", 8, -3},
      {"[}", 8, -2},
      {"}", 8, -2},
      {"{}}", 8, 1},
      {"{yes:no}", 8, 3},
      {"{\"k\":v\x80}", 8, -2},
      {"{\"k\":\"\x80\"}", 8, 3},
      {R"({"a":1})", 1, -1},
      {"1,2", 8, 2},
      {std::string("{\"a\":1}\0{", 9), 8, 3},
      {"\"ends with \\", 8, -3},
  };
  for (const Case& c : cases) {
    JsonToken tokens[8];
    EXPECT_EQ(Parse(c.text, tokens, c.maxTokens), c.result) << c.text;
  }
}

TEST(JsonTokenizer, TokenEqualsComparesWholeTokens) {
  JsonToken tokens[4];
  const std::string text = R"({"ab":0})";
  ASSERT_EQ(Parse(text, tokens, 4), 3);
  EXPECT_EQ(kro::JsonTokenEquals(text.c_str(), &tokens[1], "ab"), 0);
  EXPECT_NE(kro::JsonTokenEquals(text.c_str(), &tokens[1], "a"), 0);
  EXPECT_NE(kro::JsonTokenEquals(text.c_str(), &tokens[1], "abc"), 0);
}

TEST(JsonScan, ReadsTheValuesOfItsFormat) {
  char id[64];
  int a = 0, b = 0, c = 0, d = 0, e = 0;
  const char* format = R"({"Capture":"%s","Face":%d,"Width":%d,"Height":%d,"Angle":%d})";
  EXPECT_EQ(kro::JsonScan(R"({"Capture":"a\"b","Face":1,"Width":640,"Height":480,"Angle":90})",
                          format, id, &a, &b, &c, &d),
            5);
  EXPECT_STREQ(id, "a\"b");
  EXPECT_EQ(d, 90);
  long window = 0;
  EXPECT_EQ(kro::JsonScan(R"({"Render":"r","SourceType":1,"Window":1234})",
                          R"({"Render":"%s","SourceType":%d,"Window":%ld})", id, &a, &window),
            3);
  EXPECT_EQ(window, 1234);
  (void)e;
}

TEST(JsonScan, StopsWhereTextAndFormatPart) {
  char id[64];
  int a = 0;
  double f = 0;
  EXPECT_EQ(kro::JsonScan("", "%d", &a), 0);
  EXPECT_EQ(kro::JsonScan("abc", "abc"), 0);
  EXPECT_EQ(kro::JsonScan(R"({"s": "x"})", R"({"s":"%s"})", id), 0);
  EXPECT_EQ(kro::JsonScan("1", "%x", &a), -1);
  EXPECT_EQ(kro::JsonScan("1", "%%", &a), -1);
  EXPECT_EQ(kro::JsonScan(R"({"v":2.5})", R"({"v":%f})", &f), 1);
  EXPECT_DOUBLE_EQ(f, 2.5);
  EXPECT_EQ(kro::JsonScan(R"({"s":"open)", R"({"s":"%s"})", id), 1);
  EXPECT_STREQ(id, "open");
  // A backslash at the very end is dropped, never read past.
  const char tail[] = {'{', '"', 's', '"', ':', '"', 'x', '\\', '\0', 'Z', 'Z', '\0'};
  EXPECT_EQ(kro::JsonScan(tail, R"({"s":"%s"})", id), 1);
  EXPECT_STREQ(id, "x");
}

}  // namespace
