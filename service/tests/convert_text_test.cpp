// Text files and Markdown: encodings, markup reduction, tidying; and the multipart reader.
#include <iconv.h>

#include <gtest/gtest.h>

#include "convert/convert.h"
#include "convert/ocr.h"
#include "convert/sniff.h"
#include "convert/text.h"
#include "http/multipart.h"
#include "textfmt.h"

namespace velmora::convert {
namespace {

// Encodes test input with iconv. The calls give the byte order in the name, UTF-16LE or UTF-16BE,
// and with such names iconv writes no byte order mark, so the cases that need one put it in front
// themselves.
std::string iconv_from_utf8(const std::string& in, const char* to) {
  iconv_t cd = iconv_open(to, "UTF-8");
  // Four bytes of output for each byte of input is more than UTF-16 or GB18030 ever needs, so one
  // call to iconv converts the whole string without running out of room.
  std::string out(in.size() * 4 + 8, '\0');
  char* src = const_cast<char*>(in.data());
  char* dst = out.data();
  std::size_t sl = in.size(), dl = out.size();
  // An EXPECT, because gtest's ASSERT macros return without a value and can't be used in a
  // function that returns a string.
  EXPECT_NE(iconv(cd, &src, &sl, &dst, &dl), static_cast<std::size_t>(-1));
  iconv_close(cd);
  // iconv counts dl down as it writes, so the size less dl is the number of bytes written; without
  // the cut the text would end in zero bytes.
  out.resize(out.size() - dl);
  return out;
}

const std::string kPaper =
    "第一节 语法填空\n61. He ____ (go) to school yesterday.\nA. went  B. goes\n“引号”与——破折号，以及 ① ② 圈码";

// An empty note in a case means that its note is not checked, only its text.
TEST(TextFile, EveryEncodingComesOutAsTheSameText) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string note;
  } cases[] = {
      {"utf8", kPaper, "已读取文本"},
      {"utf8 bom", "\xEF\xBB\xBF" + kPaper, "已读取文本"},
      {"utf16le bom", "\xFF\xFE" + iconv_from_utf8(kPaper, "UTF-16LE"), "已读取文本（UTF-16LE 编码已转换）"},
      {"utf16be bom", "\xFE\xFF" + iconv_from_utf8(kPaper, "UTF-16BE"), "已读取文本（UTF-16BE 编码已转换）"},
      {"gb18030", iconv_from_utf8(kPaper, "GB18030"), "已读取文本（GBK/GB18030 编码已转换）"},
      {"crlf",
       "第一节 语法填空\r\n61. He ____ (go) to school yesterday.\r\nA. went  B. goes  "
       "\r\n\r\n\r\n“引号”与——破折号，以及 ① ② 圈码\r\n",
       ""},
  };
  OcrPool pool(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = convert_file(c.bytes, "paper.txt", Limits{}, pool);
    // Only the CRLF case differs from kPaper: the two spaces after "goes" go, three line breaks in
    // a row shrink to two (one empty line), and the break at the end is dropped.
    std::string expect = std::string(c.name) == "crlf" ? "第一节 语法填空\n61. He ____ (go) to school yesterday.\nA. "
                                                         "went  B. goes\n\n“引号”与——破折号，以及 ① ② 圈码"
                                                       : kPaper;
    EXPECT_EQ(r.text, expect);
    if (!c.note.empty()) {
      // The sample is short enough to draw the warning about little text. Its count is in UTF-16
      // units of the tidied text, not in bytes of the upload.
      EXPECT_EQ(r.note,
                c.note + "；提取到的文字很少（" + std::to_string(utf16_length(expect)) + " 字符），请核对原文件");
    }
  }
}

TEST(TextFile, BytesThatAreNoTextAreRefused) {
  OcrPool pool(1);
  // The length of 10 is given because the literal holds zero bytes; without it the string would
  // stop after "abc".
  std::string binary = std::string("abc\0\0\x01\x02\xFF\xFE\xFD", 10);
  // 37 is odd, so the 200 values (11, 48, 85, ...) are all different: a fixed spread of bytes that
  // is the same on every run.
  for (int i = 0; i < 200; ++i) binary += static_cast<char>((i * 37 + 11) % 256);
  try {
    convert_file(binary, "notes.txt", Limits{}, pool);
    FAIL() << "binary bytes were accepted";
  } catch (const ConvertError& e) {
    EXPECT_EQ(e.status, 415);
    EXPECT_STREQ(e.what(), "文件名是 .txt，但内容不是有效的文本，文件可能已损坏或并非该格式");
  }
}

TEST(Markdown, MarkupIsReducedAndBlanksStay) {
  // Underscores are the delicate part: "__bold__" is markup, but "__ (go)" and "____" are blanks
  // to fill in and must survive. Stars inside a word do pair up, so "1*2*3" becomes "123", while
  // "x_y_z" stays whole.
  struct Case {
    const char* md;
    const char* text;
  } cases[] = {
      {"# 2026 高二期中 英语\n## 第二部分 阅读理解", "2026 高二期中 英语\n第二部分 阅读理解"},
      {"**21.** What is *mainly* discussed?", "21. What is mainly discussed?"},
      {"He __ (go) ____ home. __bold__ and _em_ stay words.", "He __ (go) ____ home. bold and em stay words."},
      {"| 选项 | 内容 |\n|---|:---:|\n| A. apple | B. pear |", "选项  内容\nA. apple  B. pear"},
      {"See [the key](https://x.test/k) and ![图](a.png) and `code`.", "See the key and 图 and code."},
      {"> 引用的原文\n\n---\n\n* item one\n+ item two", "引用的原文\n\n- item one\n- item two"},
      {"Title\n=====\n```\nline in fence\n```", "Title\nline in fence"},
      {"<u>went</u><br>next \\*star\\*", "went\nnext *star*"},
      {"A. 1*2*3 B. x_y_z", "A. 123 B. x_y_z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.md);
    EXPECT_EQ(tidy(reduce_markdown(c.md)), c.text);
  }
}

TEST(Markdown, PlainTextWithoutMarkupKeepsItsStars) {
  EXPECT_FALSE(looks_like_markdown("61. 2*3 = 6\nA. yes"));
  EXPECT_TRUE(looks_like_markdown("intro\n## 第二部分"));
  EXPECT_TRUE(looks_like_markdown("| a | b |\n| --- | --- |\n"));
  OcrPool pool(1);
  // Reduced as Markdown, the two stars could pair up as emphasis, as in "1*2*3" above, and the
  // sums would be lost.
  EXPECT_EQ(convert_file("61. 2*3 = 6 and 4*5 = 20\n", "a.txt", Limits{}, pool).text, "61. 2*3 = 6 and 4*5 = 20");
}

// One long line once crashed the service: every pattern now scans in a loop, however long the line.
TEST(Markdown, LongLinesConvertAndKeepTheirText) {
  const std::size_t n = 200000;
  const std::string a(n, 'a');
  auto repeat = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  // The piece is 12 characters, so 200000 / 12 gives 16666 copies, 199992 characters, and "end"
  // makes 199995.
  std::string plain = repeat("2*3 = 6 and ", n / 12) + "end";
  // The name matters as well as the text. The heading loses its mark even in a .txt file, since a
  // heading line is enough for looks_like_markdown, while the unclosed "**" in a .txt file stays.
  struct Case {
    const char* what;
    const char* name;
    std::string text;
    std::string expect;
  } cases[] = {
      {"heading", "long.txt", "# " + std::string(60000, 'a'), std::string(60000, 'a')},
      {"closed heading", "long.md", "## " + a + " ##", a},
      {"rule of stars", "long.md", std::string(n, '*'), ""},
      {"stars after a word", "long.md", "x " + std::string(n, '*'), "x " + std::string(n, '*')},
      {"strong", "long.md", "**" + a + "**", a},
      {"emphasis", "long.md", "*" + a + "* and _" + a + "_", a + " and " + a},
      {"blank of underscores", "long.md", "61. He " + std::string(n, '_') + " (go) home.",
       "61. He " + std::string(n, '_') + " (go) home."},
      {"open brackets", "long.md", std::string(n, '['), std::string(n, '[')},
      {"link and image", "long.md", "[" + a + "](k) ![" + a + "](p.png)", a + " " + a},
      {"open code", "long.md", "`" + a, "`" + a},
      {"code and strike", "long.md", "`" + a + "` ~~" + a + "~~", a + " " + a},
      {"long table rule", "long.md", "| a | b |\n|" + repeat("---|", n / 4) + "\n| 1 | 2 |", "a  b\n1  2"},
      {"indent", "long.md", std::string(n, ' ') + "x", std::string(n, ' ') + "x"},
      {"tags", "long.md", "<u" + std::string(n, ' ') + ">went</u><br" + std::string(n, ' ') + "/>on", "went\non"},
      {"escapes", "long.md", repeat("\\*", n / 2), std::string(n / 2, '*')},
      {"plain text", "long.txt", plain, plain},
      {"unclosed strong in plain text", "long.txt", "**a" + a, "**a" + a},
  };
  OcrPool pool(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = convert_file(c.text, c.name, Limits{}, pool);
    // EXPECT_TRUE on the comparison, not EXPECT_EQ, so that a failure prints two sizes and not two
    // strings of up to 400000 characters or so.
    EXPECT_TRUE(r.text == c.expect) << r.text.size() << " characters, " << c.expect.size() << " expected";
  }
}

TEST(Sniff, KindComesFromTheBytes) {
  // Cases with zero bytes need an explicit length: the WebP head is 4 + 4 + 4 + 4 = 16 bytes. HTML
  // is still found behind leading spaces or a UTF-8 byte order mark.
  struct Case {
    std::string bytes;
    Kind kind;
  } cases[] = {
      {"", Kind::Empty},
      {std::string("PK\x03\x04", 4) + "rest", Kind::Zip},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 rest", Kind::OleDoc},
      {"%PDF-1.7\n", Kind::Pdf},
      {"\x89PNG\r\n\x1A\n....", Kind::Png},
      {"\xFF\xD8\xFF\xE0", Kind::Jpeg},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), Kind::Webp},
      {"GIF89a....", Kind::Gif},
      {"  <!DOCTYPE html><html></html>", Kind::Html},
      {"\xEF\xBB\xBF<html lang=zh>", Kind::Html},
      {"plain words", Kind::Text},
      {std::string("\x00\x01\x02\x03", 4), Kind::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sniff(c.bytes), c.kind) << c.bytes;
  }
  EXPECT_EQ(extension_of("C:\\试卷\\期中.DOCX"), "docx");
  EXPECT_EQ(extension_of("noext"), "");
}

}  // namespace
}  // namespace velmora::convert

namespace velmora {
namespace {

TEST(Multipart, ReadsPartsAndRefusesBrokenBodies) {
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=----WebKitFormBoundaryX1"), "----WebKitFormBoundaryX1");
  // The type matches in any case, the boundary may follow other parameters, and its quotes are
  // removed while the space inside them stays.
  EXPECT_EQ(multipart_boundary("Multipart/Form-Data; charset=utf-8; boundary=\"a b\""), "a b");
  EXPECT_EQ(multipart_boundary("application/json"), std::nullopt);
  EXPECT_EQ(multipart_boundary("multipart/form-data"), std::nullopt);

  // The text before the first delimiter is skipped, and header names match in any case. The line
  // break just before a delimiter belongs to the delimiter, so "bin\r\nmore" keeps its inner break
  // and gains none at the end.
  std::string body =
      "preamble\r\n--XX\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
      "--XX\r\ncontent-disposition: form-data; name=\"file\"; filename=\"期中 \\\"卷\\\".docx\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\nbin\r\nmore\r\n--XX--\r\n";
  std::vector<FormPart> parts;
  std::string err;
  ASSERT_TRUE(parse_multipart(body, "XX", &parts, &err)) << err;
  // ASSERT, because the lines below index both parts.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "note");
  EXPECT_EQ(parts[0].body, "hello");
  EXPECT_EQ(parts[1].name, "file");
  EXPECT_EQ(parts[1].file_name, "期中 \"卷\".docx");
  EXPECT_EQ(parts[1].body, "bin\r\nmore");

  struct Bad {
    std::string body;
    const char* err;
  } bad[] = {
      {"no boundary here", "上传内容格式不正确（找不到分隔标记）"},
      {"--XX\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\ncut off",
       "上传内容不完整（缺少结束标记），请重新上传"},
      {"--XXjunk", "上传内容格式不正确（分隔标记后缺少换行）"},
  };
  // err still holds the message of the case before, and the three messages differ, so a call that
  // failed without setting err would be caught here.
  for (const auto& b : bad) {
    EXPECT_FALSE(parse_multipart(b.body, "XX", &parts, &err));
    EXPECT_EQ(err, b.err);
  }
}

}  // namespace
}  // namespace velmora
