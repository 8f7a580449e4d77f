// The time limit of one conversion, checked between steps (pages, paragraphs, OCR callbacks).
#pragma once

#include <chrono>

#include "convert/convert.h"

namespace velmora::convert {

class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds budget)
      : budget_(budget), end_(std::chrono::steady_clock::now() + budget) {}

  bool passed() const { return std::chrono::steady_clock::now() >= end_; }
  /// Milliseconds left, at least 1 (tesseract treats 0 as "no limit").
  int left_ms() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now()).count();
    return left < 1 ? 1 : static_cast<int>(left);
  }
  void check() const {
    if (passed()) throw expired();
  }
  ConvertError expired() const {
    return ConvertError(422, "文件转换超时（超过 " + std::to_string((budget_.count() + 999) / 1000) +
                                 " 秒），请拆分文件或改用文字版后再上传");
  }

 private:
  std::chrono::milliseconds budget_;
  std::chrono::steady_clock::time_point end_;
};

}  // namespace velmora::convert
