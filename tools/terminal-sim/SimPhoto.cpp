/*
 * Decodes client pictures with Qt and scores how alike two pictures are for the photo comparison
 * command.
 */
#include "SimPhoto.h"

#include "TerminalSim.h"

#include <algorithm>
#include <cmath>

namespace vlsim {

QImage decodePicture(const QByteArray& bytes)
{
    QImage image;
    // Empty bytes skip loading and give a null image.
    if (!bytes.isEmpty())
        image.loadFromData(bytes);
    return image;
}

Json pictureJson(const QByteArray& bytes, const QImage& image)
{
    Json j;
    j["bytes"] = bytes.size();
    j["width"] = image.width();
    j["height"] = image.height();
    return j;
}

}  // namespace vlsim

using vlsim::decodePicture;

double TerminalSim::photoSimilarity(const QByteArray& picture1, const QByteArray& picture2)
{
    const QImage a = decodePicture(picture1);
    // -1 and -2 tell which of the two pictures failed to decode.
    if (a.isNull())
        return -1;
    const QImage b = decodePicture(picture2);
    if (b.isNull())
        return -2;
    // A thumbnail comparison: both pictures as 16 x 16 grey levels, one minus the mean
    // difference. The same picture scores 1 (shown as 0.9999), unrelated ones much less.
    constexpr int side = 16;
    const auto thumb = [](const QImage& image) {
        // Converting to grey before scaling means colour pictures are compared by brightness only.
        return image.convertToFormat(QImage::Format_Grayscale8)
            .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    const QImage ta = thumb(a), tb = thumb(b);
    double sum = 0;
    for (int y = 0; y < side; ++y) {
        const uchar* la = ta.constScanLine(y);
        const uchar* lb = tb.constScanLine(y);
        for (int x = 0; x < side; ++x)
            sum += std::abs(int(la[x]) - int(lb[x]));
    }
    // The sum is divided by its largest possible value, 256 pixels at 255 each: pictures differing
    // by 51 grey levels everywhere score 1 - 51/255 = 0.8, and black against white scores 0.
    const double score = 1.0 - sum / (side * side * 255.0);
    return std::min(score, 0.9999);
}
