#include "pictures/picture_file.h"

#include "flash/error.h"
#include "flash/hex_text.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <QString>

#include <filesystem>
#include <system_error>

namespace x35 {

namespace {

QString qPath(const std::string& path) {
    return QString::fromStdString(path);
}

[[noreturn]] void cannotOpen(const std::string& path, const std::string& why) {
    throw Error("Cannot open the picture " + quoted(path) + ": " + why);
}

// Our pictures are black and white, so only the colour counts. A BMP's alpha is ignored, as the
// phone's tools always did; a PNG's transparent parts stand on white, the phone's background.
Picture toPicture(const QImage& image, bool blendOnWhite) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    Picture picture = Picture::filled(argb.width(), argb.height(), kWhite);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb c = line[x];
            uint32_t rgb = c & 0xFFFFFFu;
            const int alpha = qAlpha(c);
            if (blendOnWhite && alpha != 255) {
                auto blend = [alpha](int v) {
                    return static_cast<uint32_t>((v * alpha + 255 * (255 - alpha) + 127) / 255);
                };
                rgb = blend(qRed(c)) << 16 | blend(qGreen(c)) << 8 | blend(qBlue(c));
            }
            picture.setPixel(x, y, rgb);
        }
    }
    return picture;
}

void put16(QByteArray& out, uint32_t v) {
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
}
void put32(QByteArray& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void requireSomePixels(const Picture& picture, const std::string& path) {
    if (picture.empty())
        throw Error("Cannot save " + quoted(path) + ": the picture has no pixels (" +
                    std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                    "), and a picture file needs at least one.");
}

// Writes through QSaveFile: a temporary file in the target's folder, flushed and renamed over the target
// only once all of it is written, so that a failed save leaves any old file as it was.
template <typename Fill> void saveAtomically(const std::string& path, Fill fill) {
    QSaveFile file(qPath(path));
    if (!file.open(QIODevice::WriteOnly))
        throw Error("Cannot save " + quoted(path) + ": " + file.errorString().toStdString());
    if (!fill(file)) {
        const std::string why = file.errorString().toStdString();
        file.cancelWriting();
        throw Error("Cannot save " + quoted(path) + ": " +
                    (why.empty() ? "writing the picture failed" : why));
    }
    if (!file.commit())
        throw Error("Cannot save " + quoted(path) + ": " + file.errorString().toStdString());
}

} // namespace

Picture LoadPictureFile(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        cannotOpen(path, "there is no such file.");
    if (!std::filesystem::is_regular_file(status))
        cannotOpen(path, "it is not a regular file.");

    QImageReader reader(qPath(path));
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format().toLower();
    if (format.isEmpty()) {
        QFile probe(qPath(path));
        if (!probe.open(QIODevice::ReadOnly))
            cannotOpen(path, probe.errorString().toStdString());
        cannotOpen(path, "it is not a BMP or PNG picture.");
    }
    if (format != "bmp" && format != "png")
        cannotOpen(path,
                   "it is a " + format.toUpper().toStdString() + " picture; only BMP and PNG are read.");
    const QImage image = reader.read();
    if (image.isNull())
        cannotOpen(path, "the " + format.toUpper().toStdString() +
                             " data is damaged or of a kind that cannot be read (" +
                             reader.errorString().toStdString() + ").");
    return toPicture(image, format == "png");
}

void SaveBmp(const Picture& picture, const std::string& path) {
    requireSomePixels(picture, path);
    // 1 bit per pixel, palette entry 0 black and 1 white, rows bottom-up and padded to 4 bytes: the
    // plainest BMP, which every image tool reads.
    const uint32_t rowBytes = (static_cast<uint32_t>(picture.width) + 31u) / 32u * 4u;
    const uint32_t dataOffset = 14 + 40 + 8;
    const uint32_t imageSize = rowBytes * static_cast<uint32_t>(picture.height);
    QByteArray bmp;
    bmp.reserve(static_cast<qsizetype>(dataOffset + imageSize));
    bmp.append("BM", 2);
    put32(bmp, dataOffset + imageSize);
    put32(bmp, 0);
    put32(bmp, dataOffset);
    put32(bmp, 40);
    put32(bmp, static_cast<uint32_t>(picture.width));
    put32(bmp, static_cast<uint32_t>(picture.height));
    put16(bmp, 1); // planes
    put16(bmp, 1); // bits per pixel
    put32(bmp, 0); // no compression
    put32(bmp, imageSize);
    put32(bmp, 2835); // 72 dpi
    put32(bmp, 2835);
    put32(bmp, 2); // palette entries
    put32(bmp, 2);
    put32(bmp, 0x00000000); // black (blue, green, red, reserved)
    put32(bmp, 0x00FFFFFF); // white
    for (int y = picture.height - 1; y >= 0; --y) {
        QByteArray row(static_cast<qsizetype>(rowBytes), '\0');
        for (int x = 0; x < picture.width; ++x)
            if ((picture.pixel(x, y) & 0xFFFFFFu) != kBlack)
                row[x / 8] = static_cast<char>(static_cast<uint8_t>(row[x / 8]) | (0x80u >> (x % 8)));
        bmp.append(row);
    }
    saveAtomically(path, [&](QSaveFile& file) { return file.write(bmp) == bmp.size(); });
}

void SavePng(const Picture& picture, const std::string& path) {
    requireSomePixels(picture, path);
    QImage image(picture.width, picture.height, QImage::Format_RGB32);
    for (int y = 0; y < picture.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < picture.width; ++x)
            line[x] = 0xFF000000u | picture.pixel(x, y);
    }
    saveAtomically(path, [&](QSaveFile& file) { return image.save(&file, "PNG"); });
}

void SavePictureBytes(const std::string& path, std::span<const uint8_t> bytes) {
    saveAtomically(path, [&](QSaveFile& file) {
        return file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) ==
               static_cast<qint64>(bytes.size());
    });
}

} // namespace x35
