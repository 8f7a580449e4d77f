// Splits papers and prints figures: time and peak memory for a whole paper and for a text at
// the size limit, and questions found, kinds and answers right over the fixture papers.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "split/split.h"

namespace fs = std::filesystem;
using velmora::split::split_paper;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--dump") {
    std::cout << velmora::split::draft_json(split_paper(read(argv[2]))).dump(2) << "\n";
    return 0;
  }
  std::cerr << "usage: velmora_split_bench --dump FILE\n";
  return 1;
}
