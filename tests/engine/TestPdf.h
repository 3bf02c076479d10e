// PDF documents for printing tests: `pages` pages, each with one line of text
// naming the document and the page, padded with an unused stream of random
// bytes to exactly the size wanted (so two documents never pass for each other).
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace kv::test {

inline std::string makePdf(const std::string& label, int pages, std::size_t size,
                           std::uint32_t seed = 1) {
  auto build = [&](std::size_t padding) {
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    auto object = [&](const std::string& body) {
      offsets.push_back(pdf.size());
      pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    // 1 catalog, 2 pages, 3 font, then a page and its contents per page, then the padding.
    std::string kids;
    for (int page = 0; page < pages; ++page) kids += std::to_string(4 + page * 2) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int page = 0; page < pages; ++page) {
      object(
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 "
          "0 R >> >> /Contents " +
          std::to_string(5 + page * 2) + " 0 R >>");
      std::string text =
          "BT /F1 24 Tf 72 720 Td (" + label + " Seite " + std::to_string(page + 1) + ") Tj ET";
      object("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream");
    }
    std::mt19937 random(seed);
    std::string bytes(padding, '\0');
    for (auto& c : bytes) c = static_cast<char>(random());
    object("<< /Length " + std::to_string(padding) + " >>\nstream\n" + bytes + "\nendstream");

    std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
      char line[21];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
  };
  // The padding's own length figures move the total by a few bytes: settle it.
  std::size_t padding = 0;
  std::string pdf = build(padding);
  for (int round = 0; round < 4 && pdf.size() != size && pdf.size() < size + padding; ++round) {
    padding = padding + size - pdf.size();
    pdf = build(padding);
  }
  return pdf;
}

inline void writePdf(const std::string& path, const std::string& label, int pages, std::size_t size,
                     std::uint32_t seed = 1) {
  std::ofstream(path, std::ios::binary) << makePdf(label, pages, size, seed);
}

}  // namespace kv::test
