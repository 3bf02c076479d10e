// kv-sample-pdf: writes the document that scripts/run prints: three A4 pages
// drawn with cairo in the metric-compatible URW fonts, each saying which page
// of the test print it is and what road it travels. Run at build time:
//
//   kv-sample-pdf OUTPUT.pdf
#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdio>
#include <string>

namespace {

// A point is 1/72 inch: 210 mm / 25.4 * 72 = 595.28, and 297 mm gives 841.89.
constexpr double pageWidth = 595.28;  // A4 in points
constexpr double pageHeight = 841.89;
constexpr int pages = 3;

// Draws one line with its baseline at y, in whatever source colour the caller has set last.
void text(cairo_t* cr, double x, double y, double size, bool bold, const std::string& line) {
  cairo_select_font_face(cr, "Nimbus Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, line.c_str());
}

// The road as boxes joined by arrows, the box of this page's stage filled.
void road(cairo_t* cr, int page) {
  const char* stations[] = {"lp", "Peer", "Vermittler / direkt", "Host", "Drucker"};
  const int count = 5;
  const double top = 330, height = 54, gap = 18;
  // The boxes share what two margins of 72 and four gaps leave: (595.28 - 144 - 72) / 5 = 75.856
  // points each, so the last one ends at 523.28, exactly 72 from the right edge.
  const double width = (pageWidth - 144 - gap * (count - 1)) / count;
  for (int i = 0; i < count; ++i) {
    double x = 72 + i * (width + gap);
    // Page 1 lights boxes 0 and 1, page 2 box 2, page 3 boxes 3 and 4, so over the three pages
    // each box is lit once.
    bool lit = (page == 1 && i <= 1) || (page == 2 && i == 2) || (page == 3 && i >= 3);
    cairo_rectangle(cr, x, top, width, height);
    if (lit) {
      cairo_set_source_rgb(cr, 0.184, 0.373, 0.702);  // the program's accent colour
      // Keeps the rectangle as the current path, which the stroke below needs for the outline; a
      // plain fill would clear it.
      cairo_fill_preserve(cr);
    }
    cairo_set_source_rgb(cr, 0.184, 0.373, 0.702);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, lit ? 1 : 0.1, lit ? 1 : 0.1, lit ? 1 : 0.1);
    // The third label is the longest and gets size 8 to suit the box's width of about 76 points.
    text(cr, x + 6, top + height / 2 + 4, i == 2 ? 8 : 11, true, stations[i]);
    if (i + 1 < count) {
      cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
      // The gap of 18 less 3 at either end leaves a line of 12 points. The last box has no
      // successor and gets none.
      cairo_move_to(cr, x + width + 3, top + height / 2);
      cairo_line_to(cr, x + width + gap - 3, top + height / 2);
      cairo_stroke(cr);
    }
  }
}

// Grey steps and colour bars: what a printer's output makes easy to check.
void bars(cairo_t* cr) {
  const double top = 470, size = 36;
  for (int i = 0; i < 11; ++i) {
    // Eleven steps of a tenth, from 0.0 (black) to 1.0 (white).
    double grey = i / 10.0;
    cairo_set_source_rgb(cr, grey, grey, grey);
    cairo_rectangle(cr, 72 + i * size, top, size, size);
    cairo_fill(cr);
  }
  const double colours[][3] = {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {1, 0, 0}, {0, 0.6, 0}, {0, 0, 1}};
  for (int i = 0; i < 6; ++i) {
    cairo_set_source_rgb(cr, colours[i][0], colours[i][1], colours[i][2]);
    // Bars 60 wide at a step of 66 leave 6 points between them; the row starts 24 points below the
    // 36-point grey squares.
    cairo_rectangle(cr, 72 + i * 66, top + 60, 60, 36);
    cairo_fill(cr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kv-sample-pdf OUTPUT.pdf\n");
    return 2;
  }
  cairo_surface_t* surface = cairo_pdf_surface_create(argv[1], pageWidth, pageHeight);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, "Kestrovane Probedruck");
  cairo_t* cr = cairo_create(surface);
  const char* notes[] = {
      "Gedruckt mit lp in die Warteschlange des Peers.",
      "Versiegelt (AES-256-GCM) unterwegs über den Vermittler oder den direkten Kanal.",
      "Vom Host mit CUPS auf dem virtuellen Drucker ausgegeben.",
  };
  // Pages count from 1, the notes from 0. A higher page count needs another note here, or the
  // index runs past the array, and another case in road.
  for (int page = 1; page <= pages; ++page) {
    cairo_set_source_rgb(cr, 0.184, 0.373, 0.702);
    cairo_rectangle(cr, 0, 0, pageWidth, 16);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.05, 0.07, 0.12);
    text(cr, 72, 120, 30, true, "Kestrovane Probedruck");
    text(cr, 72, 170, 20, false, "Seite " + std::to_string(page) + " von " + std::to_string(pages));
    text(cr, 72, 230, 12, false, notes[page - 1]);
    text(cr, 72, 250, 12, false, "Jede Seite trägt ihre Nummer: so zeigt die Ausgabe,");
    text(cr, 72, 266, 12, false, "dass alle drei Seiten in der richtigen Reihenfolge ankamen.");
    road(cr, page);
    bars(cr);
    cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
    text(cr, 72, pageHeight - 60, 9, false,
         "Kestrovane · scripts/run · " + std::to_string(page) + "/" + std::to_string(pages));
    // Emits the page and starts an empty one, but the context keeps its colour and font, so each
    // drawing step sets its own.
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing writes out the rest of the PDF, so the status is read only afterwards, when it
  // includes write errors, and before destroy gives up the surface.
  cairo_surface_finish(surface);
  cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "kv-sample-pdf: %s\n", cairo_status_to_string(status));
    return 1;
  }
  return 0;
}
