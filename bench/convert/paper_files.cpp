// Writes the sample paper files the end-to-end runs upload: a docx with list numbering, an option
// table and a blank, a tilted, noisy photo of a printed passage, and a PDF of three scanned pages.
// Usage: velmora_paper_files DIR   (writes DIR/paper.docx, DIR/paper.txt, DIR/photo.png, DIR/scan.pdf)
#include <filesystem>
#include <fstream>
#include <iostream>

#include "paper_fixtures.h"
#include "paper_samples.h"

using namespace velmora::paper_test;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: velmora_paper_files DIR\n";
    return 1;
  }
  std::filesystem::path dir(argv[1]);
  std::filesystem::create_directories(dir);
  PdfPage p = sample_page(0);
  std::string body = para(run("阅读理解"), listed(2, 0));
  std::string text = "一、阅读理解\n";
  for (const auto& para_ : p.left) {
    body += para(run(para_.text));
    text += para_.text + "\n";
  }
  // Questions and options as Word's list numbers; the second question's options in a table.
  body += para(run("Where is the school garden?"), listed(1, 0));
  text += "21. Where is the school garden?\n";
  const char* first[] = {"Beside the playground.", "Behind the library.", "Next to the dining hall.",
                         "On the roof of the lab."};
  for (int i = 0; i < 4; ++i) {
    body += para(run(first[i]), listed(1, 1));
    text += std::string(1, static_cast<char>('A' + i)) + ". " + first[i] + "\n";
  }
  body += para(run("Who gets the money?"), listed(1, 0));
  text += "22. Who gets the money?\n";
  body += "<w:tbl><w:tr><w:tc>" + para(run("The biology teacher."), listed(1, 1)) + "</w:tc><w:tc>" +
          para(run("A local charity."), listed(1, 1)) + "</w:tc></w:tr><w:tr><w:tc>" +
          para(run("The school library."), listed(1, 1)) + "</w:tc><w:tc>" +
          para(run("The garden club."), listed(1, 1)) + "</w:tc></w:tr></w:tbl>";
  text += "A. The biology teacher.  B. A local charity.\nC. The school library.  D. The garden club.\n";
  body += para(run("Answer: 21.") + run("    ", R"(<w:u w:val="single"/>)") + run(" 22. B"));
  text += "Answer: 21.____ 22. B";
  std::ofstream(dir / "paper.docx", std::ios::binary) << make_docx(body, question_numbering());
  std::ofstream(dir / "paper.txt", std::ios::binary) << text;
  std::ofstream(dir / "photo.png", std::ios::binary) << photo_png(photo_lines(), 1700, 1000, 30, 1.5);
  // Pages a scanner made: each two questions of its own, so the pages' order shows in the text.
  std::vector<std::vector<std::string>> scans;
  for (int page = 0; page < 3; ++page) {
    std::string q = std::to_string(21 + 2 * page), r = std::to_string(22 + 2 * page);
    scans.push_back({q + ". Where does Tom live?", "A. In a town.    B. On a farm.",
                     "C. By the sea.    D. In the hills.", r + ". Why did Lily stay home?",
                     "A. She was ill.    B. It rained.", "C. Her dog was lost.    D. The bus was late."});
  }
  std::ofstream(dir / "scan.pdf", std::ios::binary) << scanned_pdf(scans);
  return 0;
}
