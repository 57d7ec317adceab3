// The XML message reader: name matching, base64, envelope building, failures and limits.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/Trace.h"
#include "elements/DataElems.h"
#include "elements/ListElem.h"
#include "elements/MapElem.h"
#include "elements/MessageParser.h"
#include "system/Exception.h"

namespace objstore {
namespace {

// Feeds XML texts to MessageParser and checks the return code, the envelope it builds and the
// state it leaves behind. A finished envelope is a map with messageType, requestID and, by kind, a
// result or the method's name and arguments. There are three outcomes: parse returns 0, with a
// null root if no envelope was completed; it returns -1 for malformed XML or an exceeded memory
// budget; or it raises a Win32Exception for a rejected value. Later tests reuse one parser, or run
// several at once, to show that documents do not affect one another.
TEST(ElementKindTest, TwoCharactersDecide) {
  struct Case {
    const char* name;
    ElementKind kind;
  } cases[] = {
      {"ListElem", ElementKind::kList},       {"Li", ElementKind::kList},
      {"Listing", ElementKind::kList},        {"MapElem", ElementKind::kMap},
      {"Mango", ElementKind::kMap},           {"IntegerElem", ElementKind::kInteger},
      {"StringElem", ElementKind::kString},   {"BooleanElem", ElementKind::kBoolean},
      {"DoubleElem", ElementKind::kDouble},   {"NullElem", ElementKind::kNull},
      {"CompositeElem", ElementKind::kComposite}, {"method", ElementKind::kMethod},
      {"response", ElementKind::kResponse},   {"reply", ElementKind::kResponse},
      {"exception", ElementKind::kException}, {"arg", ElementKind::kArg},
      {"child", ElementKind::kChild},         {"BinaryElem", ElementKind::kBinary},
      {"Bi", ElementKind::kBinary},           {"L", ElementKind::kUnknown},
      {"m", ElementKind::kUnknown},           {"listElem", ElementKind::kUnknown},
      {"RESPONSE", ElementKind::kUnknown},    {"Bx", ElementKind::kUnknown},
      {"ns:MapElem", ElementKind::kUnknown},  {"x", ElementKind::kUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(elementKind(c.name), c.kind) << c.name;
}

std::string decoded(const std::string& text, size_t limit = SIZE_MAX) {
  // Four characters give at most three bytes, so a buffer as long as the text is large enough. The
  // limit passed on is cut to that size, which keeps the default SIZE_MAX from promising room that
  // is not there.
  std::string out(text.size(), '\0');
  size_t n = decodeBase64(text.data(), text.size(), reinterpret_cast<uint8_t*>(out.data()),
                          limit < text.size() ? limit : text.size());
  out.resize(n);
  return out;
}

TEST(DecodeBase64Test, Table) {
  // Each character carries six bits: yyyy is 110010 four times, regrouped as CB 2C B2. One pad
  // leaves two bytes of a group, two pads leave one, and four leave none. TWFuTQ gives only Man
  // because its last group has two characters and no pads.
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"TW\r\nFu", "Man"},            // line breaks and blanks are skipped
      {" T W F u ", "Man"},
      {"TW\xC3\xA9" "Fu", "Man"},     // so are bytes of 128 and above
      {"TW*Fu", "Man"},               // and any byte outside the alphabet
      {"TWF", ""},                    // an incomplete final group writes nothing
      {"TWFuTQ", "Man"},
      {"TQ==TWFu", "M"},              // a group with a pad ends the text
      {"////", "\xFF\xFF\xFF"},
      {"+++=", "\xFB\xEF"},
      {"yyyy", std::string("\xCB\x2C\xB2", 3)},  // y is 50
      {"====", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.text), c.bytes) << c.text;
  // The text holds six bytes, so a limit of 4 stops inside the second group, after its first byte.
  EXPECT_EQ(decoded("TWFuTWFu", 4), "ManM");  // never more than the limit
  EXPECT_EQ(decoded("TWFu", 0), "");
}

// Parses text with a fresh parser and answers it, for the envelope and its values.
struct Parsed {
  // Has to be declared before rc: members are initialised in declaration order, and the
  // initialiser of rc already calls parse on this parser.
  MessageParser parser;
  int rc;
  explicit Parsed(const std::string& text) : rc(parser.parse(text.data(), text.size())) {}
  // The parser still owns the tree, so the reference is good only while this Parsed lives.
  Element& root() {
    EXPECT_NE(parser.root(), nullptr);
    return *parser.root();
  }
};

// A missing key raises an exception in getChildRaw, so it cannot pass for an empty value.
std::string field(Element& map, const std::string& key) { return map.getChildRaw(key)->stringValue(); }

TEST(MessageParserTest, ResponseEnvelope) {
  Parsed p("<?xml version=\"1.0\"?><response requestID=\"17\"><StringElem>OK</StringElem></response>");
  ASSERT_EQ(p.rc, 0);
  Element& root = p.root();
  EXPECT_TRUE(root.isA("MapElem"));
  EXPECT_EQ(root.getNumChildren(), 3u);
  EXPECT_EQ(field(root, "messageType"), "response");
  EXPECT_EQ(field(root, "requestID"), "17");
  EXPECT_EQ(field(root, "result"), "OK");
  EXPECT_EQ(root.getChildRaw("result")->getName(), "result");
  EXPECT_EQ(root.getChildRaw("result")->getParent(), &root);
}

TEST(MessageParserTest, MethodWithArguments) {
  Parsed p(
      "<method name=\"getStatus\" requestID=\"5\">"
      "<arg name=\"a\"><IntegerElem>5</IntegerElem></arg>"
      "<arg name=\"b\">x</arg>"
      "<arg name=\"systemRule\">overwritten</arg>"
      "</method>");
  ASSERT_EQ(p.rc, 0);
  Element& root = p.root();
  // The five are messageType, systemRule, requestID, a and b. The argument called systemRule adds
  // no sixth entry, because it shares its key with the method name.
  EXPECT_EQ(root.getNumChildren(), 5u);
  EXPECT_EQ(field(root, "messageType"), "method");
  // The name attribute of the method wins over the argument of the same key, although the argument
  // comes later in the text.
  EXPECT_EQ(field(root, "systemRule"), "getStatus");
  EXPECT_EQ(field(root, "requestID"), "5");
  EXPECT_TRUE(root.getChildRaw("a")->isA("IntegerElem"));
  EXPECT_EQ(root.getChildRaw("a")->intValue(), 5);
  // Bare text inside an arg, with no value element around it, becomes a StringElem.
  EXPECT_TRUE(root.getChildRaw("b")->isA("StringElem"));
  EXPECT_EQ(field(root, "b"), "x");
}

TEST(MessageParserTest, MapsListsAndEveryLeaf) {
  Parsed p(
      "<?xml version=\"1.0\"?>\n"
      "<exception requestID=\" 9\">\n"
      "  <MapElem>\n"
      "    <child name=\"k1\"><StringElem>v1</StringElem></child>\n"
      "    <child name=\"k2\"><ListElem><IntegerElem>#10</IntegerElem><BooleanElem>yes</BooleanElem>"
      "<DoubleElem> -2.5e1x</DoubleElem><NullElem/><BinaryElem>TWFu\nTQ==</BinaryElem>"
      "<child><StringElem>wrapped</StringElem></child></ListElem></child>\n"
      "    <child name=\"empty\"/>\n"
      "    <child name=\"junk\"><CompositeElem>z</CompositeElem></child>\n"
      "    <StringElem>direct</StringElem>\n"
      "  </MapElem>\n"
      "</exception>\n");
  ASSERT_EQ(p.rc, 0);
  Element& root = p.root();
  EXPECT_EQ(field(root, "messageType"), "exception");
  // Attribute text is kept as written, with its leading blank, and is not read as a number.
  EXPECT_EQ(field(root, "requestID"), " 9");
  Element* map = root.getChildRaw("result");
  ASSERT_TRUE(map->isA("MapElem"));
  EXPECT_EQ(map->getNumChildren(), 3u);  // k1, k2 and the empty key; "empty" and "junk" add nothing
  EXPECT_EQ(field(*map, "k1"), "v1");
  EXPECT_EQ(field(*map, ""), "direct");
  Element* list = map->getChildRaw("k2");
  ASSERT_TRUE(list->isA("ListElem"));
  // Five leaves plus the one wrapped in child; inside a list the wrapper adds no level of its own.
  ASSERT_EQ(list->getNumChildren(), 6u);
  // Integer text follows the StringToi rules, so #10 is hexadecimal and gives 16.
  EXPECT_EQ(list->getChildRaw(0)->intValue(), 16);
  EXPECT_TRUE(list->getChildRaw(1)->booleanValue());
  // The double reader is more lenient than the integer one: it skips the leading blank, reads
  // -2.5e1 and ignores the x after it.
  EXPECT_EQ(static_cast<DoubleElem*>(list->getChildRaw(2))->value(), -25.0);
  EXPECT_TRUE(list->getChildRaw(3)->isA("NullElem"));
  Element* binary = list->getChildRaw(4);
  // Both base64 groups count, with the line break between them skipped: TWFu gives three bytes and
  // TQ== gives one.
  ASSERT_EQ(binary->binaryLength(), 4);
  EXPECT_EQ(std::memcmp(binary->binaryValue(), "ManM", 4), 0);
  EXPECT_EQ(list->getChildRaw(5)->stringValue(), "wrapped");
  // The reader appends list members as they are: unnamed and without a parent.
  for (uint32_t i = 0; i < list->getNumChildren(); ++i) {
    EXPECT_EQ(list->getChildRaw(static_cast<int32_t>(i))->getName(), "");
    EXPECT_EQ(list->getChildRaw(static_cast<int32_t>(i))->getParent(), nullptr);
  }
}

TEST(MessageParserTest, DocumentsWithoutACompleteEnvelopeHaveNoRoot) {
  // In turn: no envelope element, an envelope left open, a closing tag cut short, a bare
  // declaration and no text at all.
  for (const char* text : {
           "<MapElem><child name=\"a\"><StringElem>x</StringElem></child></MapElem>",
           "<response requestID=\"1\"><StringElem>OK</StringElem>",
           "<response requestID=\"1\"><StringElem>OK</StringElem></response",
           "<?xml version=\"1.0\"?>",
           "",
       }) {
    OBJSTORE_TRACE(text);
    Parsed p(text);
    // An unfinished document is not reported as an error, so callers must check root() as well as
    // the return code.
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.parser.root(), nullptr);
  }
}

TEST(MessageParserTest, ValuesReplaceEarlierOnesUnderTheSameKey) {
  Parsed p(
      "<response requestID=\"1\"><StringElem>first</StringElem><StringElem>second</StringElem>"
      "<StringElem>OK<IntegerElem>3</IntegerElem></StringElem></response>");
  ASSERT_EQ(p.rc, 0);
  // All three values go to the key result, and the last one stays.
  EXPECT_EQ(field(p.root(), "result"), "OK");  // the integer inside a value was dropped
  Parsed q("<method><arg name=\"a\"><IntegerElem>1</IntegerElem><IntegerElem>2</IntegerElem></arg></method>");
  ASSERT_EQ(q.rc, 0);
  EXPECT_EQ(q.root().getChildRaw("a")->intValue(), 2);
}

TEST(MessageParserTest, TheLastEnvelopeIsTheRoot) {
  // The inner method is no value of the response; it is replaced as root by the response.
  Parsed p("<response requestID=\"2\"><method name=\"m\" requestID=\"1\"/></response>");
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(field(p.root(), "messageType"), "response");
  // The two are messageType and requestID; a result entry would mean that the inner method had
  // been taken as a value.
  EXPECT_EQ(p.root().getNumChildren(), 2u);
}

TEST(MessageParserTest, MalformedXmlFailsAndReportsNothing) {
  // In turn: a second top-level element, a mismatched closing tag, a control character, a repeated
  // attribute and text without markup.
  for (const char* text : {
           "<response requestID=\"1\"><StringElem>OK</StringElem></response><junk/>",
           "<response requestID=\"1\"><StringElem>OK</Strin></response>",
           "<response requestID=\"1\"><StringElem>\x01</StringElem></response>",
           "<a b='1' b='2'/>",
           "not xml",
       }) {
    OBJSTORE_TRACE(text);
    Parsed p(text);
    EXPECT_EQ(p.rc, -1);
    // In the first text the envelope was already complete when the junk came, and even that one
    // must not be handed out.
    EXPECT_EQ(p.parser.root(), nullptr);
  }
}

TEST(MessageParserTest, AFailedParseLeavesTheParserReadyForTheNextDocument) {
  MessageParser parser;
  // The text breaks off with four elements open, so the parser holds half-built values when it
  // fails.
  const std::string bad = "<response requestID=\"1\"><MapElem><child name=\"x\"><StringElem>\x02";
  ASSERT_EQ(parser.parse(bad.data(), bad.size()), -1);
  const std::string good = "<response requestID=\"4\"><StringElem>fine</StringElem></response>";
  ASSERT_EQ(parser.parse(good.data(), good.size()), 0);
  ASSERT_NE(parser.root(), nullptr);
  EXPECT_EQ(field(*parser.root(), "requestID"), "4");
  EXPECT_EQ(field(*parser.root(), "result"), "fine");
  // Ownership moves to the caller here, which is why root() answers null afterwards.
  std::unique_ptr<Element> taken = parser.takeRoot();
  EXPECT_EQ(parser.root(), nullptr);
  EXPECT_EQ(taken->getParent(), nullptr);
}

TEST(MessageParserTest, RejectedIntegerTextIsRaisedAfterExpatReturned) {
  MessageParser parser;
  // The blank after 12 is what makes the integer text illegal. The valid child before it means
  // that part of the map already exists at that point.
  const std::string text =
      "<response requestID=\"1\"><MapElem><child name=\"a\"><StringElem>x</StringElem></child>"
      "<child name=\"n\"><IntegerElem>12 </IntegerElem></child></MapElem></response>";
  try {
    // Well-formed XML with a bad value raises an exception instead of returning -1, so callers
    // have to handle both.
    parser.parse(text.data(), text.size());
    FAIL() << "no exception";
  } catch (const Win32Exception& e) {
    EXPECT_EQ(e.message(), "StringToi: illegal format: 12 ");
    EXPECT_EQ(e.code(), 0);
  }
  // The partly built envelope must not be reachable after the exception either.
  EXPECT_EQ(parser.root(), nullptr);
  // The same parser reads the next document as if nothing had happened.
  const std::string good = "<response requestID=\"3\"><IntegerElem>#ff</IntegerElem></response>";
  ASSERT_EQ(parser.parse(good.data(), good.size()), 0);
  EXPECT_EQ(parser.root()->getChildRaw("result")->intValue(), 255);
}

TEST(MessageParserTest, UnknownElementsAreReportedAndTheirValuesStillPlaced) {
  testing::internal::CaptureStdout();
  std::unique_ptr<Parsed> p(new Parsed(
      "<response requestID=\"1\"><wrapper><StringElem>lost</StringElem></wrapper>"
      "<StringElem>kept</StringElem></response>"));
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  // The exact match allows one report, for wrapper; the StringElem inside it is a known element
  // and adds none.
  EXPECT_EQ(out, "UNKNOWN TYPE\r\n");
  ASSERT_EQ(p->rc, 0);
  EXPECT_EQ(field(p->root(), "result"), "kept");
}

TEST(MessageParserTest, InternalEntitiesExpand) {
  Parsed p(
      "<?xml version=\"1.0\"?><!DOCTYPE response [<!ENTITY ok \"O&#75;\"><!ENTITY id \"42\">]>"
      "<response requestID=\"&id;\"><StringElem>&ok;&amp;&ok;</StringElem></response>");
  // The character reference &#75; is K, so ok stands for OK, and &amp; puts a plain & between the
  // two. Entities are expanded in attributes as well as in text.
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(field(p.root(), "requestID"), "42");
  EXPECT_EQ(field(p.root(), "result"), "OK&OK");
}

// A response whose result is an entity tree of the given depth over a unit text, each level
// ten references to the one below: unit length * 10^levels bytes from a few hundred.
std::string expandingDocument(const std::string& unit, int levels) {
  std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e0 \"" + unit + "\">";
  for (int i = 1; i <= levels; ++i) {
    doc += "<!ENTITY e" + std::to_string(i) + " \"";
    // Level i refers ten times to level i - 1. With a unit of 40 bytes and five levels the result
    // is 40 * 10^5 = 4,000,000 bytes.
    for (int k = 0; k < 10; ++k) doc += "&e" + std::to_string(i - 1) + ";";
    doc += "\">";
  }
  doc += "]><response requestID=\"1\"><StringElem>&e" + std::to_string(levels) + ";</StringElem></response>";
  return doc;
}

TEST(MessageParserTest, ExpansionBeyondTheBudgetFailsTheParse) {
  // 4 MB of text: below the amplification that Expat itself refuses, above a 1 MiB budget.
  const std::string doc = expandingDocument(std::string(40, 'a'), 5);
  // The budget is 1,048,576 bytes, about a quarter of the expanded text.
  MessageParser small(1u << 20);
  EXPECT_EQ(small.parse(doc.data(), doc.size()), -1);
  EXPECT_EQ(small.root(), nullptr);
  // Reading only the facts, with or without the result, keeps no string but charges it.
  for (const bool wantResult : {true, false}) {
    EnvelopeFacts facts;
    EXPECT_EQ(small.parseFacts(doc.data(), doc.size(), wantResult, facts), -1);
    // The facts must not show a kind that was read before the budget ran out.
    EXPECT_EQ(facts.kind, ElementKind::kUnknown);
  }
  // The default budget takes the same document, so the failures above come from the smaller budget
  // and not from the text.
  MessageParser standard;
  ASSERT_EQ(standard.parse(doc.data(), doc.size()), 0);
  EXPECT_EQ(standard.root()->getChildRaw("result")->stringValue().size(), 4000000u);
  // A billion bytes are refused, whichever limit comes first.
  const std::string laughs = expandingDocument("lol", 9);
  EXPECT_EQ(standard.parse(laughs.data(), laughs.size()), -1);
  EXPECT_EQ(standard.root(), nullptr);
}

TEST(MessageParserTest, LargestLegitimateMessagesStayFarBelowTheBudget) {
  // Under an eighth of the budget each still parses: deep nesting, many attributes, many
  // children, one long text.
  const size_t eighth = MessageParser::kMemoryBudget / 8;
  // An opening and a closing Li tag take 4 + 5 = 9 bytes and the envelope tags 35, so (65536 - 35)
  // / 9 gives 7277 levels and a document of 65528 bytes. Li is enough because two characters
  // decide the element kind.
  const size_t levels = (65536 - 35) / 9;
  std::string deep = "<response requestID=\"1\">";
  for (size_t i = 0; i < levels; ++i) deep += "<Li>";
  for (size_t i = 0; i < levels; ++i) deep += "</Li>";
  deep += "</response>";
  std::string attributes = "<response requestID=\"1\"><MapElem";
  // The number keeps the names apart, since a repeated attribute would make the XML malformed.
  // Stopping at 65000 leaves room for the last attribute and the closing tags below 65536.
  for (int i = 0; attributes.size() < 65000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  attributes += "/></response>";
  std::string children = "<response requestID=\"1\"><MapElem>";
  // Different names are needed here too: equal keys would replace one another and the map would
  // stay small.
  for (int i = 0; children.size() < 65000; ++i) children += "<child name=\"" + std::to_string(i) + "\"><NullElem/></child>";
  children += "</MapElem></response>";
  std::string text = "<response requestID=\"1\"><StringElem>" + std::string(65000, 'x') + "</StringElem></response>";
  for (const std::string* doc : {&deep, &attributes, &children, &text}) {
    ASSERT_LE(doc->size(), 65536u);
    // A new parser for each document, so that each is measured against the whole eighth by itself.
    MessageParser parser(eighth);
    EXPECT_EQ(parser.parse(doc->data(), doc->size()), 0) << doc->substr(0, 60);
    EXPECT_NE(parser.root(), nullptr);
  }
}

TEST(MessageParserTest, ADocumentLeavesNothingBehindForTheNext) {
  // The Expat parsers are kept between documents: entities, attributes and the salt of one
  // must not reach the next, whatever way the first one ended.
  const std::string entities =
      "<?xml version=\"1.0\"?><!DOCTYPE response [<!ENTITY id \"42\">]>"
      "<response requestID=\"&id;\"><StringElem>x</StringElem></response>";
  const std::string usesEntity = "<response requestID=\"&id;\"><StringElem>x</StringElem></response>";
  const std::string halted =
      "<response requestID=\"1\"><IntegerElem>nope</IntegerElem></response>";
  const std::string plain = "<response requestID=\"7\"><StringElem>ok</StringElem></response>";
  // From the second round on, the kept Expat parsers have already been through all the ways of
  // ending below.
  for (int round = 0; round < 3; ++round) {
    OBJSTORE_TRACE(round);
    MessageParser parser;
    ASSERT_EQ(parser.parse(entities.data(), entities.size()), 0);
    EXPECT_EQ(field(*parser.root(), "requestID"), "42");
    // The entity id was declared only in the document before. If this parse succeeded, that
    // declaration would have survived.
    EXPECT_EQ(parser.parse(usesEntity.data(), usesEntity.size()), -1);  // undefined here
    EXPECT_THROW(parser.parse(halted.data(), halted.size()), Win32Exception);
    // Comes right after a parse that ended in an exception, the ending most likely to leave
    // something half done.
    ASSERT_EQ(parser.parse(plain.data(), plain.size()), 0);
    EXPECT_EQ(field(*parser.root(), "requestID"), "7");
  }
}

TEST(MessageParserTest, ASmallBudgetStillReadsWhatItReadsFreshAfterALargeDocument) {
  std::string large = "<response requestID=\"1\"><MapElem";
  for (int i = 0; large.size() < 65000; ++i) large += " a" + std::to_string(i) + "=\"\"";
  large += "/></response>";
  const std::string small = "<response requestID=\"2\"><StringElem>ok</StringElem></response>";
  // The smallest budget a fresh parser reads the small document with.
  size_t limit = 1024;
  // Searches upward in steps of 1024, so the loop ends with a limit that works, after the step
  // below it has failed.
  for (;; limit += 1024) {
    MessageParser probe(limit);
    if (probe.parse(small.data(), small.size()) == 0) break;
    // Ends the search if the small document cannot be read even near the full budget; otherwise
    // the loop could run on without end.
    ASSERT_LT(limit, MessageParser::kMemoryBudget);
  }
  MessageParser standard;
  // Leaves behind an Expat parser that has grown with thousands of attributes, which the next
  // MessageParser may be given.
  ASSERT_EQ(standard.parse(large.data(), large.size()), 0);
  // The memory left from the large document must not be charged to this parser, or the limit found
  // above would no longer be enough.
  MessageParser tight(limit);
  EXPECT_EQ(tight.parse(small.data(), small.size()), 0);
  // One step lower must still fail, so reused memory does not come free of charge either.
  MessageParser tooTight(limit - 1024);
  EXPECT_EQ(tooTight.parse(small.data(), small.size()), -1);
}

TEST(MessageParserTest, OnlyTheAttributeNamedRequestIdIsTheIdentifier) {
  struct Case {
    const char* attributes;
    const char* id;
  } cases[] = {
      {"requestID=\"12\"", "12"},
      {"name=\"x\" requestID=\"12\"", "12"},
      {"requestID=\"12\" name=\"x\"", "12"},
      {"requestId=\"12\"", ""},
      {"requestI=\"12\"", ""},
      {"requestIDs=\"12\"", ""},
      {"xrequestID=\"12\"", ""},
      {"r=\"1\" requestIDx=\"2\" requestID=\"3\"", "3"},
      {"requestID=\"\"", ""},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.attributes);
    const std::string doc = std::string("<response ") + c.attributes + "><StringElem>x</StringElem></response>";
    MessageParser parser;
    ASSERT_EQ(parser.parse(doc.data(), doc.size()), 0);
    EXPECT_EQ(field(*parser.root(), "requestID"), c.id);
    for (const bool wantResult : {true, false}) {
      EnvelopeFacts facts;
      ASSERT_EQ(parser.parseFacts(doc.data(), doc.size(), wantResult, facts), 0);
      EXPECT_EQ(facts.kind, ElementKind::kResponse);
      EXPECT_EQ(facts.requestId, c.id);
    }
  }
}

TEST(MessageParserTest, IdleParsersStayWithinTheirBoundAndAreCountedExactly) {
  // Parsers that held a large document (more than the bound allows for all these threads
  // together), a small one, or were dropped for a tight budget, given back by many threads at
  // once: the idle ones stay within the bound, and what the pool counts is what they hold.
  const std::string large =
      "<response requestID=\"1\"><StringElem>" + std::string(100000, 'x') + "</StringElem></response>";
  const std::string small = "<response requestID=\"2\"><StringElem>ok</StringElem></response>";
  constexpr int kThreads = 24;
  for (int round = 0; round < 3; ++round) {
    OBJSTORE_TRACE(round);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, round, t] {
        for (int i = 0; i < 20; ++i) {
          MessageParser parser((t + i) % 5 == 0 ? 64u << 10 : MessageParser::kMemoryBudget);
          const std::string& doc = (t + i + round) % 3 == 0 ? small : large;
          static_cast<void>(parser.parse(doc.data(), doc.size()));
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    const detail::IdleParsers idle = detail::idleParsers();
    EXPECT_GT(idle.parsers, 0u);
    EXPECT_GT(idle.bytes, 0u);
    EXPECT_LE(idle.bytes, detail::kIdleParserBytes);
    EXPECT_EQ(idle.counted, idle.bytes);
    EXPECT_LE(idle.spareBytes, idle.parsers * detail::kSpareBytes);
  }
  // One thread alone, now small documents only: the large holders are taken and shrink.
  for (int i = 0; i < 200; ++i) {
    MessageParser parser;
    ASSERT_EQ(parser.parse(small.data(), small.size()), 0);
  }
  const detail::IdleParsers idle = detail::idleParsers();
  EXPECT_EQ(idle.counted, idle.bytes);
}

TEST(MessageParserTest, AParserReadingTheSameDocumentAgainHoldsTheSame) {
  // Each reset frees the names and attributes of the document and the next allocates them
  // again, from the blocks the parser kept: what it holds, and so what a document is charged
  // beyond its own growth, stays what it was after the first document, and what it keeps
  // stays within its bound. Many names and attributes make many such blocks, more than fit.
  std::string doc = "<response requestID=\"1\"><MapElem>";
  for (int i = 0; i < 300; ++i) {
    doc += "<n" + std::to_string(i) + " a" + std::to_string(i) + "=\"v\" b=\"w\"/>";
  }
  doc += "</MapElem></response>";
  const std::string small = "<response requestID=\"2\"><StringElem>ok</StringElem></response>";
  const std::string* const texts[] = {&doc, &small};
  for (const std::string* text : texts) {
    OBJSTORE_TRACE(text->size());
    MessageParser parser;
    ASSERT_EQ(parser.parse(text->data(), text->size()), 0);
    const detail::IdleParsers first = detail::idleParsers();
    EXPECT_GT(first.spareBytes, 0u);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(parser.parse(text->data(), text->size()), 0);
    const detail::IdleParsers later = detail::idleParsers();
    EXPECT_EQ(later.parsers, first.parsers);
    EXPECT_EQ(later.bytes, first.bytes);
    EXPECT_EQ(later.counted, later.bytes);
    EXPECT_LE(later.spareBytes, later.parsers * detail::kSpareBytes);
  }
}

TEST(MessageParserTest, ThreadsReadAtTheSameTime) {
  constexpr int kThreads = 8;
  // There is one slot per thread, made before the threads start. Each thread writes only its own
  // slot and the vector does not grow, so no lock is needed.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // run.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 300; ++i) {
        // Numbers do not overlap between threads: thread 2 uses 2000 to 2299. A value from another
        // thread's document would therefore show up as a mismatch.
        const std::string id = std::to_string(t * 1000 + i);
        const std::string text = "<response requestID=\"" + id + "\"><MapElem><child name=\"k" + id +
                                 "\"><IntegerElem>" + id + "</IntegerElem></child></MapElem></response>";
        MessageParser parser;
        // The order of the conditions matters: the root is used only after the return code and the
        // pointer have been checked.
        if (parser.parse(text.data(), text.size()) != 0 || !parser.root() ||
            field(*parser.root(), "requestID") != id ||
            parser.root()->getChildRaw("result")->getChildRaw("k" + id)->intValue() != t * 1000 + i) {
          // The failing text is stored instead of being reported from the thread, and the main
          // thread checks it later.
          failures[static_cast<size_t>(t)] = text;
          return;
        }
      }
    });
  }
  // All threads must be finished before the slots are read, and before the vector they refer to
  // goes out of scope.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace objstore
