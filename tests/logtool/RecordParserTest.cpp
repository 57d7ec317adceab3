// The record parser against the records the module's writer makes, whichever header
// switches were on, and against what is not a record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogRecord.h"
#include "ShowOptions.h"
#include "support/Trace.h"

namespace objstore::logtool {
namespace {

// Checks how a line of log text becomes a LogRecord and how that record is printed again. The
// table rows go through parseRecord with the module's syntax and are compared field by field,
// while lines that are no record must keep their raw text. Separate tests cover a wider component
// column, the LineSplitter that cuts incoming bytes into the lines a parser takes, and the aligned
// output of formatRecord. Nothing is shared between tests but the constant table, so they can run
// in any order.
struct Case {
  const char* label;
  const char* line;
  // Handed to parseRecord as its second argument: false makes even a well-formed line no record.
  bool complete;
  bool isRecord;
  const char* time;
  int pid;  // -1: no column
  int tid;
  const char* component;
  // Blanks beyond the component column, not all blanks after the name. "Bidi" has 13 after it: 12
  // fill the 16-character column, 1 is indentation.
  int indent;
  const char* text;
};

// Headers are optional but keep the order time, pid, tid, and the ids are lower-case hex of at
// least four digits. A name of 16 characters fills the column by itself, so one blank separates it
// and the rest count as indentation: four blanks give indent 3.
const Case kCases[] = {
    {"every header", "2008/03/07-09:05:02.045 pid=0a1c tid=0f3c ObjInterpreter  hello", true, true,
     "2008/03/07-09:05:02.045", 0x0a1c, 0x0f3c, "ObjInterpreter", 0, "hello"},
    {"no headers", "ObjInterpreter  hello", true, true, "", -1, -1, "ObjInterpreter", 0, "hello"},
    {"time only", "2008/03/07-09:05:02.045 Interpreters    x", true, true, "2008/03/07-09:05:02.045", -1, -1,
     "Interpreters", 0, "x"},
    {"pid only", "pid=001c ObjInterpreter  x", true, true, "", 0x1c, -1, "ObjInterpreter", 0, "x"},
    {"tid only", "tid=001c ObjInterpreter  x", true, true, "", -1, 0x1c, "ObjInterpreter", 0, "x"},
    {"time and tid", "2008/03/07-09:05:02.045 tid=0001 ObjInterpreter  x", true, true, "2008/03/07-09:05:02.045",
     -1, 1, "ObjInterpreter", 0, "x"},
    {"pid and tid", "pid=0001 tid=0002 ObjInterpreter  x", true, true, "", 1, 2, "ObjInterpreter", 0, "x"},
    {"time and pid", "2008/03/07-09:05:02.045 pid=0001 ObjInterpreter  x", true, true, "2008/03/07-09:05:02.045", 1,
     -1, "ObjInterpreter", 0, "x"},
    {"pid of more than four digits", "pid=1a2b3c tid=0001 ObjInterpreter  x", true, true, "", 0x1a2b3c, 1,
     "ObjInterpreter", 0, "x"},
    {"a name longer than the column", "ComponentInstall +Install()", true, true, "", -1, -1, "ComponentInstall", 0,
     "+Install()"},
    {"a long name, indented", "ComponentInstall    deep", true, true, "", -1, -1, "ComponentInstall", 3, "deep"},
    {"deep indentation", "ObjInterpreter            -Outer rc=5", true, true, "", -1, -1, "ObjInterpreter", 10,
     "-Outer rc=5"},
    {"text with blanks kept", "Bidi             a  b  ", true, true, "", -1, -1, "Bidi", 1, "a  b  "},
    {"empty text", "Interpreters    ", true, true, "", -1, -1, "Interpreters", 0, ""},
    {"a line without CR LF is partial", "ObjInterpreter  hello", false, false, "", -1, -1, "", 0, ""},
    {"a foreign line", "Some other program wrote this", true, false, "", -1, -1, "", 0, ""},
    {"an unknown component", "2008/03/07-09:05:02.045 Elsewhere       x", true, false, "", -1, -1, "", 0, ""},
    {"a component in another case", "objinterpreter  x", true, false, "", -1, -1, "", 0, ""},
    {"a column too short", "ObjInterpreter x", true, false, "", -1, -1, "", 0, ""},
    {"a name without a blank", "ObjInterpreter", true, false, "", -1, -1, "", 0, ""},
    {"a pid of three digits", "pid=01c ObjInterpreter  x", true, false, "", -1, -1, "", 0, ""},
    {"an upper-case pid", "pid=001C ObjInterpreter  x", true, false, "", -1, -1, "", 0, ""},
    {"a cut time", "2008/03/07-09:05:02 ObjInterpreter  x", true, false, "", -1, -1, "", 0, ""},
    {"an empty line", "", true, false, "", -1, -1, "", 0, ""},
};

TEST(RecordParserTest, ReadsEveryHeaderCombinationAndRefusesWhatIsNoRecord) {
  for (const Case& c : kCases) {
    OBJSTORE_TRACE(c.label);
    const LogRecord r = parseRecord(c.line, c.complete, moduleSyntax());
    EXPECT_EQ(r.raw, c.line);
    EXPECT_EQ(r.complete, c.complete);
    // Fatal, because the field checks below mean nothing once the two disagree on what the line
    // is.
    ASSERT_EQ(r.isRecord, c.isRecord);
    if (!r.isRecord) {
      EXPECT_EQ(formatRecord(r), std::string("?? ") + c.line);
      // The remaining columns of such a row are only fillers and are not compared.
      continue;
    }
    EXPECT_EQ(r.time, c.time);
    EXPECT_EQ(r.hasPid, c.pid >= 0);
    if (c.pid >= 0) {
      EXPECT_EQ(r.pid, static_cast<uint32_t>(c.pid));
    }
    EXPECT_EQ(r.hasTid, c.tid >= 0);
    if (c.tid >= 0) {
      EXPECT_EQ(r.tid, static_cast<uint32_t>(c.tid));
    }
    EXPECT_EQ(r.component, c.component);
    EXPECT_EQ(r.indent, c.indent);
    EXPECT_EQ(r.text, c.text);
  }
}

// The column width is the writer's: a logger with the base width of 25 is read with it.
TEST(RecordParserTest, TakesTheColumnWidthOfTheWriter) {
  RecordSyntax wide = moduleSyntax();
  wide.componentWidth = 25;
  // The text starts at offset 28 (14 letters, 14 blanks); the column takes 25 and a separating
  // blank, which leaves an indent of 2.
  const LogRecord r = parseRecord("ObjInterpreter              x", true, wide);
  ASSERT_TRUE(r.isRecord);
  EXPECT_EQ(r.indent, 2);
  // Valid at the module's own width, but here the text begins at offset 16, inside the wider
  // column.
  EXPECT_FALSE(parseRecord("ObjInterpreter  x", true, wide).isRecord);
}

TEST(RecordParserTest, SplitsAtLineEndsAndKeepsWhatHasNone) {
  struct Line {
    std::string text;
    bool crlf;
  };
  std::vector<Line> lines;
  LineSplitter splitter;
  // Copies the view, so the stored lines don't depend on how long the splitter's bytes live.
  auto sink = [&](std::string_view text, bool crlf) { lines.push_back({std::string(text), crlf}); };
  splitter.feed("ObjInterpreter  a\r", sink);
  EXPECT_TRUE(lines.empty());  // CR alone ends nothing: the LF may come with the next bytes
  // The leading LF completes the CR held from the first feed; the lone CR LF further on yields an
  // empty line, not nothing.
  splitter.feed("\nbare LF\n\r\nObjInterp", sink);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "ObjInterpreter  a");
  EXPECT_TRUE(lines[0].crlf);
  EXPECT_EQ(lines[1].text, "bare LF");
  EXPECT_FALSE(lines[1].crlf);
  EXPECT_EQ(lines[2].text, "");
  EXPECT_TRUE(lines[2].crlf);
  ASSERT_TRUE(splitter.hasPartial());
  // Taking the partial also empties the splitter, as the next check shows.
  EXPECT_EQ(splitter.takePartial(), "ObjInterp");
  EXPECT_FALSE(splitter.hasPartial());
}

TEST(RecordParserTest, ShowsFieldsAlignedAndIndentationKept) {
  const LogRecord full = parseRecord("2008/03/07-09:05:02.045 pid=001c tid=0f3c ObjInterpreter  hi", true, moduleSyntax());
  const LogRecord bare = parseRecord("Interpreters       deeper", true, moduleSyntax());
  // The ids are printed in decimal, right-aligned: 001c becomes 28 and 0f3c becomes 3900. A
  // missing column shows as a dash of the same width.
  EXPECT_EQ(formatRecord(full), "2008/03/07-09:05:02.045      28    3900 ObjInterpreter   hi");
  EXPECT_EQ(formatRecord(bare), "-                             -       - Interpreters        deeper");
  // "deeper" has indent 3 and "hi" has 0, so their offsets, 60 and 57, differ by exactly that.
  EXPECT_EQ(formatRecord(full).find("hi"), formatRecord(bare).find("deeper") - 3);
}

}  // namespace
}  // namespace objstore::logtool
