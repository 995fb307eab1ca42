// Writes the table of what every BMP of the public suite and of the project reads to, for
// tests/pictures/data/bmp_reads.csv:
//     x35_bmp_table ../shared/bmpsuite > tests/pictures/data/bmp_reads.csv
// The table was made once with the reader the project had then, so that a later reader is held to
// the same pixels and the same refusals.

#include "tests/pictures/bmp_fixtures.h"
#include "tests/support/files.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 2 || !std::filesystem::is_directory(argv[1])) {
        std::fprintf(stderr, "usage: x35_bmp_table BMPSUITE_FOLDER\n");
        return 2;
    }
    const x35::test::TempDir scratch;
    const std::string table = x35::test::formatBmpReads(x35::test::readBmps(argv[1], scratch.path()));
    return std::fwrite(table.data(), 1, table.size(), stdout) == table.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
