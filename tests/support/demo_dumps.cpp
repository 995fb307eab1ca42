#include "tests/support/demo_dumps.h"

#include <sys/stat.h>

namespace x35::test {

std::string makeDemoFlash(const TempDir& dir, const std::string& name, PhoneModel model, uint8_t version) {
    const std::string path = dir.file(name);
    WriteDemoFlash(path, {model, version}, ExistingFile::Replace);
    ::chmod(path.c_str(), 0666);
    return path;
}

} // namespace x35::test
