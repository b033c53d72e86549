// Photo preparation of a large camera JPEG: the fast path (libjpeg decodes at reduced scale)
// against the plain path (full decode, smooth scale, same encode). Prints the median of each
// and the ratio fast/plain with its goal.

#include "ImgFunctionLib.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

QByteArray makeJpeg(int w, int h)
{
    // Photo-like: smooth shapes of light with a little sensor noise. (A picture of pure
    // high-frequency noise spends most of its decode in entropy decoding, which no reduced
    // scale saves; camera photos are not like that.)
    QImage img(w, h, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 30) - 2;  // -2..1
            const double fx = double(x) / w, fy = double(y) / h;
            const int r = int(128 + 100 * std::sin(6.0 * fx + 2.0 * fy)) + noise;
            const int g = int(128 + 90 * std::cos(4.0 * fy - 3.0 * fx)) + noise;
            const int b = int(128 + 80 * std::sin(9.0 * fx * fy)) + noise;
            line[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(img);
    return bytes;
}

QByteArray plainPath(const QByteArray& photo)
{
    QImage image = QImage::fromData(photo, "jpeg");
    const QSize target = PhotoTargetSize(image.size());
    image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(image.convertToFormat(QImage::Format_RGB32));
    return out;
}

QByteArray fastPath(const QByteArray& photo)
{
    QByteArray out = photo;
    PreparePhoto(out);
    return out;
}

template <class F>
double medianMs(int rounds, const QByteArray& photo, F path, QSize& size)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        const QByteArray out = path(photo);
        times.push_back(double(t.nsecsElapsed()) / 1e6);
        size = QImage::fromData(out).size();
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 7);
    const QByteArray photo = makeJpeg(6000, 4000);
    std::printf("photo-prep: 6000x4000 JPEG of %lld bytes, %d rounds per path (median)\n",
                static_cast<long long>(photo.size()), rounds);

    QSize fastSize, plainSize;
    fastPath(photo);  // warm-up: codec plugins loaded outside the timing
    const double plain = medianMs(rounds, photo, plainPath, plainSize);
    const double fast = medianMs(rounds, photo, fastPath, fastSize);
    std::printf("plain (full decode + smooth scale + encode): %8.1f ms -> %dx%d\n", plain, plainSize.width(), plainSize.height());
    std::printf("fast  (PreparePhoto, reduced-scale decode):  %8.1f ms -> %dx%d\n", fast, fastSize.width(), fastSize.height());
    QSize partSize;
    const double scaledDecode = medianMs(rounds, photo, [](const QByteArray& p) {
        QImage img;
        LoadImageFromStream(p, TImgFormat::Jpeg, img, QSize(1400, 933));
        QByteArray none;
        return none;
    }, partSize);
    const double fullDecode = medianMs(rounds, photo, [](const QByteArray& p) {
        QImage img = QImage::fromData(p, "jpeg");
        return QByteArray();
    }, partSize);
    std::printf("  of which: reduced-scale decode %.1f ms, full decode %.1f ms\n", scaledDecode, fullDecode);
    const double ratio = fast / plain;
    std::printf("ratio fast/plain: %.3f (goal: at most 0.35) %s\n", ratio, ratio <= 0.35 ? "MET" : "NOT MET");
    if (fastSize != plainSize || fastSize != QSize(1400, 933)) {
        std::printf("size mismatch\n");
        return 1;
    }
    return 0;
}
