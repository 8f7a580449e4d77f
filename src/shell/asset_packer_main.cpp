// velmora-asset-packer DIST OUT KEY...: stores the built interface as a C++ source.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "shell/asset_packer.h"

// Needs at least one key. Each failing step prints its reason and returns 1.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: velmora-asset-packer DIST OUT.cpp /KEY...\n");
    return 1;
  }
  const std::vector<std::string> keys(argv + 3, argv + argc);
  auto files = velmora::packer::read_dist(argv[1], keys);
  if (!files) {
    std::fprintf(stderr, "velmora-asset-packer: %s\n", files.message().c_str());
    return 1;
  }
  auto source = velmora::packer::generate_source(*files, 11);
  if (!source) {
    std::fprintf(stderr, "velmora-asset-packer: %s\n", source.message().c_str());
    return 1;
  }
  const std::string out = argv[2];
  // The source is written beside the target and renamed at the end, so a failed write leaves an
  // earlier output file untouched.
  const std::string tmp = out + ".tmp";
  {
    // The inner block closes the stream before the rename.
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << *source;
    // Flushing brings out errors, such as a full disk, that buffered output would still hide.
    if (!f.flush()) {
      std::fprintf(stderr, "velmora-asset-packer: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), out.c_str()) != 0) {
    std::fprintf(stderr, "velmora-asset-packer: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
