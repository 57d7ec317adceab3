// The response summary: whole messages, the escape retry and the limits.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/Trace.h"
#include "ElementTestSupport.h"
#include "elements/DataElems.h"
#include "elements/MapElem.h"
#include "elements/ResponseSummary.h"
#include "system/Exception.h"

namespace objstore {
namespace {

// Builds small XML messages, plain, damaged or at the size limit, and checks the kind, identifier
// and result text that the summary reads from them. Table cases go through both summarizeMessage
// overloads in one helper and are compared with expected values, while another test takes the
// parsed tree of the same document as the expected answer. The outputs are loaded with marker
// values before a call, so a field that the summary leaves alone can be told from one it sets to
// zero or to empty text. The later tests call the escaping, number reading, field lookup and
// parsing functions directly, which helps to place a failure seen in a whole message.
constexpr uint32_t kUntouchedId = 4242;
// Differs from the empty string on purpose: a response without a usable result sets the result to
// "", while an exception, another kind of message or a rejected one leaves this text in place.
const char* const kUntouchedResult = "(untouched)";

struct Summary {
  // No case expects -1, so a call that forgets to set the type fails the comparison.
  MessageType type = static_cast<MessageType>(-1);
  uint32_t identifier = kUntouchedId;
  std::string result = kUntouchedResult;
};

// Every case also asks the summary without the result: it must agree on type and identifier.
Summary summarize(const std::string& bytes) {
  Summary s;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto size = static_cast<uint32_t>(bytes.size());
  summarizeMessage(data, size, s.type, s.identifier, s.result);
  MessageType type = static_cast<MessageType>(-1);
  uint32_t identifier = kUntouchedId;
  // The overload without a result starts from fresh markers, not from the first call's answers;
  // otherwise an output it failed to write would still appear to agree.
  summarizeMessage(data, size, type, identifier);
  EXPECT_EQ(type, s.type);
  EXPECT_EQ(identifier, s.identifier);
  return s;
}

// Messages need this opening: the same response without a declaration is expected to be
// kNotAMessage, and "<?" alone is already enough for kOther.
const std::string kDecl = "<?xml version=\"1.0\"?>";

// Both arguments go in unescaped, so a case can place raw control bytes, broken tags or entity
// references exactly where it wants them.
std::string response(const std::string& id, const std::string& body) {
  return kDecl + "<response requestID=\"" + id + "\">" + body + "</response>";
}

// A response of exactly length bytes: its string result pads it out.
std::string responseOfLength(size_t length) {
  // The frame has the same two-digit identifier and tags as the final message, so its size is the
  // exact overhead. That is 82 bytes, so a length of 65536 gets 65454 letters of padding. A length
  // below 82 would wrap the unsigned subtraction, so callers must stay above it.
  const std::string frame = response("77", "<StringElem></StringElem>");
  return response("77", "<StringElem>" + std::string(length - frame.size(), 'p') + "</StringElem>");
}

// A 64 KiB message of nested containers (name is a two-letter container name): as deep as
// a message that the summary accepts can be.
std::string deepestMessage(const std::string& name) {
  const std::string head = "<?x?><re requestID=\"5\">";
  const std::string tail = "</re>";
  // One level costs an opening and a closing tag, which is twice the name plus five bytes of
  // punctuation: 9 for a two-letter name. Head and tail take 28 bytes, so 65508 / 9 gives 7278
  // levels and a message of 65530 bytes.
  const size_t levels = (kMaxMessageLength - head.size() - tail.size()) / (2 * name.size() + 5);
  std::string text = head;
  for (size_t i = 0; i < levels; ++i) text += "<" + name + ">";
  for (size_t i = 0; i < levels; ++i) text += "</" + name + ">";
  return text + tail;
}

// Each entity from l1 to l9 refers ten times to the one before it, so l9 stands for 10^9 copies of
// "lol", about 3 GB of text. The document itself stays under 1 KB, so the length limit cannot be
// what rejects it.
std::string entityLaughs() {
  std::string doc = kDecl + "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    doc += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) doc += "&l" + std::to_string(i - 1) + ";";
    doc += "\">";
  }
  return doc + "]><response requestID=\"1\"><StringElem>&l9;</StringElem></response>";
}

TEST(SummarizeMessageTest, WholeMessages) {
  struct Case {
    const char* label;
    std::string bytes;
    MessageType type;
    uint32_t identifier;
    std::string result;
  };
  const MessageType kNot = MessageType::kNotAMessage, kResp = MessageType::kResponse, kOther = MessageType::kOther,
                    kExc = MessageType::kException;
  // The kind decides which outputs change. A response sets identifier and result, an exception
  // only the identifier, kOther neither, and kNotAMessage sets the identifier to 0 and keeps the
  // result. A message that merely stops early is kOther, but a mismatched end tag is kNotAMessage.
  // Escaping happens only when the first parse fails: a line feed alone survives, yet beside a
  // \x01 it becomes "@@#10;" too. The row with a zero byte passes an explicit length of 5, since a
  // plain C string would end at that byte.
  const Case cases[] = {
      {"response", response("17", "<StringElem>OK</StringElem>"), kResp, 17, "OK"},
      {"exception", kDecl + "<exception requestID=\"17\"><StringElem>bad</StringElem></exception>", kExc, 17,
       kUntouchedResult},
      {"method", kDecl + "<method name=\"m\" requestID=\"3\"><arg name=\"a\">x</arg></method>", kOther, kUntouchedId,
       kUntouchedResult},
      {"no envelope", kDecl + "<MapElem><child name=\"a\"><StringElem>x</StringElem></child></MapElem>", kOther,
       kUntouchedId, kUntouchedResult},
      {"cut off before the envelope ends", kDecl + "<response requestID=\"17\"><StringElem>OK</StringElem>", kOther,
       kUntouchedId, kUntouchedResult},
      {"only the declaration opener", "<?", kOther, kUntouchedId, kUntouchedResult},
      {"no declaration", "<response requestID=\"17\"><StringElem>OK</StringElem></response>", kNot, 0,
       kUntouchedResult},
      {"one byte", "<", kNot, 0, kUntouchedResult},
      {"empty", "", kNot, 0, kUntouchedResult},
      {"names matched on two letters", "<?x?><reply requestID=\"8\"><Strange>ok</Strange></reply>", kResp, 8, "ok"},
      {"integer result", response("2", "<IntegerElem>#1F</IntegerElem>"), kResp, 2, "31"},
      {"boolean result", response("2", "<BooleanElem>y</BooleanElem>"), kResp, 2, "true"},
      {"double result", response("2", "<DoubleElem>0.1</DoubleElem>"), kResp, 2, "0.100000"},
      {"null result", response("2", "<NullElem/>"), kResp, 2, ""},
      {"binary result", response("2", "<BinaryElem>TWFu</BinaryElem>"), kResp, 2, ""},
      {"nested maps and lists", response("6",
                                         "<MapElem><child name=\"l\"><ListElem><MapElem><child name=\"x\">"
                                         "<IntegerElem>1</IntegerElem></child></MapElem><StringElem>s</StringElem>"
                                         "</ListElem></child></MapElem>"),
       kResp, 6, ""},
      {"no result", response("9", ""), kResp, 9, ""},
      {"requestID 12abc", response("12abc", "<StringElem>r</StringElem>"), kResp, 12, "r"},
      {"requestID missing", kDecl + "<response><StringElem>r</StringElem></response>", kResp, 0, "r"},
      {"requestID not a number", kDecl + "<exception requestID=\"abc\"/>", kExc, 0, kUntouchedResult},
      {"requestID beyond 32 bits", response("99999999999", ""), kResp, 4294967295u, ""},
      {"requestID negative", response("-1", ""), kResp, 4294967295u, ""},
      {"requestID blanks and sign", response(" \t+42", ""), kResp, 42, ""},
      {"control byte escaped on retry", response("5", "<StringElem>\x01</StringElem>"), kResp, 5, "@@#1;"},
      {"line feed kept", response("5", "<StringElem>a\nb</StringElem>"), kResp, 5, "a\nb"},
      {"line feed escaped beside a control byte", response("5", "<StringElem>a\nb\x01</StringElem>"), kResp, 5,
       "a@@#10;b@@#1;"},
      {"invalid UTF-8 escaped on retry", response("5", "<StringElem>caf\xE9</StringElem>"), kResp, 5, "caf@@#233;"},
      {"valid UTF-8 kept", response("5", "<StringElem>caf\xC3\xA9</StringElem>"), kResp, 5, "caf\xC3\xA9"},
      {"declared Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><response requestID=\"5\"><StringElem>"
                           "caf\xE9</StringElem></response>",
       kResp, 5, "caf\xC3\xA9"},
      {"control byte outside a string stays bad", response("5", "<IntegerElem>\x01</IntegerElem>"), kNot, 0,
       kUntouchedResult},
      {"string never closed stays bad", response("5", "<StringElem>\x01"), kNot, 0, kUntouchedResult},
      {"bad XML", response("5", "<StringElem>OK</Strin>"), kNot, 0, kUntouchedResult},
      {"bad XML with a tab", response("5", "<StringElem>\tOK</Strin>"), kNot, 0, kUntouchedResult},
      {"trailing zero byte dropped on retry", response("5", "<StringElem>OK</StringElem>") + std::string("\0junk", 5),
       kResp, 5, "OK"},
      {"DOCTYPE with internal entities",
       kDecl + "<!DOCTYPE response [<!ENTITY ok \"OK\"><!ENTITY id \"42\">]><response requestID=\"&id;\">"
               "<StringElem>&ok;</StringElem></response>",
       kResp, 42, "OK"},
      {"entity expansion attack", entityLaughs(), kNot, 0, kUntouchedResult},
      {"65536 bytes", responseOfLength(65536), kResp, 77, std::string(65536 - response("77", "<StringElem></StringElem>").size(), 'p')},
      {"65537 bytes", responseOfLength(65537), kNot, 0, kUntouchedResult},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.label);
    const Summary s = summarize(c.bytes);
    EXPECT_EQ(static_cast<int>(s.type), static_cast<int>(c.type));
    EXPECT_EQ(s.identifier, c.identifier);
    EXPECT_EQ(s.result, c.result);
  }
  // Verifies the builder itself: if its length were off by one, the 65536 and 65537 rows would no
  // longer sit on the two sides of the limit.
  EXPECT_EQ(responseOfLength(65536).size(), 65536u);
}

// The summary, or the message of the failure it raised.
struct Outcome {
  Summary summary;
  // Empty means that no Win32Exception was caught. The summary beside it keeps whatever was
  // written before a throw, and the comparisons look at those values as well.
  std::string failure;
};

// The callable writes straight into the outcome's summary, so partial output survives an
// exception. Only Win32Exception is turned into text; another exception type leaves the helper and
// fails the test.
template <class Read>
Outcome outcomeOf(Read read) {
  Outcome o;
  try {
    read(o.summary);
  } catch (const Win32Exception& e) {
    o.failure = e.message();
  }
  return o;
}

// The summary reads only the envelope's facts, without its tree: for every document it must
// answer what the tree of the same document answers, failures included.
TEST(SummarizeMessageTest, FactsAgreeWithTheTree) {
  // No expected values are listed, because the tree supplies them. The documents go for places
  // where a reader without a tree could drift: several results in one response, arguments named
  // like envelope fields, envelopes nested in other elements, text mixed with elements, unknown
  // element names, illegal integers, early ends, and bytes that force the escape retry. A new
  // document needs only a line here.
  const std::string docs[] = {
      response("1", "<StringElem>a</StringElem><IntegerElem>5</IntegerElem>"),
      response("1", "<arg name=\"x\">text</arg>"),
      response("1", "<arg/>"),
      response("1", "<arg><IntegerElem>7</IntegerElem></arg>"),
      response("1", "<arg><IntegerElem>7</IntegerElem><StringElem>s</StringElem></arg>"),
      response("1", "<arg name=\"a\"><child><arg>deep</arg></child></arg>"),
      response("1", "<child name=\"c\"/>"),
      response("1", "<child><IntegerElem>#10</IntegerElem></child>"),
      response("1", "<child><MapElem><child name=\"k\"><StringElem>v</StringElem></child></MapElem></child>"),
      response("1", "<StringElem>x</StringElem><ListElem><StringElem>y</StringElem></ListElem>"),
      response("1", "<StringElem>a<IntegerElem>1</IntegerElem>b</StringElem>"),
      response("1", "<IntegerElem>1<StringElem>x</StringElem>2</IntegerElem>"),
      response("1", "hello<StringElem>a</StringElem>tail"),
      response("1", "<Zz><StringElem>u</StringElem></Zz>"),
      response("1", "<Composite><StringElem>c</StringElem></Composite>"),
      response("1", "<BinaryElem>TWFu</BinaryElem>"),
      response("1", "<DoubleElem>1e400</DoubleElem>"),
      response("4", "<arg name=\"requestID\">9</arg>"),
      response("1", "<child><response requestID=\"2\"><StringElem>in</StringElem></response></child>"
                    "<StringElem>out</StringElem>"),
      response("1", "<child><response requestID=\"2\"><StringElem>in</StringElem></response></child>"),
      kDecl + "<exception requestID=\"3\"><response requestID=\"2\"><StringElem>r</StringElem></response>"
              "<StringElem>e</StringElem></exception>",
      kDecl + "<MapElem><response requestID=\"3\"><StringElem>x</StringElem></response>"
              "<method name=\"m\" requestID=\"4\"/></MapElem>",
      kDecl + "<MapElem><response requestID=\"3\"><StringElem>a</StringElem></response>",
      kDecl + "<MapElem><response requestID=\"3\"/></Bad>",
      kDecl + "<method name=\"m\" requestID=\"4\"><arg name=\"requestID\">9</arg>"
              "<arg name=\"messageType\">response</arg></method>",
      kDecl + "<method name=\"m\" requestID=\"4\"><arg><IntegerElem>x</IntegerElem></arg></method>",
      response("1", "<ListElem><MapElem><child><IntegerElem>1 </IntegerElem></child></MapElem></ListElem>"),
      response("1", "<Zz><IntegerElem>z</IntegerElem></Zz>"),
      response("5", "<StringElem>\x01</StringElem><arg>\x02</arg>"),
      response("5", "<child><StringElem>caf\xE9</StringElem></child>"),
      kDecl + "<exception requestID=\"6\"><IntegerElem>q</IntegerElem></exception>",
  };
  for (const std::string& doc : docs) {
    OBJSTORE_TRACE(doc);
    const auto* data = reinterpret_cast<const uint8_t*>(doc.data());
    const auto size = static_cast<uint32_t>(doc.size());
    // The reference answer: the whole document is parsed first, then the envelope is read from the
    // resulting tree.
    const Outcome tree = outcomeOf([&](Summary& s) {
      summarizeEnvelope(parseMessage(doc), s.type, s.identifier, &s.result);
    });
    const Outcome facts = outcomeOf([&](Summary& s) { summarizeMessage(data, size, s.type, s.identifier, s.result); });
    EXPECT_EQ(facts.failure, tree.failure);
    EXPECT_EQ(static_cast<int>(facts.summary.type), static_cast<int>(tree.summary.type));
    EXPECT_EQ(facts.summary.identifier, tree.summary.identifier);
    EXPECT_EQ(facts.summary.result, tree.summary.result);
    // Without the result only the kind and the identifier are read, by handlers of their own.
    const Outcome kinds = outcomeOf([&](Summary& s) { summarizeMessage(data, size, s.type, s.identifier); });
    // Even a caller that does not ask for the result must see the same failure, so the shorter
    // reading may not skip over an element whose text the tree would reject.
    EXPECT_EQ(kinds.failure, tree.failure);
    EXPECT_EQ(static_cast<int>(kinds.summary.type), static_cast<int>(tree.summary.type));
    EXPECT_EQ(kinds.summary.identifier, tree.summary.identifier);
  }
}

// The size claims 100 bytes although the pointer is null, so the pointer has to be checked before
// anything is read. The starting values differ from the expected ones where a change is due: the
// identifier must go from 7 to 0, while "r" must stay.
TEST(SummarizeMessageTest, NullBytesAreNoMessage) {
  MessageType type = MessageType::kOther;
  uint32_t identifier = 7;
  std::string result = "r";
  summarizeMessage(nullptr, 100, type, identifier, result);
  EXPECT_EQ(type, MessageType::kNotAMessage);
  EXPECT_EQ(identifier, 0u);
  EXPECT_EQ(result, "r");
}

TEST(SummarizeMessageTest, RejectedIntegerTextReachesTheCaller) {
  // The blank after 12 makes the integer illegal. It sits inside a map, whose own result text
  // would be empty, and still the failure is raised. Identifiers are read more loosely: a
  // requestID of "12abc" gives 12.
  const std::string bytes = response("1", "<MapElem><child name=\"n\"><IntegerElem>12 </IntegerElem></child></MapElem>");
  try {
    // The exception leaves the helper from its first call, so the comparison with the overload
    // without a result is not reached here.
    summarize(bytes);
    FAIL() << "no exception";
  } catch (const Win32Exception& e) {
    EXPECT_EQ(e.message(), "StringToi: illegal format: 12 ");
  }
}

TEST(SummarizeMessageTest, DeepestMessagesOnASmallStack) {
  for (const char* name : {"Li", "Ma"}) {
    OBJSTORE_TRACE(name);
    const std::string bytes = deepestMessage(name);
    ASSERT_LE(bytes.size(), kMaxMessageLength);
    // Rounding down to whole levels wastes at most 8 bytes, so a message more than 15 bytes short
    // of the limit would mean that the builder no longer reaches full depth.
    ASSERT_GT(bytes.size(), kMaxMessageLength - 16);
    Summary s;
    // Both overloads run inside the limited stack. With 7278 levels, a usual 1 MiB Windows stack
    // leaves only about 144 bytes for each, so handling that recursed once per element with an
    // ordinary frame would overflow it.
    ASSERT_TRUE(test::runWithStack(test::kWindowsDefaultStack, [&] { s = summarize(bytes); }));
    EXPECT_EQ(s.type, MessageType::kResponse);
    EXPECT_EQ(s.identifier, 5u);
    EXPECT_EQ(s.result, "");
  }
}

// Bytes below 0x20 and from 0x80 up become "@@#", the decimal value and ";", so 0x1F turns into
// "@@#31;" and 0x80 into "@@#128;". Printable text, markup characters and 0x7F pass through. The
// explicit lengths let a zero byte count as content.
TEST(EscapeTest, EscapeBytes) {
  EXPECT_EQ(escapeBytes("plain <text> & more"), "plain <text> & more");
  EXPECT_EQ(escapeBytes(std::string("\t\n\r\x01\x1F\x7F\x80\xFF", 8)), "@@#9;@@#10;@@#13;@@#1;@@#31;\x7F@@#128;@@#255;");
  EXPECT_EQ(escapeBytes(std::string("a\0b", 3)), "a@@#0;b");
  EXPECT_EQ(escapeBytes(""), "");
}

// Escaping applies between a plain opening StringElem tag and its closing tag. Bytes outside, in
// other elements, after a tag with an attribute or in a string never closed stay raw. A zero byte
// ends the text: in the 40-byte row it stands at index 26, and it and everything after it are
// dropped.
TEST(EscapeTest, OnlyStringContentsAreEscaped) {
  struct Case {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"<a>\x01</a>", "<a>\x01</a>"},
      {"<StringElem>\x01</StringElem>", "<StringElem>@@#1;</StringElem>"},
      {"\x02<StringElem>a\x01</StringElem>\x03<IntegerElem>\x04</IntegerElem><StringElem>\n</StringElem>",
       "\x02<StringElem>a@@#1;</StringElem>\x03<IntegerElem>\x04</IntegerElem><StringElem>@@#10;</StringElem>"},
      {"<StringElem>\x01", "<StringElem>\x01"},  // never closed: raw
      {"<StringElem>ok</StringElem><StringElem>\x05", "<StringElem>ok</StringElem><StringElem>\x05"},
      {std::string("<StringElem>\x01</StringElem>\0<StringElem>\x01</StringElem>", 40), "<StringElem>@@#1;</StringElem>"},
      {"<StringElem a=\"1\">\x01</StringElem>", "<StringElem a=\"1\">\x01</StringElem>"},
  };
  for (Case& c : cases) {
    OBJSTORE_TRACE(c.escaped);
    // The function edits its argument in place, so it works on a copy and the table row stays as
    // written.
    std::string text = c.text;
    escapeStringElemText(text);
    EXPECT_EQ(text, c.escaped);
  }
}

// Leading blanks and one sign are accepted, and reading stops at the first character that is no
// decimal digit, so "0x10" gives 0. A magnitude above 32 bits gives 4294967295 whatever the sign,
// whereas "-1" reaches the same number by wrapping around.
TEST(ReadUnsigned32Test, AsA32BitStrtoul) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {{"17", 17},           {"", 0},           {"abc", 0},         {"12abc", 12},         {"  \n 8", 8},
               {"+9", 9},            {"-1", 4294967295u}, {"-0", 0},        {"4294967295", 4294967295u},
               {"4294967296", 4294967295u}, {"-4294967296", 4294967295u}, {"0x10", 0}, {"007", 7},
               {"-", 0},             {"  ", 0}};
  for (const Case& c : cases) EXPECT_EQ(readUnsigned32(c.text), c.value) << c.text;
  // A zero byte ends the text, as it ends a C string.
  EXPECT_EQ(readUnsigned32(std::string_view("12\0" "34", 5)), 12u);
  // The blank is skipped and the zero byte then ends the text before the 5, so no digit is found.
  // The literal is split because "\05" would be read as a single octal escape.
  EXPECT_EQ(readUnsigned32(std::string_view(" \0" "5", 3)), 0u);
}

// A missing document, a holder without a root, an unknown name, a map and binary data all give the
// same empty text, so a caller cannot tell them apart by this function. An integer does have a
// string value: -3 reads as "-3".
TEST(GetStringFieldTest, EmptyForWhatHasNoStringValue) {
  EXPECT_EQ(getStringField(std::nullopt, "x"), "");
  EXPECT_EQ(getStringField(EnvelopeHolder{}, "x"), "");
  auto root = std::make_unique<MapElem>();
  ASSERT_EQ(root->addChild("s", new StringElem("text")), nullptr);
  ASSERT_EQ(root->addChild("i", new IntegerElem(-3)), nullptr);
  ASSERT_EQ(root->addChild("m", new MapElem), nullptr);
  const uint8_t byte = 1;
  ASSERT_EQ(root->addChild("b", new BinaryElem(&byte, 1)), nullptr);
  // The map moves into the holder here and root no longer owns it, so children have to be added
  // before this line.
  std::optional<EnvelopeHolder> holder = EnvelopeHolder{std::move(root)};
  EXPECT_EQ(getStringField(holder, "s"), "text");
  EXPECT_EQ(getStringField(holder, "i"), "-3");
  EXPECT_EQ(getStringField(holder, "m"), "");
  EXPECT_EQ(getStringField(holder, "b"), "");
  EXPECT_EQ(getStringField(holder, "missing"), "");
}

// Three outcomes are kept apart: no holder for malformed XML, a holder with a null root when no
// complete envelope was found, and a holder with a root. Callers must therefore check both the
// optional and the root before using the tree.
TEST(ParseMessageTest, HolderWithAndWithoutEnvelope) {
  std::optional<EnvelopeHolder> none = parseMessage("<bad");
  EXPECT_TRUE(none.has_value());  // a document that merely stops early is no failure
  EXPECT_EQ(none->root, nullptr);
  EXPECT_FALSE(parseMessage("<a></b>").has_value());
  std::optional<EnvelopeHolder> some = parseMessage(response("3", "<StringElem>\x01</StringElem>"));
  ASSERT_TRUE(some.has_value());
  ASSERT_NE(some->root, nullptr);
  // The escaped text shows that parseMessage makes the escape retry itself, and that the
  // response's string is stored under the name "result".
  EXPECT_EQ(getStringField(some, "result"), "@@#1;");
}

}  // namespace
}  // namespace objstore
