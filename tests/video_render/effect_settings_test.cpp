// Effect parameters and match actions read from their option texts, and the effect types.
#include <gtest/gtest.h>

#include <string>

#include "video_render/effect_settings.h"

namespace kro::render {
namespace {

// Runs tables of option texts through the parsers and compares the result code and the outputs,
// including what a refused text leaves behind. Each table row is independent: its outputs are set
// up afresh inside the loop, and the input is streamed into each check so that a failure names its
// row. The checks in the loops are non-fatal, so one bad row doesn't hide the rest. The last test
// does the same for the lookup from effect type to effect ids.
TEST(EffectSettingsTest, ReadsParametersOrNamesTheFault) {
  struct Case {
    const char* json;
    OptionResult result;
    // Pairs accepted before the fault still count: {"x":0.5,"":1} fails on its second key and
    // yields 1.
    int count;
  } const cases[] = {
      {R"({"x":0.5,"y":0.25,"radius":0.2,"zoom":3})", OptionResult::kOk, 4},
      {"{}", OptionResult::kOk, 0},
      {R"({"abcdefghijklmnopqrs":1})", OptionResult::kOk, 1},  // 19 bytes
      {R"({"abcdefghijklmnopqrst":1})", OptionResult::kKeyInvalid, 0},
      {R"({"x":0.5,"":1})", OptionResult::kKeyInvalid, 1},
      {R"({"x":"big"})", OptionResult::kValueInvalid, 0},
      {R"({"x":0.5,"y"})", OptionResult::kValueInvalid, 1},
      {R"({"x":{"y":1}})", OptionResult::kValueInvalid, 0},
      {"[1,2]", OptionResult::kJsonInvalid, 0},
      {"", OptionResult::kJsonInvalid, 0},
  };
  for (const Case& c : cases) {
    EffectParam params[kMaxEffectParams] = {};
    // Starts at -1 so that an expected 0 proves the parser wrote the count, even for text that
    // isn't JSON.
    int count = -1;
    EXPECT_EQ(c.result, ParseEffectParams(c.json, params, &count)) << c.json;
    EXPECT_EQ(c.count, count) << c.json;
  }
  EXPECT_STREQ("key invalid", OptionErrorText(OptionResult::kKeyInvalid));
  EXPECT_STREQ("value invalid", OptionErrorText(OptionResult::kValueInvalid));
  EXPECT_STREQ("json invalid", OptionErrorText(OptionResult::kJsonInvalid));
}

TEST(EffectSettingsTest, KeepsKeysAndValuesAndOnlyTheFirstTen) {
  std::string json = "{";
  // Builds twelve pairs, k0 = 0.5 up to k11 = 11.5; the surplus is dropped without an error.
  for (int i = 0; i < 12; ++i)
    json += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i) + ".5";
  json += "}";
  EffectParam params[kMaxEffectParams] = {};
  int count = 0;
  ASSERT_EQ(OptionResult::kOk, ParseEffectParams(json.c_str(), params, &count));
  ASSERT_EQ(kMaxEffectParams, count);
  EXPECT_STREQ("k0", params[0].key);
  EXPECT_FLOAT_EQ(0.5f, params[0].value);
  EXPECT_STREQ("k9", params[9].key);
  EXPECT_FLOAT_EQ(9.5f, params[9].value);
}

TEST(EffectSettingsTest, ReadsMatchActions) {
  struct Case {
    const char* json;
    MatchResult result;
    const char* action;
    // A timestamp of -1 wraps to 0xffffffff in this unsigned field.
    unsigned due;
  } const cases[] = {
      {R"({"action":"ResetEffect","timestamp":4200})", MatchResult::kOk, "ResetEffect", 4200},
      {R"({"action":"Other"})", MatchResult::kOk, "Other", 7},
      {R"({"timestamp":-1})", MatchResult::kOk, "", 0xffffffffu},
      {R"({"action":""})", MatchResult::kActionInvalid, "", 7},
      {R"({"action":12})", MatchResult::kActionInvalid, "", 7},
      {R"({"timestamp":"soon"})", MatchResult::kTimestampInvalid, "", 7},
      {R"({"when":1})", MatchResult::kJsonInvalid, "", 7},
      {"5", MatchResult::kJsonInvalid, "", 7},
  };
  for (const Case& c : cases) {
    // The preset 7 shows up wherever due is left alone, both when the timestamp is absent and when
    // the text is refused.
    MatchAction match = {7, {}};
    EXPECT_EQ(c.result, ParseMatchAction(c.json, &match)) << c.json;
    EXPECT_STREQ(c.action, match.action) << c.json;
    EXPECT_EQ(c.due, match.due) << c.json;
  }
  // An action of 128 characters is refused, not cut short.
  const std::string longAction = R"({"action":")" + std::string(128, 'a') + "\"}";
  MatchAction match = {};
  EXPECT_EQ(MatchResult::kActionInvalid, ParseMatchAction(longAction.c_str(), &match));
}

TEST(EffectSettingsTest, EffectTypesListTheirEffects) {
  struct Case {
    int type;
    bool listed;
    // Compared for listed types only; the 0 in the other rows is filler.
    int first;
  } const cases[] = {
      {0, true, kEffectYuv},       {1, true, kEffectYuv}, {2, true, 2},  {3, false, 0},
      {4, true, kEffectMagnifier}, {8, true, kEffectYuv}, {9, false, 0}, {-1, false, 0}};
  for (const Case& c : cases) {
    const int* ids = nullptr;
    int count = 0;
    EXPECT_EQ(c.listed, EffectIdsOfType(c.type, &ids, &count)) << c.type;
    if (c.listed) {
      EXPECT_EQ(c.first, ids[0]) << c.type;
    }
  }
}

}  // namespace
}  // namespace kro::render
