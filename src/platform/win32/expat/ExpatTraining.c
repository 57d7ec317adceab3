/* The training run of the windows build's Expat (scripts/build-windows-deps.sh builds Expat
   instrumented, runs this under Wine, and builds Expat again from the counts it leaves): the
   work Expat does in the module, on answers shaped as devices send them. Each answer is
   parsed the module's way: one parser kept and reset between documents, a fixed hash salt,
   element and text handlers, the whole document in one call that is not the final piece.
   The answers are made here from a fixed seed, so every machine trains alike and builds the
   same Expat. Code the run does not reach keeps the compiler's ordinary optimisation. */
#include <expat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct Text {
  char *bytes;
  size_t size, capacity;
};

static void put(struct Text *t, const char *s) {
  const size_t n = strlen(s);
  if (t->size + n + 1 > t->capacity) {
    t->capacity = 2 * (t->size + n + 1);
    t->bytes = realloc(t->bytes, t->capacity);
    if (!t->bytes) exit(2);
  }
  memcpy(t->bytes + t->size, s, n + 1);
  t->size += n;
}

static unsigned seed = 12345u;
static unsigned draw(unsigned below) {
  seed = seed * 1103515245u + 12345u;
  return (seed >> 16) % below;
}

/* One value of the answer's types; maps and lists hold further values, down to depth 0. */
static void value(struct Text *t, int depth) {
  char scratch[64];
  switch (draw(depth > 0 ? 9 : 7)) {
  case 0:
    put(t, "<StringElem>");
    for (unsigned i = 0, n = 1 + draw(6); i < n; ++i)
      put(t, draw(5) ? (draw(2) ? "scan-" : "ready ") : "&amp;");
    put(t, "</StringElem>");
    break;
  case 1:
    snprintf(scratch, sizeof scratch, "<IntegerElem>%u</IntegerElem>", draw(100000));
    put(t, scratch);
    break;
  case 2:
    put(t, draw(2) ? "<BooleanElem>true</BooleanElem>" : "<BooleanElem>false</BooleanElem>");
    break;
  case 3:
    snprintf(scratch, sizeof scratch, "<DoubleElem>%u.%02u</DoubleElem>", draw(1000), draw(100));
    put(t, scratch);
    break;
  case 4:
    put(t, "<BinaryElem>");
    for (unsigned i = 0, n = 1 + draw(8); i < n; ++i) put(t, "0A1B2C3D4E5F6071");
    put(t, "</BinaryElem>");
    break;
  case 5:
    put(t, "<NullElem/>");
    break;
  case 6:
    snprintf(scratch, sizeof scratch, "<StringElem>user%u</StringElem>", draw(17));
    put(t, scratch);
    break;
  case 7:
    put(t, "<MapElem>");
    for (unsigned i = 0, n = 1 + draw(5); i < n; ++i) {
      static const char *const names[] = {"id", "name", "owner", "pages", "color", "state", "note", "jobs"};
      snprintf(scratch, sizeof scratch, "<child name=\"%s\">", names[draw(8)]);
      put(t, scratch);
      value(t, depth - 1);
      put(t, "</child>");
    }
    put(t, "</MapElem>");
    break;
  default:
    put(t, "<ListElem>");
    for (unsigned i = 0, n = 1 + draw(6); i < n; ++i) value(t, depth - 1);
    put(t, "</ListElem>");
    break;
  }
}

/* An answer of about size bytes. */
static void answer(struct Text *t, size_t size) {
  char head[96];
  t->size = 0;
  snprintf(head, sizeof head, "<?xml version=\"1.0\"?><response requestID=\"%u\">", 1 + draw(60000));
  put(t, head);
  while (t->size + 11 < size) value(t, 3);
  put(t, "</response>");
}

static void XMLCALL start(void *data, const char *name, const char **attributes) {
  ++*(unsigned long *)data;
  for (; *attributes; attributes += 2) *(unsigned long *)data += strlen(attributes[1]);
  (void)name;
}
static void XMLCALL end(void *data, const char *name) {
  ++*(unsigned long *)data;
  (void)name;
}
static void XMLCALL characters(void *data, const char *text, int length) {
  *(unsigned long *)data += (unsigned long)length;
  (void)text;
}

int main(void) {
  /* Sizes from one short answer to a long status report; more rounds of the short ones,
     as a host sends far more of them. */
  static const size_t sizes[] = {100, 200, 400, 900, 1500, 3000, 6000, 12000, 30000, 70000};
  struct Text t = {NULL, 0, 0};
  unsigned long seen = 0;
  XML_Parser parser = XML_ParserCreate(NULL);
  if (!parser) return 2;
  for (size_t s = 0; s < sizeof sizes / sizeof sizes[0]; ++s) {
    const unsigned rounds = (unsigned)(2000000 / (sizes[s] + 2000));
    for (unsigned r = 0; r < rounds; ++r) {
      if (r % 50 == 0) answer(&t, sizes[s]);
      XML_ParserReset(parser, NULL);
      XML_SetUserData(parser, &seen);
      XML_SetElementHandler(parser, start, end);
      XML_SetCharacterDataHandler(parser, characters);
      XML_SetHashSalt(parser, 0x5eedu);
      if (XML_Parse(parser, t.bytes, (int)t.size, XML_FALSE) != XML_STATUS_OK) {
        fprintf(stderr, "training answer of %u bytes: %s\n", (unsigned)t.size,
                XML_ErrorString(XML_GetErrorCode(parser)));
        return 1;
      }
    }
  }
  XML_ParserFree(parser);
  free(t.bytes);
  printf("Expat trained: %lu elements and text bytes\n", seen);
  return 0;
}
