/*
 * Measures, cuts, tests and cleans UTF-8 text by walking it with ICU, either by code point or by
 * grapheme cluster. The public functions all go through onValid, directly or by way of hasAny, so
 * the walkers rely on well-formed input and report byte offsets that fall between characters. A
 * visitor returns false to end a walk early. For malformed input the results come from the
 * repaired text, not from the caller's bytes. The only state kept between calls is one break
 * iterator per thread.
 */
#include "base/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>

#include "base/Utf8.h"

namespace kv::unicode {
namespace {

// Lets unique_ptr close the UText on every way out, including the throw after a failed setText.
struct UTextClose {
  void operator()(UText* text) const { utext_close(text); }
};

// Making a break iterator loads rule data; keep one per thread.
icu::BreakIterator& graphemeIterator() {
  // A throw in the initializer leaves the variable uninitialized, so the thread's next call tries
  // again.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !made) throw std::runtime_error("ICU grapheme rules unavailable");
    return made;
  }();
  return *iterator;
}

// Calls visit(start, end) for each grapheme cluster of valid UTF-8 text (byte
// offsets) until it returns false.
template <class F>
void forEachGrapheme(std::string_view utf8, F&& visit) {
  if (utf8.empty()) return;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, UTextClose> text(
      utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU text setup failed");
  auto& iterator = graphemeIterator();
  // The iterator is shared by the whole thread, so visit must not start another grapheme walk:
  // that would replace the text under this loop.
  iterator.setText(text.get(), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU text setup failed");
  // With UTF-8 text the iterator's indexes are byte offsets.
  int32_t start = iterator.first();
  // Each boundary ends one cluster and starts the next. For "e", U+0301, "x" the boundaries are 0,
  // 3 and 4, which gives visit(0, 3) and visit(3, 4).
  for (int32_t end = iterator.next(); end != icu::BreakIterator::DONE; end = iterator.next()) {
    if (!visit(static_cast<std::size_t>(start), static_cast<std::size_t>(end))) break;
    start = end;
  }
}

constexpr UChar32 zeroWidthNonJoiner = 0x200C, zeroWidthJoiner = 0x200D;

bool isJoiner(UChar32 c) {
  return c == zeroWidthNonJoiner || c == zeroWidthJoiner;
}

bool isControlOrFormat(UChar32 c) {
  auto type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool isControl(UChar32 c) {
  return isControlOrFormat(c) && !isJoiner(c);
}

// Tabs and everything that ends a line.
bool isLineBreakOrTab(UChar32 c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Code points of valid UTF-8; visit(codePoint, start, end).
template <class F>
void forEachCodePoint(std::string_view utf8, F&& visit) {
  int32_t length = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past the code point it reads; that is why the loop has no increment and
    // start is saved first.
    U8_NEXT(utf8.data(), i, length, c);
    if (!visit(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i))) break;
  }
}

// Functions below work on well-formed text; anything else is repaired first.
template <class F>
auto onValid(std::string_view utf8, F&& work) {
  // Valid text is passed on without a copy. A repaired copy dies when this function returns, so
  // work must return a value of its own, never a view into the text.
  if (utf8::isValid(utf8)) return work(utf8);
  std::string repaired = utf8::repair(utf8);
  return work(std::string_view(repaired));
}

// Whether any code point of the text is one that rule finds.
template <class Rule>
bool hasAny(std::string_view utf8, Rule rule) {
  return onValid(utf8, [&](std::string_view text) {
    bool found = false;
    forEachCodePoint(text, [&](UChar32 c, std::size_t, std::size_t) {
      // Overwriting found is enough because the walk stops at the first match; empty text leaves
      // it false.
      found = rule(c);
      return !found;
    });
    return found;
  });
}

}  // namespace

std::size_t countGraphemes(std::string_view utf8) {
  return onValid(utf8, [](std::string_view text) {
    std::size_t count = 0;
    forEachGrapheme(text, [&](std::size_t, std::size_t) {
      ++count;
      return true;
    });
    return count;
  });
}

std::string cutGraphemes(std::string_view utf8, std::size_t maxGraphemes) {
  return onValid(utf8, [&](std::string_view text) {
    std::size_t count = 0, cut = 0;
    forEachGrapheme(text, [&](std::size_t, std::size_t end) {
      // Tested before counting, so cut stays at the end of the last cluster kept. A limit of 0
      // gives an empty string, and text within the limit is kept whole.
      if (count == maxGraphemes) return false;
      ++count;
      cut = end;
      return true;
    });
    return std::string(text.substr(0, cut));
  });
}

bool hasControlOrFormat(std::string_view utf8) {
  return hasAny(utf8, isControlOrFormat);
}

bool hasControlCharacters(std::string_view utf8) {
  return hasAny(utf8, isControl);
}

std::string singleLine(std::string_view utf8) {
  return onValid(utf8, [](std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inBreak = false;
    forEachCodePoint(text, [&](UChar32 c, std::size_t start, std::size_t end) {
      // Must come before the isControl test: tabs and line feeds are control characters too and
      // would be dropped, joining the words around them. "a\r\n\tb" becomes "a b".
      if (isLineBreakOrTab(c)) {
        if (!inBreak) out += ' ';
        inBreak = true;
      } else if (!isControl(c)) {  // a removed character leaves a run of breaks whole
        out.append(text.substr(start, end - start));
        inBreak = false;
      }
      return true;
    });
    return out;
  });
}

bool isBlank(std::string_view utf8) {
  // Searches for a single code point that is neither white space nor a joiner, so empty text is
  // blank.
  return !hasAny(utf8, [](UChar32 c) { return !u_isUWhiteSpace(c) && !isJoiner(c); });
}

std::string trimWhitespace(std::string_view utf8) {
  return onValid(utf8, [](std::string_view text) {
    // first equal to the size means that nothing but white space was seen yet. For U+00A0, "ab",
    // space, first becomes 2 and last 4, and the two bytes from 2 are kept.
    std::size_t first = text.size(), last = 0;
    forEachCodePoint(text, [&](UChar32 c, std::size_t start, std::size_t end) {
      if (!u_isUWhiteSpace(c)) {
        if (first == text.size()) first = start;
        last = end;
      }
      return true;
    });
    if (first == text.size()) return std::string();
    return std::string(text.substr(first, last - first));
  });
}

}  // namespace kv::unicode
