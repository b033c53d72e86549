#include "ImgFunctionLib.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <cfenv>
#include <cmath>

namespace {

bool sameLetters(const QByteArray& data, qsizetype from, const char* word)
{
    const QByteArray w(word);
    return data.size() >= from + w.size() && data.mid(from, w.size()).toUpper() == w;
}

QByteArray qtFormatName(TImgFormat format)
{
    switch (format) {
    case TImgFormat::Bitmap: return "bmp";
    case TImgFormat::Jpeg: return "jpeg";
    case TImgFormat::Png: return "png";
    case TImgFormat::Metafile: break;  // no metafile codec: such photos go up unchanged
    }
    return {};
}

// Halves go to the even neighbour, whatever rounding mode the caller left set.
int roundHalfEven(double v)
{
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(v);
    std::fesetround(saved);
    return int(r);
}

}  // namespace

TImgFormat DetectImageFormat(const QByteArray& data)
{
    TImgFormat format = TImgFormat::Bitmap;
    // A JPEG written without an APP0 or APP1 segment has no "JFIF" or "Exif" there, but every
    // JPEG starts with its start-of-image marker and the next marker's first byte.
    if (sameLetters(data, 6, "JFIF") || sameLetters(data, 6, "EXIF") || data.startsWith("\xFF\xD8\xFF"))
        format = TImgFormat::Jpeg;
    if (data.size() >= 4 && data.startsWith(QByteArray::fromHex("D7CDC69A")))
        format = TImgFormat::Metafile;
    if (sameLetters(data, 1, "PNG"))
        format = TImgFormat::Png;
    return format;
}

bool LoadImageFromStream(const QByteArray& data, TImgFormat format, QImage& image, const QSize& scaledSize)
{
    const QByteArray name = qtFormatName(format);
    if (name.isEmpty())
        return false;
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer, name);
    reader.setDecideFormatFromContent(false);
    reader.setAutoDetectImageFormat(false);  // a GIF announced as bitmap must fail, not load
    reader.setAutoTransform(false);          // terminals show the pixels as stored
    if (scaledSize.isValid())
        reader.setScaledSize(scaledSize);
    QImage result;
    if (!reader.read(&result) || result.isNull())
        return false;
    if (scaledSize.isValid() && result.size() != scaledSize)
        result = result.scaled(scaledSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image = std::move(result);
    return true;
}

QSize PhotoTargetSize(const QSize& size)
{
    const int w = size.width();
    const int h = size.height();
    double factor = 1.0;
    if (h >= w && h > PhotoMaxSide)
        factor = double(PhotoMaxSide) / h;
    else if (h < w && w > PhotoMaxSide)
        factor = double(PhotoMaxSide) / w;
    if (factor == 1.0)
        return size;
    return QSize(std::max(1, roundHalfEven(w * factor)), std::max(1, roundHalfEven(h * factor)));
}

void PreparePhoto(QByteArray& photo)
{
    const TImgFormat format = DetectImageFormat(photo);
    if (format == TImgFormat::Metafile)
        return;

    // The size comes from the header; the pixels are decoded only when a shrink is due.
    QSize size;
    {
        QBuffer buffer;
        buffer.setData(photo);
        if (!buffer.open(QIODevice::ReadOnly))
            return;
        QImageReader reader(&buffer, qtFormatName(format));
        reader.setDecideFormatFromContent(false);
        reader.setAutoDetectImageFormat(false);
        if (!reader.canRead())
            return;
        size = reader.size();
    }
    QImage image;
    if (!size.isValid()) {
        if (!LoadImageFromStream(photo, format, image))
            return;
        size = image.size();
    }
    const QSize target = PhotoTargetSize(size);
    if (target == size)
        return;
    if (image.isNull()) {
        if (!LoadImageFromStream(photo, format, image, target))
            return;
    } else {
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

    QByteArray jpeg;
    QBuffer out(&jpeg);
    if (!out.open(QIODevice::WriteOnly))
        return;
    QImage opaque;
    if (image.hasAlphaChannel()) {
        // A JPEG has no transparency: a PNG portrait's transparent parts become white, not black.
        opaque = QImage(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    } else {
        opaque = image.convertToFormat(QImage::Format_RGB32);
    }
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(false);
    writer.setOptimizedWrite(false);
    if (!writer.write(opaque))
        return;
    out.close();
    photo = std::move(jpeg);
}
