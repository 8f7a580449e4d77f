/*
 * Finds the one or two sentences of a passage that best back up a question and its answer, and
 * returns them as half-open byte offsets into the passage. The passage is cut into sentences, and
 * each sentence, the stem and the option are reduced to sets of stemmed words. Shared words are
 * weighed by how rare they are in the passage, and quoted phrases add a bonus. The best sentence
 * then may take in one neighbour. The word tables are function-local statics, built on first use
 * and only read afterwards, so calls share no changing state.
 */
#include "split/support.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velmora::split {
namespace {

using Range = std::pair<std::size_t, std::size_t>;

// Only ASCII matches. The bytes of a UTF-8 multi-byte character are neither letter nor digit, so
// Chinese text and curly quotes act as separators in terms().
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
// Near the end of `s` the substr comes out shorter than `w` and the comparison simply fails. `p`
// must not exceed s.size(), or substr throws; callers test that first.
bool starts(std::string_view s, std::size_t p, std::string_view w) { return s.substr(p, w.size()) == w; }

// Words that say nothing of where an answer stands: function words, and the words stems are
// made of ("What can we infer from the passage?").
const std::unordered_set<std::string_view>& stop_words() {
  // Looked up with the lower-case word before stemming, so an inflected form needs its own entry,
  // as with "infer" and "inferred". The views point at string literals, which live as long as the
  // program.
  static const std::unordered_set<std::string_view> words = {
      "a",          "an",        "the",      "and",       "or",         "but",      "so",      "of",       "to",
      "in",         "on",        "at",       "by",        "for",        "with",     "from",    "as",       "into",
      "about",      "than",      "then",     "that",      "this",       "these",    "those",   "there",    "here",
      "it",         "its",       "is",       "are",       "was",        "were",     "be",      "been",     "being",
      "am",         "do",        "does",     "did",       "done",       "have",     "has",     "had",      "having",
      "can",        "could",     "will",     "would",     "shall",      "should",   "may",     "might",    "must",
      "not",        "no",        "yes",      "he",        "she",        "they",     "we",      "you",      "i",
      "me",         "him",       "her",      "them",      "us",         "my",       "his",     "their",    "our",
      "your",       "who",       "whom",     "whose",     "what",       "which",    "when",    "where",    "why",
      "how",        "if",        "because",  "all",       "any",        "some",     "more",    "most",     "very",
      "also",       "just",      "only",     "such",      "one",        "ones",     "other",   "out",      "up",
      "down",       "over",      "after",    "before",    "s",          "t",        "passage", "text",     "paragraph",
      "paragraphs", "author",    "writer",   "according", "mainly",     "probably", "likely",  "infer",    "inferred",
      "learn",      "following", "true",     "false",     "best",       "title",    "suggest", "suggests", "mean",
      "means",      "meant",     "word",     "words",     "underlined", "refer",    "refers",  "purpose",  "main",
      "idea",       "tell",      "told",     "know",      "think",      "thinks",   "said",    "say",      "says",
      "mentioned",  "mention",   "conclude", "known",     "last",       "second",   "third",   "fourth",   "fifth",
      "sixth",      "part",      "phrase",   "sentence",  "line",       "example",  "implied", "imply",    "attitude",
      "tone",       "way",       "thing",    "things",    "get",        "got",      "make",    "made",     "let",
      "go",
  };
  return words;
}

// Irregular forms teachers' stems and passages share most.
const std::unordered_map<std::string_view, std::string_view>& irregular() {
  // The base form found here still goes through the rest of stem_of(): "left" becomes "leave" and
  // then "leav", which is also what "leaving" gives.
  static const std::unordered_map<std::string_view, std::string_view> forms = {
      {"went", "go"},        {"gone", "go"},       {"came", "come"},
      {"took", "take"},      {"taken", "take"},    {"gave", "give"},
      {"given", "give"},     {"found", "find"},    {"thought", "think"},
      {"felt", "feel"},      {"left", "leave"},    {"began", "begin"},
      {"begun", "begin"},    {"saw", "see"},       {"seen", "see"},
      {"knew", "know"},      {"became", "become"}, {"kept", "keep"},
      {"brought", "bring"},  {"bought", "buy"},    {"taught", "teach"},
      {"caught", "catch"},   {"ran", "run"},       {"wrote", "write"},
      {"written", "write"},  {"spoke", "speak"},   {"spoken", "speak"},
      {"chose", "choose"},   {"chosen", "choose"}, {"grew", "grow"},
      {"grown", "grow"},     {"fell", "fall"},     {"fallen", "fall"},
      {"lost", "lose"},      {"held", "hold"},     {"met", "meet"},
      {"paid", "pay"},       {"sent", "send"},     {"spent", "spend"},
      {"built", "build"},    {"stood", "stand"},   {"understood", "understand"},
      {"won", "win"},        {"sold", "sell"},     {"heard", "hear"},
      {"led", "lead"},       {"ate", "eat"},       {"eaten", "eat"},
      {"drove", "drive"},    {"driven", "drive"},  {"flew", "fly"},
      {"flown", "fly"},      {"forgot", "forget"}, {"forgotten", "forget"},
      {"hid", "hide"},       {"hidden", "hide"},   {"rose", "rise"},
      {"risen", "rise"},     {"sat", "sit"},       {"slept", "sleep"},
      {"stole", "steal"},    {"threw", "throw"},   {"thrown", "throw"},
      {"wore", "wear"},      {"worn", "wear"},     {"broke", "break"},
      {"broken", "break"},   {"drew", "draw"},     {"drawn", "draw"},
      {"fed", "feed"},       {"fought", "fight"},  {"hung", "hang"},
      {"lay", "lie"},        {"lent", "lend"},     {"meant", "mean"},
      {"rode", "ride"},      {"rang", "ring"},     {"sang", "sing"},
      {"sung", "sing"},      {"shook", "shake"},   {"shot", "shoot"},
      {"swam", "swim"},      {"swum", "swim"},     {"woke", "wake"},
      {"children", "child"}, {"people", "person"}, {"men", "man"},
      {"women", "woman"},    {"feet", "foot"},     {"teeth", "tooth"},
      {"mice", "mouse"},     {"better", "good"},   {"best", "good"},
      {"worse", "bad"},      {"worst", "bad"},     {"lives", "life"},
      {"wives", "wife"},     {"knives", "knife"},
  };
  return forms;
}

// Simple synonyms an option uses for the passage's word: each group meets on its first member.
const std::unordered_map<std::string_view, std::string_view>& synonyms() {
  static const std::unordered_map<std::string_view, std::string_view> same = [] {
    // The first member is the form every other member turns into, and stem_of() returns it without
    // stemming it further. Changing a group's first word therefore changes the term that the whole
    // group produces.
    const std::vector<std::vector<std::string_view>> groups = {
        {"happy", "glad", "pleased", "delighted", "joyful", "cheerful"},
        {"sad", "unhappy", "upset", "sorrowful", "depressed"},
        {"big", "large", "huge", "enormous", "great", "vast"},
        {"small", "little", "tiny"},
        {"begin", "start", "commence"},
        {"end", "finish", "complete", "stop"},
        {"help", "assist", "aid", "support"},
        {"difficult", "hard", "tough", "challenging"},
        {"easy", "simple", "effortless"},
        {"quick", "fast", "rapid", "swift"},
        {"ill", "sick", "unwell"},
        {"buy", "purchase"},
        {"choose", "select", "pick"},
        {"important", "significant", "vital", "essential", "crucial", "key"},
        {"show", "indicate", "reveal", "demonstrate", "prove"},
        {"problem", "trouble", "difficulty", "issue"},
        {"angry", "annoyed", "mad", "furious"},
        {"afraid", "scared", "frightened", "fearful", "terrified"},
        {"surprised", "amazed", "astonished", "shocked"},
        {"worried", "anxious", "nervous", "concerned"},
        {"child", "kid"},
        {"job", "work", "career", "occupation"},
        {"answer", "reply", "respond"},
        {"rich", "wealthy"},
        {"poor", "needy"},
        {"old", "elderly", "aged", "ancient"},
        {"strange", "odd", "unusual", "weird"},
        {"famous", "well-known", "celebrated", "noted"},
        {"correct", "right", "accurate"},
        {"wrong", "incorrect", "mistaken"},
        {"idea", "thought", "notion"},
        {"goal", "aim", "purpose", "target"},
        {"improve", "better", "enhance"},
        {"increase", "rise", "grow", "raise"},
        {"decrease", "reduce", "drop", "decline", "fall", "cut"},
        {"create", "make", "produce", "build"},
        {"allow", "let", "permit"},
        {"try", "attempt"},
        {"need", "require"},
        {"keep", "remain", "stay"},
        {"danger", "risk", "threat"},
        {"benefit", "advantage"},
        {"damage", "harm", "hurt", "injure"},
        {"quiet", "silent", "calm"},
        {"clever", "smart", "intelligent", "bright"},
        {"brave", "courageous", "bold"},
        {"kind", "friendly", "generous"},
        {"honest", "truthful"},
        {"lonely", "alone"},
        {"tired", "exhausted"},
        {"proud", "honored"},
        {"grateful", "thankful"},
        {"curious", "interested"},
        {"disappointed", "let-down"},
        {"study", "research", "learn"},
        {"find", "discover"},
        {"return", "back"},
        {"town", "city"},
        {"shop", "store"},
        {"film", "movie"},
        {"grandfather", "grandpa", "granddad", "grandad"},
        {"grandmother", "grandma", "granny"},
        {"mother", "mom", "mum", "mummy"},
        {"father", "dad", "daddy"},
        {"unclear", "confused", "puzzled"},
    };
    std::unordered_map<std::string_view, std::string_view> m;
    // emplace leaves an existing entry alone, so a word listed in two groups would keep the
    // earlier one. The stored views refer to literals, not to `groups`, and so outlive this local
    // vector.
    for (const auto& g : groups)
      for (std::string_view w : g) m.emplace(w, g.front());
    return m;
  }();
  return same;
}

bool vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// A crude stem, the same for the forms a stem and a passage use of one word: "decided",
// "deciding" and "decides" all become "decid".
std::string stem_of(std::string w) {
  // Irregular forms come first because their base form may itself belong to a synonym group:
  // "began" becomes "begin", and "bought" becomes "buy".
  if (auto it = irregular().find(w); it != irregular().end()) w = std::string(it->second);
  if (auto it = synonyms().find(w); it != synonyms().end()) return std::string(it->second);
  // At least three characters must remain before the suffix. "reading" loses its "ing", but
  // "bring" and "king" stay whole; this also keeps the resize and back() calls below within the
  // string.
  auto ends = [&](std::string_view e) {
    return w.size() > e.size() + 2 && std::string_view(w).substr(w.size() - e.size()) == e;
  };
  // Undoes the consonant doubled before "ing" or "ed": "stopped" is cut to "stopp" and then
  // "stop". Double "l" and "s" stay, since the base word often has them ("calling" gives "call",
  // "passed" gives "pass"), and so do double vowels ("seeing" gives "see").
  auto undouble = [&] {
    std::size_t n = w.size();
    if (n >= 3 && w[n - 1] == w[n - 2] && !vowel(w[n - 1]) && w[n - 1] != 'l' && w[n - 1] != 's') w.pop_back();
  };
  if (ends("ence") || ends("ance")) {
    // "patience" meets "patient", "importance" "important".
    w.resize(w.size() - 2);
    w += 't';
  } else if (ends("ness")) {
    w.resize(w.size() - 4);
    // "happiness" is cut to "happi" and becomes "happy", while "sadness" needs no repair.
    if (w.back() == 'i') w.back() = 'y';
  } else if (ends("ies") || ends("ied")) {
    // Has to be tested before the "ed" and plain "s" branches, which would also match these words.
    // "studies" and "studied" both become "study" here; the "ed" branch would leave "studi".
    w.resize(w.size() - 3);
    w += 'y';
  } else if (ends("ing")) {
    w.resize(w.size() - 3);
    undouble();
  } else if (ends("ed")) {
    w.resize(w.size() - 2);
    undouble();
  } else if (ends("ly") || ends("sses") || ends("shes") || ends("ches") || ends("xes")) {
    // All of these lose exactly two characters: "quickly" becomes "quick", "passes" becomes "pass"
    // and "watches" becomes "watch".
    w.resize(w.size() - 2);
  } else if (w.size() > 3 && w.back() == 's' && w[w.size() - 2] != 's' && w[w.size() - 2] != 'u' &&
             w[w.size() - 2] != 'i') {
    // The endings "ss", "us" and "is" are spared, so "class", "focus" and "analysis" are not taken
    // for plurals.
    w.pop_back();
  }
  // Brings the base form to what the suffix cuts leave: "decide" becomes "decid", like "decided".
  // Words of three letters, such as "see", keep their "e".
  if (w.size() > 3 && w.back() == 'e') w.pop_back();
  // A form the stemming made may still meet a synonym group ("helped" → "help").
  if (auto it = synonyms().find(w); it != synonyms().end()) return std::string(it->second);
  return w;
}

/// The telling words of `s`, stemmed; numbers count as words.
std::set<std::string> terms(std::string_view s) {
  // Being a set, it holds a word once however often the sentence repeats it. The frequency count
  // in supporting_sentences() relies on this to count sentences, not occurrences.
  std::set<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (!letter(s[i]) && !digit(s[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    // The first character decides the kind of the run, so letters and digits do not mix: "1990s"
    // gives "1990" and a lone "s", which is dropped for its length.
    bool number = digit(s[i]);
    while (j < s.size() && (number ? digit(s[j]) : letter(s[j]))) ++j;
    std::string w(s.substr(i, j - i));
    for (char& c : w) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    i = j;
    if (number) {
      // Numbers skip the length and stop-word tests, so even a single digit counts as a term.
      out.insert(w);
      continue;
    }
    if (w.size() < 2 || stop_words().count(w)) continue;
    out.insert(stem_of(std::move(w)));
  }
  return out;
}

// "Mr." and "e.g." end no sentence, nor does an initial ("J. K. Rowling").
bool abbreviation_before(std::string_view s, std::size_t dot) {
  // No abbreviation is longer; the bound keeps "a.a.a.…" linear.
  std::size_t b = dot, stop = dot > 6 ? dot - 6 : 0;
  while (b > stop && (letter(s[b - 1]) || s[b - 1] == '.')) --b;
  // The dot at `dot` itself is left out, which is why the table holds "mr" and "e.g" without their
  // final dot. A word cut off by the six-byte bound cannot match by accident, as the longest entry
  // has four characters.
  std::string w(s.substr(b, dot - b));
  for (char& c : w) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  static const std::set<std::string> abbr = {"mr",  "mrs", "ms",  "dr",  "st",  "prof", "jr", "sr",  "vs",
                                             "etc", "e.g", "i.e", "u.s", "u.k", "no",   "mt", "a.m", "p.m"};
  // "etc." is the exception among the entries: it often closes a sentence, so its dot may count as
  // an end.
  if (abbr.count(w)) return w != "etc";
  // The capital is checked in `s` because `w` is already lower case. The "e" of "e.g." fails here,
  // but sentences() passes over that dot because a letter follows it directly.
  return w.size() == 1 && s[b] >= 'A' && s[b] <= 'Z';
}

/// Sentences of `content` as byte ranges, trimmed, never crossing a paragraph's end.
std::vector<Range> sentences(std::string_view s) {
  std::vector<Range> out;
  // Trimming moves only the offsets, so each range still points into the original text. Stretches
  // that are blank after trimming are dropped.
  auto push = [&](std::size_t b, std::size_t e) {
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    if (e > b) out.emplace_back(b, e);
  };
  std::size_t b = 0;
  for (std::size_t p = 0; p < s.size(); ++p) {
    // A line break closes the sentence even without a final mark, so a title on its own line
    // becomes a range of its own.
    if (s[p] == '\n') {
      push(b, p);
      b = p + 1;
      continue;
    }
    std::size_t end = 0;
    if (s[p] == '.' || s[p] == '!' || s[p] == '?') {
      if (s[p] == '.' && (abbreviation_before(s, p) || (p + 1 < s.size() && digit(s[p + 1])))) continue;
      end = p + 1;
    } else if (starts(s, p, "。") || starts(s, p, "？") || starts(s, p, "！")) {
      // Each of these full-width marks takes three bytes in UTF-8.
      end = p + 3;
    } else {
      continue;
    }
    // Closing quotes and brackets stay with their sentence.
    while (end < s.size()) {
      if (s[end] == '"' || s[end] == '\'' || s[end] == ')')
        ++end;
      else if (starts(s, end, "”") || starts(s, end, "’"))
        end += 3;
      else
        break;
    }
    // `end == p + 1` means an ASCII mark with no closing quote after it; such a mark must be
    // followed by a space, a line break or the end of the text. Full-width marks, and marks
    // followed by a closing quote or bracket, need no space. In "What?!" the "?" is passed over
    // and the "!" ends the sentence.
    if (end < s.size() && s[end] != ' ' && s[end] != '\n' && end == p + 1) continue;  // "3.5", "U.S.A"
    push(b, end);
    b = end;
    // The loop's ++p then resumes at `end`, past any closing quotes taken in.
    p = end - 1;
  }
  // Text after the last end mark still counts as a sentence; push() ignores it if it is blank.
  push(b, s.size());
  return out;
}

/// Quoted words of the stem (“…” or "…"), which a passage repeats as they are.
std::vector<std::string> quoted(std::string_view stem) {
  std::vector<std::string> out;
  for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"“", "”"}, {"\"", "\""}, {"‘", "’"}}) {
    // Each kind of quote gets its own scan from the start, so results are grouped by kind, not by
    // position in the stem.
    std::size_t p = 0;
    while ((p = stem.find(open, p)) != std::string_view::npos) {
      std::size_t b = p + open.size();
      std::size_t e = stem.find(close, b);
      // An opening quote without a partner ends the scan for this kind only.
      if (e == std::string_view::npos) break;
      std::string_view q = stem.substr(b, e - b);
      while (!q.empty() && (q.back() == ' ' || q.back() == ',' || q.back() == '.')) q.remove_suffix(1);
      while (!q.empty() && q.front() == ' ') q.remove_prefix(1);
      if (q.size() >= 2) out.emplace_back(q);
      // Continuing past the closing mark matters for straight quotes, where the same character
      // opens and closes; otherwise the closing one would be read as the next opening.
      p = e + close.size();
    }
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

}  // namespace

// `within` must be in byte offsets of `content`, like the result.
std::optional<std::pair<std::size_t, std::size_t>> supporting_sentences(
    std::string_view content, std::string_view stem, std::string_view option,
    std::optional<std::pair<std::size_t, std::size_t>> within) {
  std::vector<Range> all = sentences(content);
  std::vector<Range> region;
  for (const Range& r : all) {
    // A sentence that only partly overlaps `within` is left out.
    if (!within || (r.first >= within->first && r.second <= within->second)) region.push_back(r);
  }
  // Past this point `all` and `region` each hold at least one range, which the fallback's
  // region.front() needs.
  if (region.empty()) return std::nullopt;

  // A word found in few sentences tells more than one found in many.
  std::vector<std::set<std::string>> words;
  std::map<std::string, int> df;
  // Runs over the whole passage, not just the region, so a word's rarity does not depend on
  // `within`. `words`, `score` and `hits` share the index of `all`.
  for (const Range& r : all) {
    words.push_back(terms(content.substr(r.first, r.second - r.first)));
    for (const auto& w : words.back()) ++df[w];
  }
  // With 10 sentences, a word found in one weighs log(11 / 1.5), about 1.99, and a word found in
  // all ten log(11 / 10.5), about 0.05. A count cannot exceed the number of sentences, so any word
  // of the passage weighs more than zero and one shared word is enough for a positive score.
  auto weight = [&](const std::string& w) {
    auto it = df.find(w);
    return it == df.end() ? 0.0 : std::log((all.size() + 1.0) / (it->second + 0.5));
  };
  std::set<std::string> from_stem = terms(stem), from_option = terms(option);
  std::vector<std::string> quotes = quoted(stem);

  std::vector<double> score(all.size(), 0.0);
  // A heading names a part; the sentences under it are what a teacher points to.
  auto heading = [&](const Range& r) {
    // A heading must fill its line, take at most 80 bytes and not end in one of the marks tested
    // below.
    std::string_view t = content.substr(r.first, r.second - r.first);
    char last = t.empty() ? '.' : t.back();
    bool own_line =
        (r.first == 0 || content[r.first - 1] == '\n') && (r.second == content.size() || content[r.second] == '\n');
    return own_line && t.size() <= 80 && last != '.' && last != '?' && last != '!' && last != '"';
  };
  std::vector<std::set<std::string>> hits(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (const auto& w : words[i]) {
      // The two sources add up: a word in both stem and option counts 2.5 times its weight, about
      // 4.98 for a word weighing 1.99.
      double s = 0;
      if (from_stem.count(w)) s += weight(w);
      // The key option is what the sentence must support.
      if (from_option.count(w)) s += 1.5 * weight(w);
      if (s > 0) hits[i].insert(w);
      score[i] += s;
    }
    std::string text = lower(content.substr(all[i].first, all[i].second - all[i].first));
    for (const auto& q : quotes) {
      // Each quoted phrase found adds a flat 10, about twice what that rarest word earns in a
      // ten-sentence passage. Both sides are lower-cased, so a capital at the start of a sentence
      // does not hide a match.
      if (text.find(lower(q)) != std::string::npos) score[i] += 10.0;
    }
    // Applied after the quote bonus, so a heading that earns only that bonus ends with 6, not 10.
    if (heading(all[i])) score[i] *= 0.6;
  }
  auto in_region = [&](std::size_t i) {
    return !within || (all[i].first >= within->first && all[i].second <= within->second);
  };
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!in_region(i) || score[i] <= 0) continue;
    // The strict comparison lets the earliest sentence win a tie.
    if (!best || score[i] > score[*best]) best = i;
  }
  if (!best) {
    // Nothing shared: the region's opening sentence, passing over a title line.
    for (const Range& r : region)
      if (!heading(r)) return r;
    return region.front();
  }
  std::size_t b = *best, e = *best;
  // One more sentence beside it when it brings words the best one lacks and scores near it.
  auto adds = [&](std::size_t j) {
    // With a best score of 6.0, a neighbour needs at least 3.0 to be considered.
    if (!in_region(j) || score[j] < 0.5 * score[*best]) return 0.0;
    // Looks at the text between the two sentences; a line break there means they belong to
    // different paragraphs and are not joined.
    if (content.substr(all[std::min(j, *best)].second, all[std::max(j, *best)].first - all[std::min(j, *best)].second)
            .find('\n') != std::string_view::npos)
      return 0.0;
    // Only matched words that the best sentence lacks count, so a neighbour that repeats its
    // words, or scores through a quote alone, yields 0 and is not added.
    double extra = 0;
    for (const auto& w : hits[j])
      if (!hits[*best].count(w)) extra += weight(w);
    return extra;
  };
  // The index is unsigned, so the first sentence must be kept from looking at `*best - 1`, which
  // would wrap around.
  double before = *best > 0 ? adds(*best - 1) : 0.0;
  double after = *best + 1 < all.size() ? adds(*best + 1) : 0.0;
  // At most one side is taken, and the sentence before wins a tie.
  if (before > 0 && before >= after)
    b = *best - 1;
  else if (after > 0)
    e = *best + 1;
  // When two sentences are joined, the range also covers the spacing between them.
  return Range{all[b].first, all[e].second};
}

}  // namespace velmora::split
