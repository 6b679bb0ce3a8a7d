#include "testing/pdf_fixture.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <stdexcept>

namespace halvo::testing {

void write_text_pdf(const std::string& path, const std::vector<std::string>& page_texts) {
  // A landscape A5 page in points.
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 420);
  cairo_t* cr = cairo_create(surface);
  for (const auto& text : page_texts) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 40);
    cairo_move_to(cr, 40, 200);
    cairo_show_text(cr, text.c_str());
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  bool failed = cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  if (failed) throw std::runtime_error("cairo could not write the PDF fixture");
}

}  // namespace halvo::testing
