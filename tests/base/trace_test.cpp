// Trace line formatting and filtering, and the stream logger that feeds it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/stream_log.h"
#include "base/trace.h"

namespace {

using kro::FormatTraceLine;
using kro::TraceStamp;

std::string Format(int level, int module, int id, const char* message) {
  char line[kro::kTraceLineCapacity];
  const TraceStamp stamp{13, 5, 42, 123, 15};
  const int length = FormatTraceLine(line, level, module, id, stamp, 4712, message);
  EXPECT_EQ(length, static_cast<int>(std::strlen(line)));
  return line;
}

TEST(TraceFormat, FixedWidthPrefix) {
  EXPECT_EQ(Format(2, 18, 0, "hello"),
            "WARNING   ; (13: 5:42:123 |   15) AUDIO DEVICE:    0     0;      4712; hello");
  EXPECT_EQ(Format(1, 3, -1, "x"),
            "STATEINFO ; (13: 5:42:123 |   15)      UTILITY:         -1;      4712; x");
  EXPECT_EQ(Format(4, 18, 0x00010002, "x").substr(34, 25), "AUDIO DEVICE:    1     2;");
}

TEST(TraceFormat, UnknownLevelsAndModulesLeaveTheirFieldsBlank) {
  // A combination of level bits has no level text; modules 0 and 12 have no name.
  for (int module : {0, 12}) {
    const std::string line = Format(6, module, 7, "m");
    EXPECT_EQ(line.substr(0, 22), "(13: 5:42:123 |   15) ");
    EXPECT_EQ(line.substr(22, 25), std::string(25, ' '));
  }
}

TEST(TraceFormat, LongMessagesAreCutToTheLine) {
  const std::string message(2000, 'm');
  const std::string withLevel = Format(2, 18, 0, message.c_str());
  EXPECT_EQ(withLevel.size(), 1022u);
  EXPECT_EQ(withLevel.size() - withLevel.find("mmm"), 951u);
  const std::string without = Format(6, 18, 0, message.c_str());
  EXPECT_EQ(without.size() - without.find("mmm"), 963u);
}

TEST(TraceFormat, DeltaIsCappedAndIgnoresBackwardSteps) {
  struct Case {
    uint32_t previous, now;
    unsigned shown;
  };
  for (const Case c : {Case{100, 115, 15}, Case{0, 250000, 99999}, Case{500, 400, 0},
                       Case{0x10, 0, 0}, Case{0, 0x1FFFFFFF, 0}}) {
    EXPECT_EQ(kro::TraceDelta(c.previous, c.now), c.shown) << c.previous << " -> " << c.now;
  }
}

class Receiver : public kro::TraceCallback {
 public:
  void OnTrace(int level, const char* line, int length) override {
    std::lock_guard lock(mMutex);
    mLines.push_back({level, line, length});
  }
  struct Line {
    int level;
    std::string text;
    int length;
  };
  std::vector<Line> Take() {
    std::lock_guard lock(mMutex);
    return std::exchange(mLines, {});
  }

 private:
  std::mutex mMutex;
  std::vector<Line> mLines;
};

TEST(Trace, FilterPassesOnlyTheLowLevels) {
  EXPECT_EQ(kro::InstallTraceCallback(nullptr), -1) << "no core before it is acquired";
  kro::AddTrace(kro::kTraceWarning, 18, 0, "dropped");
  kro::AcquireTraceCore();
  Receiver receiver;
  ASSERT_EQ(kro::InstallTraceCallback(&receiver), 0);
  for (int level : {0x1, 0x2, 0x4, 0x8, 0x6, 0x100, 0x800, 0x1000, 0x2000}) {
    kro::AddTrace(level, 18, 0, "level %x", level);
  }
  const auto lines = receiver.Take();
  std::vector<int> levels;
  for (const auto& line : lines) {
    levels.push_back(line.level);
    EXPECT_EQ(line.length, static_cast<int>(line.text.size()) + 1);
  }
  EXPECT_EQ(levels, (std::vector<int>{0x1, 0x2, 0x4, 0x8, 0x6}));

  // The stream logger: warnings and errors only, with the call site's file name and line.
  const int line = __LINE__ + 1;
  KRO_TRACE_LOG(kro::LogSeverity::kWarning) << "value " << 42;
  KRO_TRACE_LOG(kro::LogSeverity::kInfo) << "never built";
  const auto logged = receiver.Take();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, kro::kTraceWarning);
  EXPECT_NE(logged[0].text.find(std::string(25, ' ') + "    "), std::string::npos);
  const std::string expected = "(trace_test.cpp:" + std::to_string(line) + "): value 42";
  EXPECT_EQ(logged[0].text.substr(logged[0].text.size() - expected.size()), expected);
  kro::InstallTraceCallback(nullptr);
}

TEST(Trace, ReceiverLevelsOfTraceLevels) {
  using kro::LogLevel;
  struct Case {
    int trace;
    LogLevel log;
  };
  for (const Case c :
       {Case{0x4, LogLevel::kError}, Case{0x6, LogLevel::kError}, Case{0xC, LogLevel::kError},
        Case{0x2, LogLevel::kWarning}, Case{0xA, LogLevel::kWarning}, Case{0x8, LogLevel::kInfo},
        Case{0x1, LogLevel::kDebug}, Case{0x10, LogLevel::kDebug}, Case{0xFFFF, LogLevel::kError},
        Case{0, LogLevel::kDebug}}) {
    EXPECT_EQ(kro::LogLevelOfTrace(c.trace), c.log) << std::hex << c.trace;
  }
}

TEST(StreamLog, MessagesFormatEveryValueAndCutWhatDoesNotFit) {
  kro::LogStream values;
  values << "a" << ' ' << -7 << ' ' << static_cast<long long>(INT64_MIN) << ' ' << 0u << ' '
         << UINT64_MAX << ' ' << true << ' ' << 2.5 << ' ' << static_cast<const char*>(nullptr)
         << std::string("end");
  EXPECT_STREQ(values.Text(), "a -7 -9223372036854775808 0 18446744073709551615 true 2.5 end");

  kro::LogStream full;
  const std::string block(1000, 'x');
  full << block << block << 12345;
  EXPECT_EQ(std::strlen(full.Text()), kro::LogStream::kCapacity - 1);
  EXPECT_EQ(std::string(full.Text()), std::string(kro::LogStream::kCapacity - 1, 'x'));
}

TEST(StreamLog, FileNameIsThePartAfterTheLastSeparator) {
  EXPECT_STREQ(kro::BaseFileName("a/b\\c/d.cpp"), "d.cpp");
  EXPECT_STREQ(kro::BaseFileName("a\\b/c\\e.cpp"), "e.cpp");
  EXPECT_STREQ(kro::BaseFileName("plain.cpp"), "plain.cpp");
  EXPECT_FALSE(kro::BaseLogMessage::Loggable(kro::LogSeverity::kError));
}

// A fatal report names the folder and the file without its extension, not the build's path.
TEST(StreamLog, FatalReportsNameFolderAndFile) {
  struct Case {
    const char* path;
    const char* folder;
    const char* stem;
  };
  for (const Case c : {Case{"/home/build/kro/src/base/event_base.cpp", "base", "event_base"},
                       Case{"C:\\kro\\src\\base\\event.cpp", "base", "event"},
                       Case{"base/json.tokens.cpp", "base", "json.tokens"},
                       Case{"event.cpp", "", "event"}, Case{"", "", ""}}) {
    const kro::SourceLabel label = kro::LabelOfSource(c.path);
    EXPECT_EQ(label.folder, c.folder) << c.path;
    EXPECT_EQ(label.stem, c.stem) << c.path;
  }
}

}  // namespace
