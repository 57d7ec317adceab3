// The arguments of "on" and "show": every form of a level, every refusal, and nothing to
// write when any argument is wrong.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "LogNames.h"
#include "ShowOptions.h"
#include "SwitchArguments.h"
#include "support/Trace.h"

namespace objstore::logtool {
namespace {

using Values = std::vector<std::pair<std::string, uint32_t>>;

// What every accepted "on" writes first: logging and the header switches as asked.
Values headed(uint32_t time, uint32_t pid, uint32_t tid, Values rest) {
  // The tests compare whole vectors, so order counts as much as content: startLog, time, pid, tid,
  // then rest.
  Values v = {{"startLog", 1}, {"Clocktime_In_Header", time}, {"Proc_Id_In_Header", pid}, {"Thread_Id_In_Header", tid}};
  v.insert(v.end(), rest.begin(), rest.end());
  return v;
}

// A comma joins several levels with a bitwise or: "trace,L2,0x100" is 8 | 2 | 0x100 = 0x10A. A
// single number may hold several bits in hexadecimal, as 0x0A does; the next test refuses that in
// decimal.
TEST(SwitchArgumentsTest, EveryFormOfALevel) {
  const struct {
    const char* levels;
    uint32_t mask;
  } cases[] = {
      {"8", 8},           {"1", 1},           {"16", 16},          {"2147483648", 0x80000000u},
      {"0x0A", 0x0A},     {"0xffffffff", ~0u}, {"0X10", 0x10},      {"0x0", 0},         {"0", 0},
      {"trace", 8},       {"TRACE", 8},       {"L2", 2},           {"l16", 16},
      {"All", ~0u},       {"none", 0},        {"2,8", 10},         {"trace,L2,0x100", 0x10A},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.levels);
    // A value no case expects, so a parse that succeeds without setting the mask still fails the
    // comparison.
    uint32_t mask = 12345;
    std::string why;
    ASSERT_TRUE(parseLevels(c.levels, mask, why)) << why;
    EXPECT_EQ(mask, c.mask);
  }
}

// 3 and 5 are refused as decimals with two bits set. 4294967296 is a single bit, but one past the
// 32 the mask holds. Blanks are not trimmed, and an empty part is refused wherever the comma
// leaves it: in front, between or behind.
TEST(SwitchArgumentsTest, EveryRefusedLevel) {
  const char* cases[] = {"3", "5", "4294967296", "99999999999", "0x100000000", "0x", "0xg", "-8", "eight",
                         "", "8,", ",8", "8,,2", " 8", "8 "};
  for (const char* levels : cases) {
    OBJSTORE_TRACE(levels);
    uint32_t mask = 12345;
    std::string why;
    EXPECT_FALSE(parseLevels(levels, mask, why));
    EXPECT_FALSE(why.empty());
    // A refusal must leave the caller's mask as it was.
    EXPECT_EQ(mask, 12345u);
  }
}

// Names match in any case but are written in the module's spelling. The position of --all does not
// matter: "Bidi=0", "--all", "L1,L2" puts All = 1 | 2 = 3 ahead of Bidi = 0. A header switch stays
// 1 unless its --no- option is given.
TEST(SwitchArgumentsTest, WritesWhatTheArgumentsSayInTheModulesCase) {
  const struct {
    const char* label;
    std::vector<std::string> args;
    Values values;
  } cases[] = {
      {"on alone", {}, headed(1, 1, 1, {})},
      {"a component without levels gets every level", {"ObjInterpreter"}, headed(1, 1, 1, {{"ObjInterpreter", ~0u}})},
      {"names in any case", {"objinterpreter=trace", "INTERPRETERS=0x2"},
       headed(1, 1, 1, {{"ObjInterpreter", 8}, {"Interpreters", 2}})},
      {"--all before the components", {"Bidi=0", "--all", "L1,L2"}, headed(1, 1, 1, {{"All", 3}, {"Bidi", 0}})},
      {"header switches off", {"--no-tid", "--no-time", "--no-pid"}, headed(0, 0, 0, {})},
      {"one header off", {"--no-pid"}, headed(1, 0, 1, {})},
      {"All as a component", {"all=8"}, headed(1, 1, 1, {{"All", 8}})},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.label);
    const SwitchParse p = parseOnArguments(c.args);
    ASSERT_EQ(p.result, ParseResult::Ok) << p.message;
    EXPECT_EQ(p.change.values, c.values);
  }
}

// An unknown component, a bad level or a value set twice is Refused; an option that is unknown,
// repeated or lacks its levels is Usage. Hence "--all 8 All=2" is Refused, since both set All,
// while two --all options are Usage.
TEST(SwitchArgumentsTest, AnyWrongArgumentWritesNothing) {
  const struct {
    const char* label;
    std::vector<std::string> args;
    ParseResult result;
    const char* says;
  } cases[] = {
      {"unknown component", {"ObjInterpreter=8", "Printer=8"}, ParseResult::Refused, "Bidi, ComClientBidi, ComClient, COMServer"},
      {"bad level after good ones", {"ObjInterpreter=8", "Interpreters=3"}, ParseResult::Refused, "'3' is not a level"},
      {"empty levels", {"ObjInterpreter="}, ParseResult::Refused, "an empty level"},
      {"a component twice", {"ObjInterpreter=8", "objinterpreter=2"}, ParseResult::Refused, "given twice"},
      {"All twice", {"--all", "8", "All=2"}, ParseResult::Refused, "given twice"},
      {"bad --all", {"--all", "x"}, ParseResult::Refused, "--all"},
      {"--all without levels", {"ObjInterpreter", "--all"}, ParseResult::Usage, "--all needs"},
      {"--all twice", {"--all", "8", "--all", "2"}, ParseResult::Usage, "twice"},
      {"unknown option", {"--no-colour"}, ParseResult::Usage, "--no-colour"},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.label);
    const SwitchParse p = parseOnArguments(c.args);
    EXPECT_EQ(p.result, c.result);
    EXPECT_NE(p.message.find(c.says), std::string::npos) << p.message;
    // In several cases good arguments come before the wrong one, so this also shows that nothing
    // parsed earlier is left in the change.
    EXPECT_TRUE(p.change.values.empty());
  }
  // The list names every component as the module writes it.
  const SwitchParse p = parseOnArguments({"Nope"});
  // Walking the module's own table keeps this check in step with it when a component is added.
  for (const LoggerComponent* c : moduleComponents()) EXPECT_NE(p.message.find(c->nameRef()), std::string::npos);
}

// The ISO dashes become slashes, and the T or blank before the time becomes a dash. Precision is
// kept rather than filled up: a time to the minute stays one. An hour without minutes is refused,
// and so is a fraction of two digits.
TEST(ShowOptionsTest, TimesInTheRecordsFormAndIso) {
  const struct {
    const char* text;
    const char* normalized;  // null: refused
  } cases[] = {
      {"2024/05/17", "2024/05/17"},
      {"2024-05-17", "2024/05/17"},
      {"2024-05-17T09:30", "2024/05/17-09:30"},
      {"2024-05-17 09:30:15", "2024/05/17-09:30:15"},
      {"2024/05/17-09:30:15.250", "2024/05/17-09:30:15.250"},
      {"2024-05-17T09", nullptr},
      {"17.05.2024", nullptr},
      {"2024/05/17-09:30:15.25", nullptr},
      {"yesterday", nullptr},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.text);
    std::string normalized;
    // The null in the table doubles as the expected verdict, so the text is compared only for
    // accepted forms.
    EXPECT_EQ(parseTimeArgument(c.text, normalized), c.normalized != nullptr);
    if (c.normalized) {
      EXPECT_EQ(normalized, c.normalized);
    }
  }
}

// The ids in a record are hexadecimal: pid=001c is 28 and tid=0020 is 32, which is why "28" and
// "0x1C" both pass. Repeated --component options are alternatives. An --until given to the minute
// covers that whole minute, so 09:30 still lets 09:30:15.250 through.
TEST(ShowOptionsTest, FiltersByComponentIdsTimeAndText) {
  const LogRecord timed = parseRecord("2024/05/17-09:30:15.250 pid=001c tid=0020 ObjInterpreter  +Start()", true,
                                      moduleSyntax());
  // This record has no time, pid or tid, so a filter on one of them drops it, while component and
  // text can still match.
  const LogRecord bare = parseRecord("Interpreters    OBJECTSTORE_BEGIN not found", true, moduleSyntax());
  // Without this check, a line that failed to parse could meet the "does not pass" expectations
  // for the wrong reason.
  ASSERT_TRUE(timed.isRecord && bare.isRecord);
  const struct {
    const char* label;
    std::vector<std::string> args;
    bool timedPasses, barePasses;
  } cases[] = {
      {"nothing", {}, true, true},
      {"component", {"--component", "objinterpreter"}, true, false},
      {"two components", {"--component", "Interpreters", "--component", "ObjInterpreter"}, true, true},
      {"pid decimal", {"--pid", "28"}, true, false},
      {"pid hexadecimal", {"--pid", "0x1C"}, true, false},
      {"other pid", {"--pid", "29"}, false, false},
      {"tid", {"--tid", "32"}, true, false},
      {"since before", {"--since", "2024-05-17T09:30"}, true, false},
      {"since after", {"--since", "2024/05/17-09:30:15.251"}, false, false},
      {"until the minute includes it", {"--until", "2024-05-17T09:30"}, true, false},
      {"until before", {"--until", "2024/05/17-09:30:15.249"}, false, false},
      {"grep", {"--grep", "BEGIN"}, false, true},
      {"grep is exact", {"--grep", "begin"}, false, false},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.label);
    const ShowParse p = parseShowArguments(c.args);
    ASSERT_EQ(p.result, ParseResult::Ok) << p.message;
    EXPECT_EQ(p.options.matches(timed), c.timedPasses);
    EXPECT_EQ(p.options.matches(bare), c.barePasses);
  }
}

// Only the unknown component name is Refused; the malformed values and the missing ones are Usage.
// 0x1ffffffff needs 33 bits and so exceeds a 32-bit id.
TEST(ShowOptionsTest, RefusesWhatIsNoFilter) {
  const struct {
    std::vector<std::string> args;
    ParseResult result;
  } cases[] = {
      {{"--component", "Printer"}, ParseResult::Refused}, {{"--pid", "12x"}, ParseResult::Usage},
      {{"--pid", "0x1ffffffff"}, ParseResult::Usage},     {{"--since", "noon"}, ParseResult::Usage},
      {{"--grep"}, ParseResult::Usage},                   {{"--tail"}, ParseResult::Usage},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    EXPECT_EQ(parseShowArguments(c.args).result, c.result);
  }
}

}  // namespace
}  // namespace objstore::logtool
