// Escape conversion of dictionary texts.

#include "utility-services/strings/KStringPrivate.h"

namespace tekvane_private {
namespace {

// Replaces escape sequences by the characters they stand for, in two passes. ConvertEscapes runs
// BackslashAndCaret first and gives its result to References, which looks for #{...} and either
// finds a name in kNamedRefs or reads a hexadecimal number. The RefKind of a name tells References
// whether it yields text or steers what is kept: it can end the text, start a skipped section or
// discard the output so far. Sequences that are not recognised stay as written, unless they lie in
// a part that is dropped.
enum RefKind { kChar, kComment, kCopyYear, kOtherPlatform, kMacOS };

// The character counts only for kChar; entries of the other kinds carry 0.
struct NamedRef {
  const char16_t* name;
  RefKind kind;
  char16_t character;
};

// Tried in this order; the first name that is a prefix of the text decides.
const NamedRef kNamedRefs[] = {
    {u"endl", kChar, 13}, {u"comment", kComment, 0}, {u"copyyear", kCopyYear, 0},
    {u"mswindows", kOtherPlatform, 0}, {u"ios", kOtherPlatform, 0},
    {u"android", kOtherPlatform, 0}, {u"macos", kMacOS, 0}, {u"tab", kChar, 9},
    {u"cr", kChar, 13}, {u"lf", kChar, 10},
    // HTML 4.01 Latin-1 entities, U+00A0 to U+00FF.
    {u"nbsp", kChar, 0xA0}, {u"iexcl", kChar, 0xA1}, {u"cent", kChar, 0xA2},
    {u"pound", kChar, 0xA3}, {u"curren", kChar, 0xA4}, {u"yen", kChar, 0xA5},
    {u"brvbar", kChar, 0xA6}, {u"sect", kChar, 0xA7}, {u"uml", kChar, 0xA8},
    {u"copy", kChar, 0xA9}, {u"ordf", kChar, 0xAA}, {u"laquo", kChar, 0xAB},
    {u"not", kChar, 0xAC}, {u"shy", kChar, 0xAD}, {u"reg", kChar, 0xAE},
    {u"macr", kChar, 0xAF}, {u"deg", kChar, 0xB0}, {u"plusmn", kChar, 0xB1},
    {u"sup2", kChar, 0xB2}, {u"sup3", kChar, 0xB3}, {u"acute", kChar, 0xB4},
    {u"micro", kChar, 0xB5}, {u"para", kChar, 0xB6}, {u"middot", kChar, 0xB7},
    {u"cedil", kChar, 0xB8}, {u"sup1", kChar, 0xB9}, {u"ordm", kChar, 0xBA},
    {u"raquo", kChar, 0xBB}, {u"frac14", kChar, 0xBC}, {u"frac12", kChar, 0xBD},
    {u"frac34", kChar, 0xBE}, {u"iquest", kChar, 0xBF}, {u"Agrave", kChar, 0xC0},
    {u"Aacute", kChar, 0xC1}, {u"Acirc", kChar, 0xC2}, {u"Atilde", kChar, 0xC3},
    {u"Auml", kChar, 0xC4}, {u"Aring", kChar, 0xC5}, {u"AElig", kChar, 0xC6},
    {u"Ccedil", kChar, 0xC7}, {u"Egrave", kChar, 0xC8}, {u"Eacute", kChar, 0xC9},
    {u"Ecirc", kChar, 0xCA}, {u"Euml", kChar, 0xCB}, {u"Igrave", kChar, 0xCC},
    {u"Iacute", kChar, 0xCD}, {u"Icirc", kChar, 0xCE}, {u"Iuml", kChar, 0xCF},
    {u"ETH", kChar, 0xD0}, {u"Ntilde", kChar, 0xD1}, {u"Ograve", kChar, 0xD2},
    {u"Oacute", kChar, 0xD3}, {u"Ocirc", kChar, 0xD4}, {u"Otilde", kChar, 0xD5},
    {u"Ouml", kChar, 0xD6}, {u"times", kChar, 0xD7}, {u"Oslash", kChar, 0xD8},
    {u"Ugrave", kChar, 0xD9}, {u"Uacute", kChar, 0xDA}, {u"Ucirc", kChar, 0xDB},
    {u"Uuml", kChar, 0xDC}, {u"Yacute", kChar, 0xDD}, {u"THORN", kChar, 0xDE},
    {u"szlig", kChar, 0xDF}, {u"agrave", kChar, 0xE0}, {u"aacute", kChar, 0xE1},
    {u"acirc", kChar, 0xE2}, {u"atilde", kChar, 0xE3}, {u"auml", kChar, 0xE4},
    {u"aring", kChar, 0xE5}, {u"aelig", kChar, 0xE6}, {u"ccedil", kChar, 0xE7},
    {u"egrave", kChar, 0xE8}, {u"eacute", kChar, 0xE9}, {u"ecirc", kChar, 0xEA},
    {u"euml", kChar, 0xEB}, {u"igrave", kChar, 0xEC}, {u"iacute", kChar, 0xED},
    {u"icirc", kChar, 0xEE}, {u"iuml", kChar, 0xEF}, {u"eth", kChar, 0xF0},
    {u"ntilde", kChar, 0xF1}, {u"ograve", kChar, 0xF2}, {u"oacute", kChar, 0xF3},
    {u"ocirc", kChar, 0xF4}, {u"otilde", kChar, 0xF5}, {u"ouml", kChar, 0xF6},
    {u"divide", kChar, 0xF7}, {u"oslash", kChar, 0xF8}, {u"ugrave", kChar, 0xF9},
    {u"uacute", kChar, 0xFA}, {u"ucirc", kChar, 0xFB}, {u"uuml", kChar, 0xFC},
    {u"yacute", kChar, 0xFD}, {u"thorn", kChar, 0xFE}, {u"yuml", kChar, 0xFF},
    // The other HTML 4.01 entities the dictionaries use.
    {u"quot", kChar, 0x22}, {u"amp", kChar, 0x26}, {u"lt", kChar, 0x3C}, {u"gt", kChar, 0x3E},
    {u"OElig", kChar, 0x152}, {u"oelig", kChar, 0x153}, {u"Scaron", kChar, 0x160},
    {u"scaron", kChar, 0x161}, {u"Yuml", kChar, 0x178}, {u"circ", kChar, 0x2C6},
    {u"tilde", kChar, 0x2DC}, {u"ensp", kChar, 0x2002}, {u"emsp", kChar, 0x2003},
    {u"thinsp", kChar, 0x2009}, {u"zwnj", kChar, 0x200C}, {u"zwj", kChar, 0x200D},
    {u"lrm", kChar, 0x200E}, {u"rlm", kChar, 0x200F}, {u"ndash", kChar, 0x2013},
    {u"mdash", kChar, 0x2014}, {u"lsquo", kChar, 0x2018}, {u"rsquo", kChar, 0x2019},
    {u"sbquo", kChar, 0x201A}, {u"ldquo", kChar, 0x201C}, {u"rdquo", kChar, 0x201D},
    {u"bdquo", kChar, 0x201E}, {u"dagger", kChar, 0x2020}, {u"Dagger", kChar, 0x2021},
    {u"permil", kChar, 0x2030}, {u"lsaquo", kChar, 0x2039}, {u"rsaquo", kChar, 0x203A},
    {u"euro", kChar, 0x20AC},
};
// A name added to the table must be added to this sum too, or the build stops. Only the count is
// checked, not the order or the values.
static_assert(sizeof kNamedRefs / sizeof kNamedRefs[0] == 10 + 96 + 32, "reference table");

// Sets length even when it returns false. A text that ends inside the prefix does not match; pos
// must not exceed text.size(), or compare throws.
bool StartsWith(const std::u16string& text, size_t pos, const char16_t* prefix, size_t& length) {
  length = std::char_traits<char16_t>::length(prefix);
  return text.compare(pos, length, prefix) == 0;
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Works from left to right, and the unit after a backslash or caret is consumed with it, so it
// cannot start an escape itself. Two backslashes and an n therefore give a backslash and an n, not
// a line break.
std::u16string BackslashAndCaret(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if ((c != u'\\' && c != u'^') || i + 1 == text.size()) {
      out.push_back(c);
      continue;
    }
    char16_t n = text[++i];
    // 0 stands for "no such escape", so these switches cannot express an escape that yields NUL.
    char16_t r = 0;
    if (c == u'\\') {
      switch (n) {
        case u'"': r = u'"'; break;
        case u'n': r = 10; break;
        case u'r': r = 13; break;
        case u't': r = 9; break;
        case u'b': r = 8; break;
        case u'\\': r = u'\\'; break;
      }
    } else {
      switch (n) {
        case u'Q': r = u'"'; break;
        case u'[': r = 0x201C; break;
        case u']': r = 0x201D; break;
        case u'{': r = 0x2018; break;
        case u'}': r = 0x2019; break;
        case u'C': r = 0x00A9; break;
        case u'R': r = 0x00AE; break;
        case u'T': r = 0x2122; break;
        case u'D': r = 0x00B0; break;
        case u'B': r = 0x2022; break;
        case u'#': r = 0x2318; break;
        case u'!': r = 0x00AC; break;
        case u'I': r = 0x2206; break;
        case u'S': r = 0x2211; break;
        case u'n': r = 10; break;
        case u'r': r = 13; break;
        case u'^': r = u'^'; break;
      }
    }
    if (r) {
      out.push_back(r);
    } else {
      // An unknown escape keeps both characters.
      out.push_back(c);
      out.push_back(n);
    }
  }
  return out;
}

// A#{mswindows}B#{macos}C#{ios}D gives C: the first tag hides B, #{macos} throws A away and shows
// text again, and #{ios} then ends the scan. With no #{macos}, A#{mswindows}B gives A.
std::u16string References(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  bool skipping = false;  // inside another platform's section
  bool macSeen = false;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // The shortest possible reference, such as #{9}, has four units.
    if (text[i] != u'#' || i + 1 >= n || text[i + 1] != u'{' || n - i < 4) {
      if (!skipping) out.push_back(text[i]);
      ++i;
      continue;
    }
    const size_t start = i + 2;
    const NamedRef* named = nullptr;
    size_t length = 0;
    // A match is final, with no second try for a longer name. If copy stood before copyyear,
    // #{copyyear} would match copy, find a y where the brace must be and stay in the text.
    for (const NamedRef& ref : kNamedRefs) {
      if (StartsWith(text, start, ref.name, length)) {
        named = &ref;
        break;
      }
    }
    size_t end;  // where "}" must be
    uint32_t codePoint = 0;
    if (named) {
      end = start + length;
    } else {
      size_t pos = start;
      if (StartsWith(text, pos, u"U+", length) || StartsWith(text, pos, u"u", length))
        pos += length;
      size_t digits = 0;
      // At most four digits are read, so the value fits one char16_t. #{U+20AC} gives 20AC, while
      // #{12345} stops at the 5, fails the brace test and stays as text.
      while (digits < 4 && pos + digits < n && HexValue(text[pos + digits]) >= 0) {
        codePoint = codePoint * 16 + uint32_t(HexValue(text[pos + digits]));
        ++digits;
      }
      end = digits ? pos + digits : n;
    }
    if (end >= n || text[end] != u'}') {
      // Only the # is dealt with here. The scan resumes at the brace, so the rest is copied unit
      // by unit and a reference further on is still found.
      if (!skipping) out.push_back(u'#');
      ++i;
      continue;
    }
    i = end + 1;
    if (!named) {
      // Code points in another platform's section go with that section.
      if (!skipping) out.push_back(char16_t(codePoint));
      continue;
    }
    switch (named->kind) {
      case kChar:
        if (!skipping) out.push_back(named->character);
        break;
      case kCopyYear:
        if (!skipping) out += u"2019";
        break;
      case kComment:
        // The rest of the text is dropped, even from inside a skipped section; what was collected
        // before stays.
        return out;
      case kOtherPlatform:
        if (macSeen) return out;
        skipping = true;
        break;
      case kMacOS:
        // Text before the tag goes even when no other platform was named: A#{macos}B gives B. A
        // second #{macos} starts over in the same way.
        out.clear();
        skipping = false;
        macSeen = true;
        break;
    }
  }
  return out;
}

}  // namespace

// The order of the passes shows when they meet: ^#{lf} first becomes U+2318 and {lf}, which leaves
// no reference. A backslash made by #{5C} comes too late to start an escape, so #{5C}n ends as a
// backslash and an n.
std::u16string ConvertEscapes(const std::u16string& text) {
  return References(BackslashAndCaret(text));
}

}  // namespace tekvane_private
