/*
 * Checks the pen strokes stored on a question and turns them into one fixed form. read_ink() walks
 * the list and hands each item to read_stroke(), which tests the members and builds a fresh
 * object, so members it does not know are left behind. The caller chooses strict or lenient
 * reading; the size caps hold in both. ink_fault_text() words the outcome for people, and
 * strip_ink() takes the strokes out of a review file.
 */
#include "ink.h"

#include <cstdint>

namespace velmora {
namespace {

// Coordinates are hundredths of an em, so a stroke far off its word is still a stroke; anything
// past this is no position on a page.
constexpr std::int64_t kMaxCoordinate = 100000;
constexpr std::int64_t kMaxOffset = 1000000;

// The unsigned test comes first because a value above INT64_MAX would wrap when read as signed:
// 18446744073709551615 would become -1 and pass for a range that starts at -1. A number written as
// 3.0 is refused, since only JSON integers count.
bool in_range(const json& v, std::int64_t lo, std::int64_t hi) {
  if (!v.is_number_integer()) return false;
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(hi)) return false;
  auto n = v.get<std::int64_t>();
  return n >= lo && n <= hi;
}

bool known_box(const std::string& box) {
  if (box.empty() || box.size() > 24) return false;
  for (char c : box) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

/// One stroke in its stored form, or null when it is not a stroke of ours.
json read_stroke(const json& s, std::size_t* points) {
  if (!s.is_object()) return nullptr;
  // A member that is missing or no string reads as empty, which the checks below refuse like any
  // other unknown value.
  auto str = [&](const char* name) -> std::string {
    auto it = s.find(name);
    return it != s.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string tool = str("tool"), color = str("color"), box = str("box");
  if (tool != "pen" && tool != "marker") return nullptr;
  if (color != "red" && color != "blue" && color != "green" && color != "yellow") return nullptr;
  if (!known_box(box)) return nullptr;
  auto at = s.find("at"), x = s.find("x"), y = s.find("y"), p = s.find("points");
  if (at == s.end() || !in_range(*at, -1, kMaxOffset)) return nullptr;
  if (x == s.end() || !in_range(*x, -kMaxCoordinate, kMaxCoordinate)) return nullptr;
  if (y == s.end() || !in_range(*y, -kMaxCoordinate, kMaxCoordinate)) return nullptr;
  // Points are one flat list with two numbers to a point, so the length must be even and half of
  // it is the point count: 6 numbers are 3 points.
  if (p == s.end() || !p->is_array() || p->empty() || p->size() % 2 != 0 || p->size() / 2 > kMaxStrokePoints)
    return nullptr;
  for (const auto& v : *p) {
    if (!in_range(v, -kMaxCoordinate, kMaxCoordinate)) return nullptr;
  }
  json out = json::object();
  out["tool"] = tool;
  out["color"] = color;
  out["box"] = box;
  out["at"] = *at;
  out["x"] = *x;
  out["y"] = *y;
  out["points"] = *p;
  // Optional, but when given it needs one value per point: 6 numbers in `points` call for 3 here.
  if (auto w = s.find("pressure"); w != s.end() && !w->is_null()) {
    if (!w->is_array() || w->size() != p->size() / 2) return nullptr;
    for (const auto& v : *w) {
      if (!in_range(v, 0, 100)) return nullptr;
    }
    out["pressure"] = *w;
  }
  *points = p->size() / 2;
  return out;
}

}  // namespace

InkRead read_ink(const json& value, bool lenient) {
  InkRead r;
  if (value.is_null()) return r;
  if (!value.is_array()) {
    if (!lenient) r.fault = InkFault::not_list;
    return r;
  }
  if (value.size() > kMaxStrokes) {
    r.fault = InkFault::too_many_strokes;
    return r;
  }
  std::size_t total = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    std::size_t points = 0;
    json s = read_stroke(value[i], &points);
    if (s.is_null()) {
      if (!lenient) {
        r.fault = InkFault::bad_stroke;
        r.at = i;
        return r;
      }
      ++r.dropped;
      continue;
    }
    total += points;
    // Checked before the stroke is kept, so the total may reach the cap but not pass it. Dropped
    // strokes add nothing to it.
    if (total > kMaxInkPoints) {
      r.fault = InkFault::too_many_points;
      return r;
    }
    r.strokes.push_back(std::move(s));
  }
  return r;
}

std::string ink_fault_text(const InkRead& r) {
  switch (r.fault) {
    case InkFault::none:
      return "";
    case InkFault::not_list:
      return "笔迹必须是一笔一项的列表";
    case InkFault::bad_stroke:
      return "第 " + std::to_string(r.at + 1) + " 笔不是可以保存的笔迹";
    case InkFault::too_many_strokes:
      return "一道题最多保存 " + std::to_string(kMaxStrokes) + " 笔笔迹";
    case InkFault::too_many_points:
      return "一道题的笔迹最多 " + std::to_string(kMaxInkPoints) + " 个点";
  }
  return "";
}

void strip_ink(json* file) {
  auto qs = file->find("questions");
  if (qs == file->end() || !qs->is_array()) return;
  for (auto& q : *qs) {
    if (q.is_object()) q.erase(kInkMember);
  }
}

}  // namespace velmora
