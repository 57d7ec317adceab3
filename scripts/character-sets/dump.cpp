// Prints, for each single-byte character set the platform's XML document component reads
// by name, the character it gives each byte from 0x80 up: the windows-125x sets from
// MultiByteToWideChar of the code page (what the component decodes them with), the
// ISO-8859 sets from the component itself, one file per byte (it has its own tables for
// them, and refuses the bytes they leave undefined). One line per set: the name, then 128
// hexadecimal characters, 0 where the byte is refused. Then gbk, the one double-byte set it
// reads, from MultiByteToWideChar of code page 936 as the component decodes it: a line
// "gbk" with the characters of 0x80 to 0xFF alone (0 for a lead byte), then one line per
// lead byte 0x81 to 0xFE with the characters of the trail bytes 0x40 to 0xFE (a pair the
// code page does not define gives "?", both bytes taken, as for the component).
#include <windows.h>
#include <ole2.h>
#include <msxml2.h>

#include <cstdio>
#include <string>

namespace {

const CLSID kDomDocument30 = {0xF5078F32, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
const IID kIXMLDOMDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// The one character the component reads as the text of <A> when the file declares name and
// holds byte there; 0 when it refuses the file.
unsigned componentCharacter(const char* name, int byte, const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return 0;
  std::fprintf(f, "<?xml version=\"1.0\" encoding=\"%s\"?><config><A>%c</A></config>", name, byte);
  std::fclose(f);
  IXMLDOMDocument* document = nullptr;
  if (FAILED(CoCreateInstance(kDomDocument30, nullptr, CLSCTX_ALL, kIXMLDOMDocument,
                              reinterpret_cast<void**>(&document))))
    return 0;
  document->put_async(VARIANT_FALSE);
  wchar_t wide[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH);
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocString(wide);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  document->load(source, &loaded);
  VariantClear(&source);
  unsigned result = 0;
  IXMLDOMElement* root = nullptr;
  if (loaded == VARIANT_TRUE && SUCCEEDED(document->get_documentElement(&root)) && root) {
    BSTR text = nullptr;
    if (SUCCEEDED(root->get_text(&text)) && SysStringLen(text) == 1) result = text[0];
    SysFreeString(text);
    root->Release();
  }
  document->Release();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dump TEMPFILE\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (int page = 1250; page <= 1258; ++page) {
    std::printf("windows-%d", page);
    for (int byte = 0x80; byte < 0x100; ++byte) {
      const char in = static_cast<char>(byte);
      wchar_t out[2];
      const int n = MultiByteToWideChar(page, 0, &in, 1, out, 2);
      std::printf(" %x", n == 1 ? out[0] : 0);
    }
    std::printf("\n");
  }
  for (int part = 2; part <= 16; ++part) {
    if (part == 12) continue;  // never published
    const std::string name = "iso-8859-" + std::to_string(part);
    std::printf("%s", name.c_str());
    for (int byte = 0x80; byte < 0x100; ++byte) std::printf(" %x", componentCharacter(name.c_str(), byte, argv[1]));
    std::printf("\n");
    std::fflush(stdout);
  }
  std::printf("gbk");
  for (int byte = 0x80; byte < 0x100; ++byte) {
    const char in = static_cast<char>(byte);
    wchar_t out[2];
    const bool lead = IsDBCSLeadByteEx(936, static_cast<BYTE>(byte));
    const int n = lead ? 0 : MultiByteToWideChar(936, 0, &in, 1, out, 2);
    std::printf(" %x", n == 1 ? out[0] : 0);
  }
  std::printf("\n");
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    std::printf("%x", lead);
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      wchar_t out[2];
      const int n = MultiByteToWideChar(936, 0, in, 2, out, 2);
      std::printf(" %x", n == 1 ? out[0] : 0x3F);
    }
    std::printf("\n");
  }
  DeleteFileA(argv[1]);
  CoUninitialize();
  return 0;
}
