// The teacher's pen strokes on a question, kept with the question as her own data: exported and
// imported with the review, never handed out in a share.
#pragma once

#include <cstddef>
#include <string>

#include "store/store.h"

namespace velmora {

/// The member of a question that holds its strokes.
inline constexpr const char* kInkMember = "ink";

/// What one question may carry. A lesson's marks are a few dozen strokes; the caps stop a stuck
/// pen or a made-up file, and keep one question's strokes inside a JSON request.
inline constexpr std::size_t kMaxStrokes = 10000;
inline constexpr std::size_t kMaxStrokePoints = 2000;
inline constexpr std::size_t kMaxInkPoints = 200000;

/// Why a list of strokes cannot be kept; `none` when it can.
enum class InkFault { none, not_list, bad_stroke, too_many_strokes, too_many_points };

struct InkRead {
  json strokes = json::array();  // the strokes kept, each in its stored form
  InkFault fault = InkFault::none;
  std::size_t at = 0;       // the 0-based position of the first stroke that is not ours
  std::size_t dropped = 0;  // strokes left out when reading leniently
};

/// Reads a list of strokes. Strict (an edit from the interface): the first stroke that is not
/// ours faults the whole list. Lenient (a file being imported): such strokes are dropped, and a
/// member that is no list at all reads as no strokes. The caps fault in both.
InkRead read_ink(const json& value, bool lenient);

/// The Chinese message for a fault of read_ink.
std::string ink_fault_text(const InkRead& read);

/// `file` (a review file) without any question's strokes.
void strip_ink(json* file);

}  // namespace velmora
