// Where a reading question's answer stands in its passage: the sentence a teacher points to
// when she says "定位到这一句".
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace velmora::split {

/// Byte range of the sentence, or two neighbouring sentences, of `content` that best supports
/// the key: the one sharing the most telling words (by stem and a few synonyms) with the
/// question's `stem` and, when the key is known, its `option` text. Only sentences inside
/// `within` count when it is given (the paragraphs the stem names). Without any shared word the
/// first sentence of the region stands. Nothing only when the region holds no sentence.
std::optional<std::pair<std::size_t, std::size_t>> supporting_sentences(
    std::string_view content, std::string_view stem, std::string_view option,
    std::optional<std::pair<std::size_t, std::size_t>> within = std::nullopt);

}  // namespace velmora::split
