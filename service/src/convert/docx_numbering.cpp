/*
 * Turns Word's list definitions into the label text in front of a paragraph. load fills lookup
 * tables from the numbering and style parts; next_label then resolves a paragraph to a list and
 * level, advances that list's counters and expands the level's text pattern through format_number.
 * The counters live on between calls, so load has to come first and next_label must run once per
 * paragraph, in document order. The XML helpers at the top ignore namespace prefixes and return an
 * empty result when nothing matches, which lets lookups be chained without checks.
 */
#include "convert/docx_numbering.h"

#include <cstdlib>
#include <cstring>

#include "textfmt.h"

namespace velmora::convert {

// The view points into the string passed in and is valid no longer than it. "w:p" gives "p".
std::string_view local_name(const char* name) {
  std::string_view s(name);
  auto colon = s.find(':');
  return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

pugi::xml_node child(pugi::xml_node n, std::string_view local) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && local_name(c.name()) == local) return c;
  }
  return {};
}

std::string attr(pugi::xml_node n, std::string_view local) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    if (local_name(a.name()) == local) return a.value();
  }
  return {};
}

namespace {

// Unparsable values and those beyond a million either way give the fallback, which keeps later
// arithmetic such as start - 1 far from int overflow.
int to_int(const std::string& s, int fallback) {
  if (s.empty()) return fallback;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (end == s.c_str() || v < -1000000 || v > 1000000) return fallback;
  return static_cast<int>(v);
}

std::string letters(int v, char base) {
  // Word repeats the letter past Z: AA, BB, …
  if (v < 1) return std::to_string(v);
  // For 28, 27 / 26 + 1 = 2 repeats and 27 % 26 = 1 picks B, giving "BB". The cap of 10 bounds the
  // label whatever start the file sets.
  int reps = (v - 1) / 26 + 1;
  return std::string(static_cast<std::size_t>(std::min(reps, 10)), static_cast<char>(base + (v - 1) % 26));
}

std::string roman(int v, bool upper) {
  if (v < 1 || v > 3999) return std::to_string(v);
  static const std::pair<int, const char*> table[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                                                      {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                                                      {5, "v"},    {4, "iv"},   {1, "i"}};
  std::string out;
  // The table descends and includes the subtractive pairs, so taking the largest value that fits
  // is enough: 14 gives x, then iv.
  for (auto [n, s] : table) {
    while (v >= n) {
      out += s;
      v -= n;
    }
  }
  if (upper)
    for (char& c : out) c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string chinese(int v) {
  static const char* digits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  if (v < 0 || v > 99) return std::to_string(v);
  if (v < 10) return digits[v];
  // A leading one is dropped before the ten: 12 is 十二, but 21 is 二十一.
  std::string out = v / 10 == 1 ? "" : digits[v / 10];
  out += "十";
  if (v % 10) out += digits[v % 10];
  return out;
}

std::string circled(int v) {
  if (v < 1 || v > 20) return std::to_string(v);
  // The circled numbers 1 to 20 are consecutive code points, ending at U+2473.
  char32_t cp = U'\u2460' + static_cast<char32_t>(v - 1);
  std::string out;
  append_utf8(out, cp);
  return out;
}

/// Bullets are usually glyphs of a symbol font in the private use area; they print as a dot.
std::string bullet_text(const std::string& text) {
  if (text.empty()) return "•";
  unsigned char c0 = static_cast<unsigned char>(text[0]);
  if (c0 == 0xEF && text.size() >= 3) return "•";
  return text;
}

}  // namespace

std::string format_number(int v, const std::string& f) {
  if (f == "upperLetter") return letters(v, 'A');
  if (f == "lowerLetter") return letters(v, 'a');
  if (f == "upperRoman") return roman(v, true);
  if (f == "lowerRoman") return roman(v, false);
  // GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary string, so it is appended instead.
  if (f == "decimalZero") return std::string(v >= 0 && v < 10 ? "0" : "").append(std::to_string(v));
  if (f == "decimalEnclosedCircle" || f == "decimalEnclosedCircleChinese") return circled(v);
  // rfind from position 0 can match only at the start, so these are prefix tests.
  if (f.rfind("chinese", 0) == 0 || f.rfind("ideograph", 0) == 0 || f.rfind("japanese", 0) == 0 ||
      f.rfind("taiwanese", 0) == 0) {
    return chinese(v);
  }
  if (f == "none") return "";
  return std::to_string(v);  // decimal and everything we do not know
}

void Numbering::load(const pugi::xml_document& numbering, const pugi::xml_document& styles) {
  pugi::xml_node root = numbering.document_element();
  for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
    std::string_view name = local_name(n.name());
    if (name == "abstractNum") {
      Abstract a;
      for (pugi::xml_node l = n.first_child(); l; l = l.next_sibling()) {
        if (local_name(l.name()) != "lvl") continue;
        int i = to_int(attr(l, "ilvl"), -1);
        // A missing ilvl arrives as -1 and is skipped too; the index must be within the nine
        // levels.
        if (i < 0 || i > 8) continue;
        Level& lv = a.levels[static_cast<std::size_t>(i)];
        lv.start = to_int(attr(child(l, "start"), "val"), 1);
        if (auto f = attr(child(l, "numFmt"), "val"); !f.empty()) lv.format = f;
        lv.text = attr(child(l, "lvlText"), "val");
        if (auto s = attr(child(l, "suff"), "val"); !s.empty()) lv.suffix = s;
        if (auto r = child(l, "lvlRestart")) {
          lv.has_restart = true;
          lv.restart = to_int(attr(r, "val"), 0);
        }
      }
      abstracts_[attr(n, "abstractNumId")] = a;
    } else if (name == "num") {
      Num num;
      num.abstract_id = attr(child(n, "abstractNumId"), "val");
      for (pugi::xml_node o = n.first_child(); o; o = o.next_sibling()) {
        if (local_name(o.name()) != "lvlOverride") continue;
        if (auto so = child(o, "startOverride")) {
          // The level is stored unchecked here; next_label tests its range before indexing with
          // it.
          num.start_override[to_int(attr(o, "ilvl"), 0)] = to_int(attr(so, "val"), 1);
        }
      }
      nums_[attr(n, "numId")] = num;
    }
  }
  for (pugi::xml_node s = styles.document_element().first_child(); s; s = s.next_sibling()) {
    if (local_name(s.name()) != "style") continue;
    StyleNum sn;
    sn.based_on = attr(child(s, "basedOn"), "val");
    pugi::xml_node np = child(child(s, "pPr"), "numPr");
    sn.num_id = attr(child(np, "numId"), "val");
    // -1 marks a level the style does not give, so that next_label goes on to the style it is
    // based on.
    sn.ilvl = to_int(attr(child(np, "ilvl"), "val"), -1);
    styles_[attr(s, "styleId")] = sn;
  }
}

std::string Numbering::next_label(pugi::xml_node ppr, bool* counted) {
  *counted = false;
  pugi::xml_node np = child(ppr, "numPr");
  std::string num_id = attr(child(np, "numId"), "val");
  int ilvl = to_int(attr(child(np, "ilvl"), "val"), -1);
  // The paragraph's style (and the styles it is based on) may carry the list instead.
  std::string style = attr(child(ppr, "pStyle"), "val");
  // List id and level are filled in separately, the nearest source winning. The hop limit ends a
  // chain of styles based on each other in a circle.
  for (int hops = 0; hops < 16 && !style.empty() && (num_id.empty() || ilvl < 0); ++hops) {
    auto it = styles_.find(style);
    if (it == styles_.end()) break;
    if (num_id.empty()) num_id = it->second.num_id;
    if (ilvl < 0) ilvl = it->second.ilvl;
    style = it->second.based_on;
  }
  if (ilvl < 0) ilvl = 0;
  // An id of "0" on the paragraph is not empty, so it also keeps the style's list from being
  // applied.
  if (num_id.empty() || num_id == "0" || ilvl > 8) return {};
  auto num = nums_.find(num_id);
  if (num == nums_.end()) return {};
  auto abs = abstracts_.find(num->second.abstract_id);
  if (abs == abstracts_.end()) return {};
  const auto& levels = abs->second.levels;

  // Counters belong to the abstract list, so different nums built on it continue one count.
  auto [cit, fresh] = counters_.try_emplace(num->second.abstract_id);
  auto& counters = cit->second;
  if (fresh) {
    // One below the start, because the level is incremented before its label is written.
    for (std::size_t i = 0; i < 9; ++i) counters[i] = levels[i].start - 1;
  }
  // A list that restarts numbering (another num with a start override) takes over the counters.
  std::string& last = last_num_[num->second.abstract_id];
  if (last != num_id) {
    for (auto [lvl, start] : num->second.start_override) {
      if (lvl >= 0 && lvl < 9) counters[static_cast<std::size_t>(lvl)] = start - 1;
    }
    last = num_id;
  }
  auto at = static_cast<std::size_t>(ilvl);
  ++counters[at];
  // Advancing a level sends deeper ones back: after "2." the next sub-item is the first again.
  for (std::size_t i = at + 1; i < 9; ++i) {
    const Level& deeper = levels[i];
    if (!deeper.has_restart || deeper.restart == 0 || deeper.restart > ilvl) counters[i] = deeper.start - 1;
  }

  const Level& lv = levels[at];
  std::string label;
  if (lv.format == "bullet") {
    label = bullet_text(lv.text);
  } else {
    for (std::size_t i = 0; i < lv.text.size(); ++i) {
      char c = lv.text[i];
      if (c == '%' && i + 1 < lv.text.size() && lv.text[i + 1] >= '1' && lv.text[i + 1] <= '9') {
        auto k = static_cast<std::size_t>(lv.text[i + 1] - '1');
        // A level not counted yet stands at start - 1 and is shown as its start: a first paragraph
        // on the second level with "%1.%2" reads "1.1", not "0.1".
        label += format_number(counters[k] < levels[k].start ? levels[k].start : counters[k], levels[k].format);
        *counted = *counted || levels[k].format != "none";
        ++i;
      } else {
        label += c;
      }
    }
  }
  if (label.empty()) return {};
  return label + (lv.suffix == "nothing" ? "" : " ");
}

}  // namespace velmora::convert
