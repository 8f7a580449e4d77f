// Photos and scanned pages through tesseract: a tilted, noisy picture of a printed passage keeps
// its words, question numbers and option letters; limits and a busy pool refuse in Chinese.
#include <leptonica/allheaders.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "convert/convert.h"
#include "convert/deadline.h"
#include "convert/ocr.h"
#include "convert/photo.h"
#include "eventually.h"
#include "paper_samples.h"

namespace velmora::convert {
namespace {

using namespace velmora::paper_test;

/// English words and single Chinese characters, the units the accuracy counts.
std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  auto flush = [&] {
    // Skipping an empty word keeps runs of spaces, and neighbouring Chinese characters, from
    // adding empty tokens.
    if (!word.empty()) out.push_back(word);
    word.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    // The cast matters twice: the comparison with 0xE0 would fail on a signed char, and isspace is
    // undefined for negative values.
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xF0 and above means four bytes, 0xE0 to 0xEF three. Each
    // such character is a token of its own, so "He 去了 home" gives four. Two-byte characters fall
    // through to the last branch and stay inside their word.
    if (c >= 0xE0) {
      flush();
      std::size_t n = c >= 0xF0 ? 4 : 3;
      out.push_back(text.substr(i, n));
      i += n;
    } else if (std::isspace(c)) {
      flush();
      ++i;
    } else {
      word += text[i++];
    }
  }
  flush();
  return out;
}

/// 1 − (word-level edit distance ÷ expected words).
double word_accuracy(const std::string& expected, const std::string& got) {
  auto a = tokens(expected), b = tokens(got);
  // Two rows of the edit distance table are enough. While row i is filled, prev[j] holds the
  // distance between the first i-1 expected tokens and the first j tokens read.
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  // Against no expected tokens at all, each of the j tokens read is one insertion.
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of three steps: an expected token is missing, an extra one was read, or the
      // two are paired, which costs nothing when they are equal.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    // After the swap the finished row is prev, which is why the result is read from prev and not
    // from cur.
    std::swap(prev, cur);
  }
  // One wrong word in 50 gives 0.98. The divisor is the number of expected tokens, so the expected
  // text must not be empty; many extra words can push the result below zero.
  return 1.0 - static_cast<double>(prev[b.size()]) / static_cast<double>(a.size());
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

/// Every question number and option letter of the passage, as the splitter looks for them.
void expect_numbers_and_letters(const std::string& text) {
  // A question number counts only at the start of the text or of a line, while the options below
  // may stand anywhere.
  for (const char* label : {"31. ", "32. "}) {
    EXPECT_TRUE(std::regex_search(text, std::regex(std::string("(^|\n)") + label))) << label << " in\n" << text;
  }
  for (const char* opt : {"A. She", "B. Her", "C. It was", "D. The station", "A. It left", "B. It was delayed",
                          "C. It broke", "D. It was cancelled"}) {
    EXPECT_NE(text.find(opt), std::string::npos) << opt << " in\n" << text;
  }
}

std::string pix_bytes(Pix* pix, int format) {
  // Leptonica allocates the buffer, so it is copied into the string and then released with
  // lept_free.
  l_uint8* data = nullptr;
  size_t size = 0;
  int rc = format == IFF_JFIF_JPEG ? pixWriteMemJpeg(&data, &size, pix, 92, 0)
           : format == IFF_WEBP    ? pixWriteMemWebP(&data, &size, pix, 90, 0)
                                   : pixWriteMem(&data, &size, pix, format);
  EXPECT_EQ(rc, 0);
  std::string out(reinterpret_cast<char*>(data), size);
  lept_free(data);
  return out;
}

/// A JPEG of `pix` with an EXIF block saying how to turn it upright.
std::string jpeg_with_orientation(Pix* pix, int orientation) {
  std::string jpeg = pix_bytes(pix, IFF_JFIF_JPEG);
  std::string tiff("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 19);
  tiff += static_cast<char>(orientation);
  tiff += std::string("\0\0\0\0\0\0", 6);
  std::string app1 = "Exif" + std::string(2, '\0') + tiff;
  std::size_t len = app1.size() + 2;
  std::string seg =
      "\xFF\xE1" + std::string(1, static_cast<char>(len >> 8)) + std::string(1, static_cast<char>(len & 0xFF)) + app1;
  return jpeg.substr(0, 2) + seg + jpeg.substr(2);
}

TEST(Ocr, ATiltedNoisyPhotoKeepsItsWordsNumbersAndLetters) {
  OcrPool pool(1);
  std::string png = photo_png(photo_lines(), 1700, 1000, 30, 1.5);
  Result r = convert_file(png, "IMG_2041.PNG", Limits{}, pool);
  double acc = word_accuracy(joined(photo_lines()), r.text);
  EXPECT_GE(acc, 0.97) << r.text;
  expect_numbers_and_letters(r.text);
  EXPECT_EQ(r.note.rfind("图片文字识别完成，请核对", 0), 0u) << r.note;
}

TEST(Ocr, PhotosTurnedByTheirExifOrientationAndWebpAreRead) {
  OcrPool pool(1);
  std::string png = photo_png(photo_lines(), 1700, 1000, 30, 0.5, 11);
  // Decoded again because the picture has to be turned and written in other formats; both Pix
  // objects are destroyed by hand at the end.
  Pix* upright = pixReadMem(reinterpret_cast<const l_uint8*>(png.data()), png.size());
  ASSERT_NE(upright, nullptr);
  // Stored turned a quarter to the left, as a phone held sideways saves it; 6 turns it back.
  Pix* sideways = pixRotateOrth(upright, 3);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"jpeg, orientation 6", jpeg_with_orientation(sideways, 6)},
      {"webp", pix_bytes(upright, IFF_WEBP)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The WebP bytes are sent under a .jpg name as well, so the format has to be recognised from
    // the content.
    Result r = convert_file(c.bytes, "photo.jpg", Limits{}, pool);
    EXPECT_GE(word_accuracy(joined(photo_lines()), r.text), 0.97) << r.text;
    expect_numbers_and_letters(r.text);
  }
  pixDestroy(&sideways);
  pixDestroy(&upright);
}

TEST(Ocr, AScannedPdfPageIsRecognisedBesideATextPage) {
  OcrPool pool(1);
  Result r = convert_file(two_column_pdf({sample_page(0)}, {photo_lines()}), "scan.pdf", Limits{}, pool);
  EXPECT_EQ(r.note.rfind("PDF 共 2 页，1 页为扫描件已识别", 0), 0u) << r.note;
  std::string typed = sample_page_text(0);
  // The typed page must be found word for word, and only what follows it is scored. Scored
  // together, the exact text of the typed page would hide errors in the scanned one.
  auto at = r.text.find(typed);
  ASSERT_NE(at, std::string::npos) << r.text;
  std::string scanned = r.text.substr(at + typed.size());
  EXPECT_GE(word_accuracy(joined(photo_lines()), scanned), 0.97) << scanned;
  expect_numbers_and_letters(scanned);
}

TEST(Ocr, OcrTextIsTidiedForTheSplitter) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"第 二 节 阅 读", "第二节阅读"},
      {"31, Why did she go?", "31. Why did she go?"},
      {"A, She was ill.   B． Her dog", "A. She was ill.   B. Her dog"},
      {"Tom and Lily  said hi", "Tom and Lily  said hi"},
      {"It was 3, not 4.", "It was 3, not 4."},
      {"C. It broke down. _ D. It was", "C. It broke down.  D. It was"},
      {"He ____ (go) home.", "He ____ (go) home."},
      // Blanks: a speck inside, letters for digits, a lost line, a blank read as nothing but its line.
      {"a __.36___ (long) history", "a __36__ (long) history"},
      {"__35__ good __3b__ (wish) __37__", "__35__ good __36__ (wish) __37__"},
      {"__35__ It 36 (list) in 2009 __37__", "__35__ It __36__ (list) in 2009 __37__"},
      {"__35__ it ______ (give) a __37__", "__35__ it __36__ (give) a __37__"},
      {"__35__ in 1990 there were 12 of them __36__", "__35__ in 1990 there were 12 of them __36__"},
      {"Name: ______ __41__", "Name: ______ __41__"},
      // Answer marks with their brackets misread.
      {"[答案] B\nI解析】Because", "【答案】 B\n【解析】Because"},
      {"21.（答案）C\n【答案B\n【解析 It", "21. 【答案】C\n【答案】B\n【解析】 It"},
      {"参考答案\n请将答案写在答题卡上", "参考答案\n请将答案写在答题卡上"},
      // A key line with specks among its entries.
      {"21. B | 22. C ~ 23. D", "21. B 22. C 23. D"},
      {"21-23 BCD l 24. A", "21-23 BCD 24. A"},
      {"Tom ~~ said 3 A, 4 B", "Tom ~~ said 3 A, 4 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_ocr_text(c.in), c.out) << c.in;
}

TEST(Ocr, LongLinesAreTidiedToo) {
  const std::string gap(200000, ' ');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\n" + gap + "21 ，" + gap + "Why?", "\n21. Why?"},
      {"A. yes" + gap + "B，no", "A. yes" + gap + "B. no"},
      {"x" + gap + "_" + gap + "y", "x" + gap + gap + "y"},
  };
  for (const auto& c : cases) EXPECT_TRUE(clean_ocr_text(c.in) == c.out) << c.in.substr(0, 20);
}

TEST(Ocr, PictureLimitsAndABusyPoolRefuseInChinese) {
  Pix* huge = pixCreate(10000, 6100, 1);  // 61 megapixels, a small file: one bit per pixel
  std::string huge_png = pix_bytes(huge, IFF_PNG);
  pixDestroy(&huge);
  Pix* dot = pixCreate(1, 1, 8);
  std::string dot_png = pix_bytes(dot, IFF_PNG);
  pixDestroy(&dot);
  // Used whole for the busy pool below, and cut to its first 20 bytes as the damaged picture.
  std::string photo = photo_png({"21. A short line of text."}, 400, 200, 20, 0);
  struct Case {
    const char* what;
    std::string bytes;
    int status;
    const char* error;
  } cases[] = {
      {"61 megapixels", huge_png, 413, "图片像素过多（10000×6100，上限 6000 万像素），请缩小后再上传"},
      {"1x1", dot_png, 422, "图片太小（1×1 像素），无法识别文字，请上传清晰的试卷照片"},
      {"truncated", photo.substr(0, 20), 422, "图片文件已损坏或不完整，无法读取，请重新拍照或导出后再上传"},
  };
  OcrPool pool(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      convert_file(c.bytes, "p.png", Limits{}, pool);
      ADD_FAILURE() << "accepted";
    } catch (const ConvertError& e) {
      EXPECT_EQ(e.status, c.status);
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // Takes the pool's only place and keeps it until the test ends, so the conversions below have to
  // be refused at once instead of waiting for it.
  auto held = pool.try_acquire();
  ASSERT_TRUE(held);
  // A photo and a scanned PDF reach the engine by different routes, and both must give the same
  // answer.
  for (const std::string& busy : {photo, scanned_pdf({{"21. A short line."}})}) {
    try {
      convert_file(busy, "p.png", Limits{}, pool);
      ADD_FAILURE() << "queued behind a busy pool";
    } catch (const ConvertError& e) {
      EXPECT_EQ(e.status, 503);
      EXPECT_STREQ(e.what(), "文字识别正忙（同时最多处理 1 个），请稍后再试");
    }
  }
}

TEST(Ocr, TheTimeLimitStopsARecognitionThatRunsOver) {
  OcrPool pool(1);
  Limits l;
  // The message speaks of 1 second although the limit is 1 ms: a part of a second is rounded up,
  // while a limit of zero is shown as 0.
  l.time_limit = std::chrono::milliseconds(1);
  std::string scan = scanned_pdf({photo_lines()});
  try {
    convert_file(scan, "scan.pdf", l, pool);
    FAIL() << "no time limit";
  } catch (const ConvertError& e) {
    EXPECT_EQ(e.status, 422);
    EXPECT_STREQ(e.what(), "文件转换超时（超过 1 秒），请拆分文件或改用文字版后再上传");
  }
  // The engine is free again for the next upload.
  EXPECT_TRUE(pool.try_acquire());
}

/// Pages that tell themselves apart: each its own question numbers.
std::vector<std::vector<std::string>> numbered_pages(int n) {
  std::vector<std::vector<std::string>> pages;
  for (int i = 0; i < n; ++i) {
    std::string q = std::to_string(21 + 2 * i), r = std::to_string(22 + 2 * i);
    pages.push_back({q + ". Where does Tom live?", "A. In a town.    B. On a farm.", r + ". Why did Lily stay home?",
                     "A. She was ill.    B. It rained."});
  }
  return pages;
}

TEST(Ocr, AScannedPdfReadOnSeveralEnginesGivesTheSameTextInPageOrder) {
  std::string pdf = scanned_pdf(numbered_pages(3));
  OcrPool one(1);
  Result alone = convert_file(pdf, "scan.pdf", Limits{}, one);
  for (int q = 21; q < 26; ++q) {
    EXPECT_LT(alone.text.find(std::to_string(q) + ". "), alone.text.find(std::to_string(q + 1) + ". ")) << alone.text;
  }
  OcrPool three(3);
  std::atomic<int> grown{0};
  Job job;
  job.grow = [&](std::uint64_t bytes) {
    EXPECT_GT(bytes, 0u);
    ++grown;
    return true;
  };
  Result side_by_side = convert_file(pdf, "scan.pdf", Limits{}, three, job);
  EXPECT_GE(grown.load(), 1);  // a second page was read while the first still was
  EXPECT_EQ(side_by_side.text, alone.text);
  EXPECT_EQ(side_by_side.note, alone.note);
  EXPECT_EQ(three.busy(), 0);
  // Without room for another page's memory the pages are read one at a time, to the same text.
  Job tight;
  tight.grow = [](std::uint64_t) { return false; };
  EXPECT_EQ(convert_file(pdf, "scan.pdf", Limits{}, three, tight).text, alone.text);
}

TEST(Ocr, AnUploadWaitsForAnEngineLentToAnotherUploadsPage) {
  std::string pdf = scanned_pdf(numbered_pages(4));
  OcrPool pool(2);
  Job job;
  job.grow = [](std::uint64_t) { return true; };
  std::thread reading([&] { convert_file(pdf, "scan.pdf", Limits{}, pool, job); });
  // Watches the pool's own count until the PDF holds both engines, one of them lent for a page.
  ASSERT_TRUE(testing::eventually([&] { return pool.busy() == 2; }));
  Deadline deadline(std::chrono::seconds(30));
  auto lease = pool.acquire(deadline);
  EXPECT_TRUE(lease.has_value());  // not the busy refusal: the lent engine came back after its page
  lease.reset();
  reading.join();
  EXPECT_EQ(pool.busy(), 0);
}

}  // namespace
}  // namespace velmora::convert
