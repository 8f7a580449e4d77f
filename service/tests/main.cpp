// The test program is also the PDF reader process of the services the tests run in-process:
// they start /proc/self/exe as the real service does.
#include <gtest/gtest.h>

#include <string>

#include "convert/pdf_reader.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "pdf-reader") return velmora::convert::pdf_reader_main(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
