#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// Photo preparation before a face upload: terminals refuse or choke on very large photos,
// so the longer side is brought down to PhotoMaxSide pixels.

enum class TImgFormat { Bitmap, Jpeg, Metafile, Png };

constexpr int PhotoMaxSide = 1400;

// The format the first bytes announce; anything unrecognised counts as a bitmap.
TImgFormat DetectImageFormat(const QByteArray& data);

// Decodes `data` as a picture of `format` only (no guessing from the content). With a valid
// scaledSize the picture comes back with exactly that size; a JPEG is then decoded at a
// reduced scale by the codec itself. False when the bytes are not such a picture.
bool LoadImageFromStream(const QByteArray& data, TImgFormat format, QImage& image, const QSize& scaledSize = QSize());

// The size a photo of `size` is uploaded with: the longer side (the height for a square)
// limited to PhotoMaxSide, the other scaled alike and rounded half to even.
QSize PhotoTargetSize(const QSize& size);

// Replaces an oversized bitmap, JPEG or PNG by a baseline JPEG of quality 90 within the
// limit (transparent parts of a PNG turn white). Pictures within the limit, metafiles and
// anything that cannot be decoded stay as they are.
// Safe on any thread; needs no application object.
void PreparePhoto(QByteArray& photo);
