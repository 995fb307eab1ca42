#include "tests/support/test_support.h"

#include "base/le.h"
#include "flash/picture_table.h"
#include "tests/support/fork_child.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace x35::test {

ScopedStateFolder::ScopedStateFolder(const std::string& folder, unsigned mode) {
    if (const char* was = std::getenv("XDG_STATE_HOME"))
        m_was = was;
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), static_cast<mode_t>(mode));
    ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
}

ScopedStateFolder::~ScopedStateFolder() {
    if (m_was)
        ::setenv("XDG_STATE_HOME", m_was->c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}


void putBmpHeaders(std::vector<uint8_t>& b, uint32_t pixelsAt, int width, int height, int bits,
                   uint32_t compression) {
    b[0] = 'B';
    b[1] = 'M';
    putLe32(&b[2], static_cast<uint32_t>(b.size()));
    putLe32(&b[10], pixelsAt);
    putLe32(&b[14], 40);
    putLe32(&b[18], static_cast<uint32_t>(width));
    putLe32(&b[22], static_cast<uint32_t>(height));
    putLe16(&b[26], 1);
    putLe16(&b[28], static_cast<uint32_t>(bits));
    putLe32(&b[30], compression);
}

std::vector<uint8_t> rleBmp(int width, int height) {
    std::vector<uint8_t> b(kRleBmpPixelsAt, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 8)
            b.insert(b.end(), {8, static_cast<uint8_t>((x / 8 + y / 8) % 2)});
        b.insert(b.end(), {0, 0}); // end of line
    }
    b.insert(b.end(), {0, 1}); // end of bitmap
    putBmpHeaders(b, kRleBmpPixelsAt, width, height, 8, 1); // RLE8
    putLe32(&b[46], 2);
    putLe32(&b[58], 0x00FFFFFF); // colour 0 black, 1 white
    return b;
}


std::string makeDemoFlash(const TempDir& dir, const std::string& name, PhoneModel model, uint8_t version) {
    const std::string path = dir.file(name);
    WriteDemoFlash(path, {model, version}, ExistingFile::Replace);
    ::chmod(path.c_str(), 0666);
    return path;
}


std::string makeInvertedDemoFlash(const TempDir& dir, const std::string& name, PhoneModel model) {
    const std::string path = makeDemoFlash(dir, name, model);
    FullFlash flash(path);
    const PictureTable table = ReadPictureTable(flash);
    for (const PictureEntry& e : table.entries()) {
        if (!e.fitsInFile(flash.size()))
            continue;
        std::vector<uint8_t> bytes = flash.read(e.FileOffset(), e.PackedSize());
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(~b);
        FlashPen::write(flash, e.FileOffset(), bytes);
    }
    return path;
}

CrcResult crcPassBelowTheSession(FullFlash& flash) {
    const CheckedPlan checked = checkPlan(flash, WritePlan{}, CrcRule::Always);
    Unobserved none;
    commitPlan(flash, checked, none);
    return *checked.crc.result;
}

void execCli(const std::vector<std::string>& args) {
    std::vector<std::string> argv{X35_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    ::execv(cargs[0], cargs.data());
    ::_exit(127);
}

CliRun runCli(const std::vector<std::string>& args, std::optional<uint64_t> fileSizeLimit) {
    TempDir scratch;
    const std::string outPath = scratch.file("out"), errPath = scratch.file("err");

    const int status = runInChild([&]() -> int {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            return 126;
        if (fileSizeLimit) {
            // The signal keeps its default action, which kills: the program must ignore it itself.
            std::signal(SIGXFSZ, SIG_DFL);
            const rlimit r{static_cast<rlim_t>(*fileSizeLimit), static_cast<rlim_t>(*fileSizeLimit)};
            if (::setrlimit(RLIMIT_FSIZE, &r) != 0)
                return 126;
        }
        execCli(args);
    });
    CliRun run;
    run.exitCode = status;
    run.out = readText(outPath);
    run.err = readText(errPath);
    return run;
}


} // namespace x35::test
