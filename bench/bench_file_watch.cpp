// How soon the window says that another program changed its dump: a byte written beside it (as a hex
// editor writes it) to the line in its status bar, the quiet moment of the file watch, the check and the
// dump read again included. Reported as "ms_to_status_line"; it is to stay well under a second.
#include "app/unit1.h"
#include "flash/demo_flash.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <memory>

namespace {

using x35::app::Dialogs;
using x35::app::FileDialog;

// No user: every box is counted, none is shown (the watch is to show none).
class NoUser : public Dialogs {
public:
    std::optional<std::string> execute(const FileDialog&) override { return std::nullopt; }
    void message(const std::string&) override { ++boxes; }
    bool question(const std::string&) override { return false; }
    size_t choose(const std::string&, const std::vector<std::string>& choices) override {
        return choices.size() - 1;
    }
    void showModal(QDialog&) override {}
    int boxes = 0;
};

void flipByte(const std::string& path, std::streamoff at) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(at);
    const char was = static_cast<char>(file.get());
    file.seekp(at);
    file.put(static_cast<char>(~was));
}

void BM_WindowSaysAnOutsideChange(benchmark::State& state) {
    QTemporaryDir dir;
    // The window's settings stay in the folder: never the user's.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    const std::string path = QDir(dir.path()).filePath("t.bin").toStdString();
    x35::WriteDemoFlash(path, {}, x35::ExistingFile::Refuse);
    auto dialogs = std::make_unique<NoUser>();
    NoUser& user = *dialogs;
    x35::app::TForm1 form(std::move(dialogs));
    form.openArguments({path});
    double totalMs = 0;
    for (auto _ : state) {
        form.StatusLine->clear();
        QElapsedTimer clock;
        clock.start();
        flipByte(path, 0x200000);
        while (form.StatusLine->text().isEmpty() && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        totalMs += static_cast<double>(clock.nsecsElapsed()) / 1e6;
    }
    const auto rounds = std::max<benchmark::IterationCount>(state.iterations(), 1);
    state.counters["ms_to_status_line"] = totalMs / static_cast<double>(rounds);
    state.counters["message_boxes"] = user.boxes;
}

BENCHMARK(BM_WindowSaysAnOutsideChange)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace
