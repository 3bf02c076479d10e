// PDF documents for printing tests: `pages` pages, each with one line of text
// naming the document and the page and one uncompressed image of random
// pixels drawn across it, so the bulk of the document is content a printing
// system keeps (and two documents never pass for each other); a small unused
// stream makes up the exact size wanted.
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
  constexpr std::size_t width = 512, row = width * 3;
  // The images take most of the size; rows of the image are whole.
  std::size_t rows = size > 8192 ? (size - 8192) / static_cast<std::size_t>(pages) / row : 0;
  // A small document gets a one-pixel image.
  const std::size_t imageWidth = rows > 0 ? width : 1, imageRows = rows > 0 ? rows : 1;
  std::mt19937 random(seed);
  std::vector<std::string> images;
  for (int page = 0; page < pages; ++page) {
    std::string pixels(imageRows * imageWidth * 3, '\0');
    for (auto& c : pixels) c = static_cast<char>(random());
    images.push_back(std::move(pixels));
  }

  auto build = [&](std::size_t filler) {
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    auto object = [&](const std::string& body) {
      offsets.push_back(pdf.size());
      pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    // 1 catalog, 2 pages, 3 font, then per page: page, contents, image; then the filler.
    std::string kids;
    for (int page = 0; page < pages; ++page) kids += std::to_string(4 + page * 3) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int page = 0; page < pages; ++page) {
      int first = 4 + page * 3;
      object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 "
             "0 R >> /XObject << /Im1 " +
             std::to_string(first + 2) + " 0 R >> >> /Contents " + std::to_string(first + 1) +
             " 0 R >>");
      std::string text = "BT /F1 24 Tf 72 760 Td (" + label + " Seite " +
                         std::to_string(page + 1) + ") Tj ET";
      text += " q 451 0 0 600 72 100 cm /Im1 Do Q";
      object("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text +
             "\nendstream");
      object("<< /Type /XObject /Subtype /Image /Width " + std::to_string(imageWidth) +
             " /Height " + std::to_string(imageRows) +
             " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
             std::to_string(images[page].size()) + " >>\nstream\n" + images[page] +
             "\nendstream");
    }
    object("<< /Length " + std::to_string(filler) + " >>\nstream\n" + std::string(filler, 'k') +
           "\nendstream");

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
  // The filler's own length figures move the total by a few bytes: settle it.
  std::size_t filler = 0;
  std::string pdf = build(filler);
  for (int round = 0; round < 4 && pdf.size() < size + filler && pdf.size() != size; ++round) {
    filler = filler + size - pdf.size();
    pdf = build(filler);
  }
  return pdf;
}

inline void writePdf(const std::string& path, const std::string& label, int pages,
                     std::size_t size, std::uint32_t seed = 1) {
  std::ofstream(path, std::ios::binary) << makePdf(label, pages, size, seed);
}

}  // namespace kv::test
