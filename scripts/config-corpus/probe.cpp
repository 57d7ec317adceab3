// Prints what the platform's XML document component (version 3.0) reads from each file named:
// the children of //config in document order, each as NAME = "VALUE" in UTF-8 with C
// escapes, or NOT LOADED, NO CONFIG, NO CHILDREN. scripts/record-config-corpus.sh runs it.
#include <windows.h>
#include <ole2.h>
#include <msxml2.h>
#include <cstdio>
#include <string>
const CLSID kDomDocument30 = {0xF5078F32, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
const IID kIXMLDOMDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// The first conversion call only measures and the second fills a string of that size. The length
// is passed explicitly, so no terminator is counted. A null or empty BSTR has length 0 and returns
// early, because the conversion fails on a zero length.
std::string utf8(BSTR b) {
  int len = SysStringLen(b); if (!len) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, b, len, nullptr, 0, nullptr, nullptr);
  std::string r(n, 0); WideCharToMultiByte(CP_UTF8, 0, b, len, &r[0], n, nullptr, nullptr); return r;
}
// Keeps each value on one line of printable ASCII. The loop variable is unsigned so that UTF-8
// bytes from 0x80 up compare as large values and print as two digits: the bytes C3 A9 become
// \xC3\xA9.
std::string q(const std::string& t) {
  std::string o = "\"";
  for (unsigned char c : t) {
    if (c == '\\') o += "\\\\"; else if (c == '"') o += "\\\""; else if (c == '\t') o += "\\t"; else if (c == '\n') o += "\\n"; else if (c == '\r') o += "\\r";
    else if (c < 0x20 || c >= 0x7f) { char h[5]; snprintf(h, 5, "\\x%02X", c); o += h; } else o += c;
  }
  return o + "\"";
}
int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (int a = 1; a < argc; ++a) {
    // Flushed before the load, so the file's heading is already out if parsing ends the process.
    printf("### %s\n", argv[a]); fflush(stdout);
    IUnknown* u = nullptr; IXMLDOMDocument* d = nullptr;
    if (FAILED(CoCreateInstance(kDomDocument30, nullptr, CLSCTX_ALL, IID_IUnknown, (void**)&u))) { printf("nocreate\n"); continue; }
    u->QueryInterface(kIXMLDOMDocument, (void**)&d); u->Release();
    // With asynchronous loading off, load returns only when parsing is over, so ok and the parse
    // error are final.
    d->put_async(VARIANT_FALSE);
    wchar_t w[1024]; MultiByteToWideChar(CP_ACP, 0, argv[a], -1, w, 1024);
    VARIANT s; VariantInit(&s); s.vt = VT_BSTR; s.bstrVal = SysAllocString(w);
    VARIANT_BOOL ok = VARIANT_FALSE; d->load(s, &ok); VariantClear(&s);
    if (ok != VARIANT_TRUE) {
      IXMLDOMParseError* e = nullptr; d->get_parseError(&e);
      BSTR r = nullptr; long code = 0, line = 0, col = 0;
      if (e) { e->get_reason(&r); e->get_errorCode(&code); e->get_line(&line); e->get_linepos(&col); }
      printf("NOT LOADED code=%lx line=%ld col=%ld reason=%s\n", code, line, col, r ? utf8(r).c_str() : "");
      d->Release(); continue;
    }
    BSTR qy = SysAllocString(L"//config"); IXMLDOMNode* c = nullptr; d->selectSingleNode(qy, &c); SysFreeString(qy);
    if (!c) { printf("NO CONFIG\n"); d->Release(); continue; }
    IXMLDOMNodeList* l = nullptr; c->get_childNodes(&l); long n = 0; l->get_length(&n);
    if (!n) printf("NO CHILDREN\n");
    for (long i = 0; i < n; ++i) {
      // Comments among the children are nodes too and print under the name #comment. The text is
      // that of the node's whole subtree, so nested elements are not shown apart.
      IXMLDOMNode* it = nullptr; l->get_item(i, &it); BSTR t = nullptr, nm = nullptr; it->get_text(&t); it->get_nodeName(&nm);
      printf("  %s = %s\n", utf8(nm).c_str(), q(utf8(t)).c_str()); SysFreeString(t); SysFreeString(nm); it->Release();
    }
    l->Release(); c->Release(); d->Release(); fflush(stdout);
  }
  CoUninitialize();
}
