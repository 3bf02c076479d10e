/*
 * Draws fixed text lines onto a cairo PDF surface that streams its output into a byte vector, and
 * counts the pages of a PDF through qpdf. make() takes its text from lines(), which adds the job
 * id and the timeText() stamp to two of them. cairo reports failures as status values, so make()
 * checks these between stages and throws, while pageCount() returns none for bytes it cannot read.
 */
#include "diagnostics/TestPage.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <qpdf/qpdf-c.h>

#include <memory>

#include "diagnostics/DiagnosticText.h"
#include "records/TransferError.h"

namespace kv {

namespace {

namespace Text = DiagnosticText::TestPage;

// cairo calls this repeatedly with consecutive pieces, so each one goes at the end of the vector
// passed as closure.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  auto* bytes = static_cast<Bytes*>(closure);
  bytes->insert(bytes->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

struct SurfaceRelease {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextRelease {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};

}  // namespace

std::string TestPage::timeText(std::time_t now) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  // The text takes 20 characters for a four-digit year; strftime returns 0 if it does not fit,
  // which gives an empty string.
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

std::vector<std::string> TestPage::lines(std::string_view jobID, std::time_t now) {
  std::vector<std::string> result(std::begin(Text::lines), std::end(Text::lines));
  // Positions 8 and 9 count from zero in Text::lines, so inserting or moving entries there must
  // keep these two indexes in step.
  result[8] += jobID;
  result[9] += timeText(now);
  return result;
}

Bytes TestPage::make(std::string_view jobID, std::time_t now) {
  Bytes document;
  std::unique_ptr<cairo_surface_t, SurfaceRelease> surface(
      cairo_pdf_surface_create_for_stream(append, &document, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw TransferError(Text::cannotMake);
  {
    std::unique_ptr<cairo_t, ContextRelease> context(cairo_create(surface.get()));
    cairo_t* cr = context.get();
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) throw TransferError(Text::cannotMake);
    cairo_select_font_face(cr, "Helvetica", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    auto texts = lines(jobID, now);
    // Line i has its baseline 841.89 - (780 - 29 * i) points below the top edge: 61.89 for the
    // first, 90.89 for the second. A skipped empty line still keeps its space.
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i].empty()) continue;  // an empty line draws nothing
      cairo_set_font_size(cr, i == 0 ? 28 : 12);
      // cairo counts y from the top edge.
      cairo_move_to(cr, left, height - (firstBaseline - lineSpacing * static_cast<double>(i)));
      cairo_show_text(cr, texts[i].c_str());
    }
    cairo_show_page(cr);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) throw TransferError(Text::cannotMake);
  }
  // Finishing writes the rest of the PDF through append, so document is complete only after this
  // call, and a late failure shows only in the status read next.
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw TransferError(Text::cannotMake);
  return document;
}

std::optional<std::size_t> TestPage::pageCount(ByteView pdf) {
  // qpdf's C interface: its C++ headers do not build as C++20 with clang here.
  qpdf_data document = qpdf_init();
  qpdf_silence_errors(document);
  qpdf_set_suppress_warnings(document, QPDF_TRUE);
  std::optional<std::size_t> count;
  // The result is a set of bits: only the error bit rejects the bytes, so a PDF read with mere
  // warnings still gets its count.
  if ((qpdf_read_memory(document, "test page", reinterpret_cast<const char*>(pdf.data()),
                        pdf.size(), nullptr) &
       QPDF_ERRORS) == 0) {
    int pages = qpdf_get_num_pages(document);
    if (pages >= 0 && !qpdf_has_error(document)) count = static_cast<std::size_t>(pages);
  }
  // Taken errors are not reported again when the handle goes.
  while (qpdf_has_error(document)) qpdf_get_error(document);
  while (qpdf_more_warnings(document)) qpdf_next_warning(document);
  qpdf_cleanup(&document);
  return count;
}

}  // namespace kv
