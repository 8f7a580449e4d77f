// The handout as a Word document: real styles (Heading 1/2, 讲义正文, a table style) and plain
// paragraphs and tables a teacher goes on editing in Word or WPS; no text boxes, nothing placed.
#pragma once

#include <string>

#include "handout/model.h"

namespace velmora::handout {

/// The .docx bytes of `doc`.
std::string write_docx(const Document& doc);

}  // namespace velmora::handout
