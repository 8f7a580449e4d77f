// The handout as a PDF: drawn by pango on cairo from the same blocks as the Word copy, the Noto
// CJK and Liberation faces embedded, its text searchable.
#pragma once

#include <string>

#include "handout/model.h"

namespace velmora::handout {

/// The PDF bytes of `doc`. Characters no installed face can draw print as "〓", and a note at
/// the end names them.
std::string write_pdf(const Document& doc);

/// The PDF's first page as a PNG, `scale` pixels to the point: the dialog's preview.
std::string first_page_png(const Document& doc, double scale);

}  // namespace velmora::handout
