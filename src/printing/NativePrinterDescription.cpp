#include "printing/NativePrinterDescription.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "printing/PrintingText.h"
#include "records/TransferError.h"

namespace kv::NativePrinterDescription {
namespace {

using std::string_view;

[[noreturn]] void refuse(const char* message) {
  throw TransferError(message);
}

// Splits at every occurrence of separator; empty pieces kept, so joining with
// the separator gives the text back byte for byte.
std::vector<string_view> splitKeepingEmpty(string_view text, char separator) {
  std::vector<string_view> pieces;
  std::size_t start = 0;
  while (true) {
    auto end = text.find(separator, start);
    if (end == string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

template <class IsSeparator>
std::vector<string_view> splitDroppingEmpty(string_view text, IsSeparator isSeparator) {
  std::vector<string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || isSeparator(text[i])) {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

std::vector<string_view> splitDroppingEmpty(string_view text, char separator) {
  return splitDroppingEmpty(text, [separator](char c) { return c == separator; });
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A whole piece as a decimal number ("8.5", "+210", "1e2"); nothing else.
std::optional<double> decimal(string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty() || piece.front() == '+') return std::nullopt;
  double value = 0;
  auto [end, error] =
      std::from_chars(piece.data(), piece.data() + piece.size(), value, std::chars_format::general);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

string_view trimBlanks(string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::string> firstString(const PrinterAttributes& attributes, string_view name) {
  auto values = attributes.message.strings(name);
  if (values.empty()) return std::nullopt;
  return values.front();
}

std::optional<std::string> wantedDuplex(const PrinterAttributes& attributes) {
  auto sides = firstString(attributes, "sides-default");
  if (!sides) return std::nullopt;
  if (*sides == "one-sided") return "None";
  if (*sides == "two-sided-long-edge") return "DuplexNoTumble";
  if (*sides == "two-sided-short-edge") return "DuplexTumble";
  return std::nullopt;
}

std::optional<std::string> wantedColorModel(const PrinterAttributes& attributes) {
  auto mode = firstString(attributes, "print-color-mode-default");
  if (!mode) return std::nullopt;
  if (*mode == "color") return "RGB";
  static constexpr std::array<string_view, 5> gray = {"monochrome", "auto-monochrome", "bi-level",
                                                      "process-bi-level", "process-monochrome"};
  for (auto value : gray) {
    if (*mode == value) return "Gray";
  }
  return std::nullopt;
}

struct PaperSize {
  double width = 0;  // points
  double height = 0;
};

// The size in a self-describing media name such as iso_a4_210x297mm.
std::optional<PaperSize> mediaSize(const std::string& media) {
  auto pieces = splitDroppingEmpty(media, '_');
  if (pieces.empty()) return std::nullopt;
  string_view size = pieces.back();
  double factor = 0;
  if (size.ends_with("mm")) {
    factor = 72.0 / 25.4;
  } else if (size.ends_with("in")) {
    factor = 72.0;
  } else {
    return std::nullopt;
  }
  size.remove_suffix(2);
  auto numbers = splitDroppingEmpty(size, 'x');
  if (numbers.size() != 2) return std::nullopt;
  auto width = decimal(numbers[0]);
  auto height = decimal(numbers[1]);
  if (!width || !height) return std::nullopt;
  return PaperSize{*width * factor, *height * factor};
}

constexpr string_view paperDimension = "*PaperDimension ";
constexpr string_view defaultPageSize = "*DefaultPageSize:";
constexpr string_view defaultPageRegion = "*DefaultPageRegion:";
constexpr string_view defaultDuplex = "*DefaultDuplex:";
constexpr string_view defaultColorModel = "*DefaultColorModel:";
constexpr double tolerance = 1.0;  // points

// The option name of a *PaperDimension line whose size matches, if it does.
std::optional<std::string> matchingPaper(string_view line, const PaperSize& wanted) {
  if (!line.starts_with(paperDimension)) return std::nullopt;
  auto colon = line.find(':');
  if (colon == string_view::npos) return std::nullopt;
  string_view key = line.substr(0, colon);
  string_view value = line.substr(colon + 1);
  if (key.empty() || value.empty()) return std::nullopt;

  auto nameParts = splitDroppingEmpty(key.substr(paperDimension.size()), '/');
  std::string name = nameParts.empty() ? std::string() : std::string(nameParts.front());

  std::string unquoted;
  for (char c : value) {
    if (c != '"') unquoted.push_back(c);
  }
  std::vector<double> numbers;
  for (auto piece : splitDroppingEmpty(string_view(unquoted), isSpace)) {
    if (auto number = decimal(piece)) numbers.push_back(*number);
  }
  if (numbers.size() < 2) return std::nullopt;
  if (!(std::fabs(numbers[0] - wanted.width) < tolerance)) return std::nullopt;
  if (!(std::fabs(numbers[1] - wanted.height) < tolerance)) return std::nullopt;
  return name;
}

std::optional<std::string> wantedPageSize(const PrinterAttributes& attributes,
                                          const std::vector<string_view>& lines) {
  auto media = firstString(attributes, "media-default");
  if (!media) return std::nullopt;
  auto size = mediaSize(*media);
  if (!size) return std::nullopt;

  std::optional<std::string> current;
  for (auto line : lines) {
    if (line.starts_with(defaultPageSize)) {
      current = std::string(trimBlanks(line.substr(defaultPageSize.size())));
      break;
    }
  }
  std::vector<std::string> candidates;
  for (auto line : lines) {
    if (auto name = matchingPaper(line, *size)) candidates.push_back(std::move(*name));
  }
  if (candidates.empty()) refuse(PrintingText::paperSizeNotTaken);
  for (const auto& candidate : candidates) {
    if (current && candidate == *current) return candidate;
  }
  return candidates.front();
}

// ---- Safety of the generated PPD ----

bool equalsIgnoringCase(string_view a, string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The generator's filter lines only pass data through ("-" as the program),
// e.g. *cupsFilter2: "application/pdf application/pdf 0 -".
bool passThroughFilter(string_view value) {
  while (!value.empty() && isSpace(value.front())) value.remove_prefix(1);
  while (!value.empty() && isSpace(value.back())) value.remove_suffix(1);
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
  // CUPS reads a value with more quotes in it its own way (the program may
  // end up as "-\"" or whatever follows); the generator writes none.
  auto inner = value.substr(1, value.size() - 2);
  if (inner.find('"') != string_view::npos) return false;
  auto fields = splitDroppingEmpty(inner, isSpace);
  return (fields.size() == 3 || fields.size() == 4) && fields.back() == "-";
}

// Main keywords whose value names a program that CUPS would run (or a file it
// would read) on this computer.
bool namesProgram(string_view keyword, string_view value) {
  static constexpr std::array<string_view, 5> refused = {
      "cupsPreFilter", "cupsPortMonitor", "FoomaticRIPCommandLine", "FoomaticRIPCommandLinePDF",
      "APPrinterIconPath"};
  for (auto name : refused) {
    if (equalsIgnoringCase(keyword, name)) return true;
  }
  if (equalsIgnoringCase(keyword, "cupsFilter") || equalsIgnoringCase(keyword, "cupsFilter2")) {
    return !passThroughFilter(value);
  }
  return false;
}

bool isControl(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F;
}

// CUPS' PPD reader ends a line at CR, LF or CR LF, so the checks below see
// lines the same way, even though the patching keeps every byte as it is.
bool isLineEnd(char c) {
  return c == '\n' || c == '\r';
}

// Every line that starts a statement ("*Keyword[ option[/text]]: value") is
// checked, even one the quote tracking below would place inside a quoted
// value: a reader that disagrees about the quotes must still find nothing.
void checkKeywords(string_view text) {
  for (auto line : splitDroppingEmpty(text, isLineEnd)) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with("*") || line.starts_with("*%")) continue;
    std::size_t keywordEnd = 1;
    while (keywordEnd < line.size() && !isSpace(line[keywordEnd]) && line[keywordEnd] != ':' &&
           line[keywordEnd] != '/') {
      ++keywordEnd;
    }
    auto colon = line.find(':');
    string_view value = colon == string_view::npos ? string_view() : line.substr(colon + 1);
    if (namesProgram(line.substr(1, keywordEnd - 1), value)) {
      refuse(PrintingText::descriptionRefused);
    }
  }
}

// Quoted values may span lines; inside them only tabs and line ends are
// allowed as control characters. A quote opens a value only after the
// statement's colon; "*%" comment lines hold no values.
void checkQuotedValues(string_view text) {
  bool inQuote = false;
  bool comment = false;
  bool afterColon = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (inQuote) {
      if (c == '"') {
        inQuote = false;
      } else if (isControl(c)) {
        refuse(PrintingText::descriptionRefused);
      }
      continue;
    }
    if (isLineEnd(text[i])) {
      comment = afterColon = false;
      continue;
    }
    if ((i == 0 || isLineEnd(text[i - 1])) && text.substr(i).starts_with("*%")) comment = true;
    if (comment) continue;
    if (c == ':') {
      afterColon = true;
    } else if (c == '"' && afterColon) {
      inQuote = true;
    }
  }
}

void checkSafe(string_view text) {
  // CUPS' reader drops Ctrl-Z wherever it stands, so "*cupsFil<^Z>ter" would
  // be read as a filter line; the generator never writes one.
  if (text.find('\x1a') != string_view::npos) refuse(PrintingText::descriptionRefused);
  checkKeywords(text);
  checkQuotedValues(text);
}

}  // namespace

Bytes prepare(ByteView ppd, const PrinterAttributes& attributes) {
  // Every rule below matches and inserts ASCII only, and the inserted page
  // size is taken from the text itself, so working on the bytes keeps the
  // input's encoding (UTF-8 or Latin-1) exactly; both decode any input within
  // the limit.
  if (ppd.size() > maxSize) refuse(PrintingText::descriptionRefused);
  string_view text(reinterpret_cast<const char*>(ppd.data()), ppd.size());
  if (!text.starts_with("*PPD-Adobe:")) refuse(PrintingText::descriptionRefused);
  if (text.find(generatorMarker) == string_view::npos) refuse(PrintingText::descriptionRefused);
  checkSafe(text);

  auto lines = splitKeepingEmpty(text, '\n');
  auto duplex = wantedDuplex(attributes);
  auto colorModel = wantedColorModel(attributes);
  if (colorModel) {
    std::string stem = "*ColorModel " + *colorModel;
    if (text.find(stem + "/") == string_view::npos && text.find(stem + ":") == string_view::npos) {
      colorModel.reset();
    }
  }
  auto pageSize = wantedPageSize(attributes, lines);

  std::string out;
  out.reserve(text.size() + 64);
  bool first = true;
  for (auto line : lines) {
    if (!first) out.push_back('\n');
    first = false;
    if (pageSize && line.starts_with(defaultPageSize)) {
      out += "*DefaultPageSize: " + *pageSize;
    } else if (pageSize && line.starts_with(defaultPageRegion)) {
      out += "*DefaultPageRegion: " + *pageSize;
    } else if (duplex && line.starts_with(defaultDuplex)) {
      out += "*DefaultDuplex: " + *duplex;
    } else if (colorModel && line.starts_with(defaultColorModel)) {
      out += "*DefaultColorModel: " + *colorModel;
    } else {
      out += line;
    }
  }
  return toBytes(out);
}

}  // namespace kv::NativePrinterDescription
