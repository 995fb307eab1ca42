// The picture editor's redraw, which has one frame (16 ms at 60 Hz) to keep up with the mouse: the largest
// picture a table can describe, 255 x 255 (padded to 256), at 16 times, as a window of full-HD size
// shows part of it. Reported as "ms_per_frame" beside the frame's budget; nothing here asserts.
#include "app/edit_canvas.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>

namespace {

using x35::app::EditCanvas;
using x35::app::EditedPicture;

constexpr int kSide = 255, kZoom = 16;
constexpr double kFrameMs = 1000.0 / 60.0;

EditedPicture largestPicture() {
    x35::Picture p = x35::Picture::filled(256, kSide, x35::kWhite);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < 256; ++x)
            if ((x * 7 + y * 3) % 5 == 0)
                p.setPixel(x, y, x35::kBlack);
    return {p, kSide};
}

// What the screen shows of the canvas: a view of full-HD size, or the whole canvas.
void redraw(benchmark::State& state, QSize view, bool withEdit) {
    EditCanvas canvas;
    canvas.setPicture(largestPicture());
    canvas.setZoom(kZoom);
    QImage screen(view, QImage::Format_RGB32);
    const QRect exposed(QPoint(0, 0), view);
    int x = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (withEdit) {
            // One pixel of a pencil stroke: the picture is laid out again, then shown.
            const QPoint p(x++ % kSide, 100);
            canvas.apply([p](EditedPicture& picture) { picture.plot(p, !picture.isBlack(p)); });
        }
        QPainter painter(&screen);
        canvas.paintCanvas(painter, exposed);
        painter.end();
        benchmark::DoNotOptimize(screen.constBits());
    }
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - t0;
    const double perFrame =
        spent.count() / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ms_per_frame"] = perFrame;
    // Above 1 the redraw keeps up with a 60 Hz screen.
    state.counters["budget_ratio"] = kFrameMs / perFrame;
}

void BM_EditorRedrawFullHdView(benchmark::State& state) {
    redraw(state, {1920, 1080}, false);
}
void BM_EditorPencilStepFullHdView(benchmark::State& state) {
    redraw(state, {1920, 1080}, true);
}
void BM_EditorRedrawWholeCanvas(benchmark::State& state) {
    redraw(state, {256 * kZoom, kSide * kZoom}, false);
}

BENCHMARK(BM_EditorRedrawFullHdView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorPencilStepFullHdView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorRedrawWholeCanvas)->Unit(benchmark::kMillisecond);

} // namespace
