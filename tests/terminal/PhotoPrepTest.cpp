// Face photos are shrunk before upload when CheckPhoto is set; everything else goes up as read.

#include "Base64Lines.h"
#include "ImgFunctionLib.h"
#include "TestSupport.h"
#include "VlFaceDriver.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include <functional>
#include <ostream>
#include <thread>

namespace {

// Fills an image with a red and green gradient and an XOR pattern in blue, so encoders have detail
// to work on; x*255/w stays below 255 because x < w.
QImage pattern(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgb(x * 255 / w, y * 255 / h, (x ^ y) & 0xff);
    }
    return img;
}

// Encodes into memory with Qt's writer for the named format; a failed write is reported, but
// whatever was written is still returned.
QByteArray encoded(const QImage& img, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(img)) << writer.errorString().toStdString();
    return bytes;
}

QByteArray jpeg(int w, int h) { return encoded(pattern(w, h), "jpeg"); }

// The same JPEG as some cameras and scanners write it: no JFIF (APP0) segment after the
// start-of-image marker, so nothing names the format at bytes 6 to 9.
QByteArray withoutApp0(const QByteArray& jpeg)
{
    // Requires the APP0 marker right after start-of-image.
    EXPECT_TRUE(jpeg.startsWith("\xFF\xD8\xFF\xE0"));
    // The big-endian segment length at bytes 4 and 5 counts its own two length bytes, so removing
    // 2 + length from offset 2 drops the marker and the whole segment; for a length of 16, 18
    // bytes go.
    const int length = (quint8(jpeg[4]) << 8) | quint8(jpeg[5]);
    QByteArray out = jpeg;
    out.remove(2, 2 + length);
    // Confirms that nothing in the format-naming position still reveals JPEG.
    EXPECT_FALSE(out.mid(6, 4).toUpper() == "JFIF" || out.mid(6, 4).toUpper() == "EXIF");
    return out;
}

// A real, decodable GIF of w x h in four colours. Qt has no GIF writer, so the LZW stream is
// built by hand: a clear code before every two pixels keeps all codes 3 bits wide.
QByteArray gif(int w, int h)
{
    QByteArray out("GIF89a");
    // GIF numbers are little-endian 16-bit values.
    auto le16 = [&](int v) { out.append(char(v & 0xff)).append(char(v >> 8)); };
    le16(w);
    le16(h);
    out.append(char(0x81)).append('\0').append('\0');
    out.append(QByteArray::fromHex("000000FF0000FFFFFF0000FF"));
    out.append(char(0x2C));
    le16(0);
    le16(0);
    le16(w);
    le16(h);
    out.append('\0');
    out.append(char(2));  // minimum code size: clear = 4, end = 5

    QByteArray stream;
    quint32 acc = 0;
    int bits = 0;
    // Packs 3-bit codes least significant bit first, flushing each full byte.
    auto put = [&](int code) {
        acc |= quint32(code) << bits;
        bits += 3;
        while (bits >= 8) {
            stream.append(char(acc & 0xff));
            acc >>= 8;
            bits -= 8;
        }
    };
    const qint64 pixels = qint64(w) * h;
    for (qint64 i = 0; i < pixels; i += 2) {
        put(4);
        // Pixel indices change every 97 and every 89 pixels so the picture is not flat; each index
        // stays within the four palette entries.
        put(int(i / 97 % 4));
        if (i + 1 < pixels)
            put(int(i / 89 % 4));
    }
    put(5);
    // Flushes the bits left over in the last partial byte.
    if (bits > 0)
        stream.append(char(acc & 0xff));
    // Splits the code stream into sub-blocks of at most 255 bytes, each led by its length.
    for (qsizetype pos = 0; pos < stream.size(); pos += 255) {
        const QByteArray block = stream.mid(pos, 255);
        out.append(char(block.size())).append(block);
    }
    // A zero-length block ends the image data before the trailer.
    out.append('\0').append(char(0x3B));
    return out;
}

QSize imageSize(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Gives an invalid size when the bytes do not decode.
    return reader.read().size();
}

bool isBaselineJpeg(const QByteArray& bytes)
{
    // A byte search: start-of-image at the front, the baseline frame marker anywhere and the
    // progressive frame marker nowhere.
    return bytes.startsWith("\xff\xd8") && bytes.contains("\xff\xc0") && !bytes.contains("\xff\xc2");
}

// ---------------------------------------------------------------------------------------

class PhotoUploadFixture : public ::testing::Test {
protected:
    // Every fixture upload goes to the capture server with CheckPhoto on, so oversized pictures
    // are shrunk.
    PhotoUploadFixture()
    {
        driver.SetDrviverIp(server.hostPort());
        driver.SetCheckPhoto(true);
    }

    QString write(const QByteArray& bytes)
    {
        // Each call writes a new numbered file in the temporary directory, so earlier photos are
        // not overwritten.
        const QString name = dir.filePath(QStringLiteral("photo%1").arg(++files));
        QFile f(name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return name;
    }

    QByteArray uploaded()
    {
        const CaptureServer::Request r = server.last();
        EXPECT_EQ(r.path, QStringLiteral("/face"));
        // Returns the decoded photo that the last /face request carried.
        return base64Lenient(r.field(QStringLiteral("base64")));
    }

    CaptureServer server;
    TVlFaceDriver driver{3000};
    QTemporaryDir dir;
    int files = 0;
};

struct UploadCase {
    const char* name;
    std::function<QByteArray()> photo;
    QSize expected;  // invalid: uploaded unchanged
};
void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.name; }

class PhotoUploadTest : public PhotoUploadFixture, public ::testing::WithParamInterface<UploadCase> {};

// Per the table, only JPEG, BMP and PNG pictures larger than 1400 on a side are shrunk, keeping
// the aspect ratio and rounding halves to even (1401x2800 gives 700x1400). GIF, unrecognised
// bytes, metafiles and a truncated JPEG go up unchanged, and a JPEG without APP0 is still
// recognised and shrunk.
TEST_P(PhotoUploadTest, ShrinksOnlyOversizedPictures)
{
    const QByteArray photo = GetParam().photo();
    ASSERT_TRUE(driver.FaceFromFile(QStringLiteral("7"), write(photo), true));
    const QByteArray sent = uploaded();
    // An invalid expected size means the bytes must match exactly; otherwise the upload must
    // decode to that size as a baseline JPEG.
    if (!GetParam().expected.isValid()) {
        EXPECT_EQ(sent, photo);
        return;
    }
    EXPECT_EQ(imageSize(sent), GetParam().expected);
    EXPECT_TRUE(isBaselineJpeg(sent));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Photos, PhotoUploadTest, ::testing::Values(
    UploadCase{"WideJpeg", [] { return jpeg(3000, 2000); }, QSize(1400, 933)},
    UploadCase{"TallJpeg", [] { return jpeg(2000, 3000); }, QSize(933, 1400)},
    UploadCase{"JpegAtTheLimit", [] { return jpeg(1400, 1400); }, QSize()},
    UploadCase{"SquareJpegJustOver", [] { return jpeg(1500, 1500); }, QSize(1400, 1400)},
    UploadCase{"HalfPixelRoundsToEven", [] { return jpeg(1401, 2800); }, QSize(700, 1400)},
    UploadCase{"WideBitmap", [] { return encoded(pattern(1600, 800), "bmp"); }, QSize(1400, 700)},
    UploadCase{"SmallBitmap", [] { return encoded(pattern(64, 48), "bmp"); }, QSize()},
    UploadCase{"PngOverTheLimit", [] { return encoded(pattern(4000, 3000), "png"); }, QSize(1400, 1050)},
    UploadCase{"PngWithinTheLimit", [] { return encoded(pattern(1400, 900), "png"); }, QSize()},
    UploadCase{"LargeGif", [] { return gif(1600, 1500); }, QSize()},
    UploadCase{"NotAPicture", [] { return QByteArray("this is not a picture, just some bytes\n").repeated(100); }, QSize()},
    UploadCase{"Metafile", []() -> QByteArray { return QByteArray::fromHex("D7CDC69A0000") + QByteArray(4000, '\x01'); }, QSize()},
    UploadCase{"TruncatedJpeg", [] { return jpeg(3000, 2000).left(600); }, QSize()},
    UploadCase{"JpegWithoutApp0Segment", [] { return withoutApp0(jpeg(3000, 2000)); }, QSize(1400, 933)}),
    [](const ::testing::TestParamInfo<UploadCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(PhotoUploadFixture, TransparentPartsOfAnOversizedPngTurnWhite)
{
    // An oversized PNG with an alpha channel: transparent pixels must turn white in the JPEG, and
    // the opaque square keeps its colour; 2000x1600 scales to 1400x1120.
    QImage portrait(2000, 1600, QImage::Format_ARGB32);
    portrait.fill(Qt::transparent);
    for (int y = 600; y < 1000; ++y)
        for (int x = 800; x < 1200; ++x)
            portrait.setPixel(x, y, qRgb(200, 30, 30));
    ASSERT_TRUE(driver.FaceFromFile(QStringLiteral("7"), write(encoded(portrait, "png")), true));
    QImage sent;
    ASSERT_TRUE(sent.loadFromData(uploaded(), "JPEG"));
    ASSERT_EQ(sent.size(), QSize(1400, 1120));
    EXPECT_GT(qGray(sent.pixel(20, 20)), 245);  // background, transparent in the PNG
    EXPECT_GT(qRed(sent.pixel(700, 560)), 180);  // the face stays as it was
    EXPECT_LT(qGreen(sent.pixel(700, 560)), 60);
}

TEST_F(PhotoUploadFixture, TheGifOfTheTableIsARealPicture)
{
    // Guards the LargeGif row: it must be something Qt could have shrunk.
    EXPECT_EQ(imageSize(gif(1600, 1500)), QSize(1600, 1500));
}

TEST_F(PhotoUploadFixture, WithoutCheckPhotoEvenLargePhotosGoUpUnchanged)
{
    // With CheckPhoto off, neither FaceFromFile nor FaceFromBytes touches the picture.
    driver.SetCheckPhoto(false);
    const QByteArray photo = jpeg(3000, 2000);
    ASSERT_TRUE(driver.FaceFromFile(QStringLiteral("7"), write(photo), true));
    EXPECT_EQ(uploaded(), photo);
    ASSERT_TRUE(driver.FaceFromBytes(QStringLiteral("7"), photo));
    EXPECT_EQ(uploaded(), photo);
}

TEST_F(PhotoUploadFixture, FaceFromBytesPreparesTooAndLeavesTheCallersBytes)
{
    const QByteArray photo = jpeg(2000, 3000);
    const QByteArray copy = photo;
    // FaceFromBytes must leave the caller's array as it was while the uploaded copy is shrunk;
    // this path also sends isEasyWay=false.
    ASSERT_TRUE(driver.FaceFromBytes(QStringLiteral("8"), photo));
    EXPECT_EQ(photo, copy);
    EXPECT_EQ(imageSize(uploaded()), QSize(933, 1400));
    EXPECT_EQ(server.last().field(QStringLiteral("isEasyWay")), QStringLiteral("false"));
}

TEST(PreparePhotoTest, WorksOnSeveralThreadsAtOnce)
{
    const QByteArray photo = jpeg(2400, 1600);
    QByteArray a = photo;
    QByteArray b = photo;
    // Two threads prepare equal copies at the same time; both results must come out at the right
    // size and identical.
    std::thread ta([&] { PreparePhoto(a); });
    std::thread tb([&] { PreparePhoto(b); });
    ta.join();
    tb.join();
    EXPECT_EQ(imageSize(a), QSize(1400, 933));
    EXPECT_EQ(a, b);
}

// ---------------------------------------------------------------------------------------

struct FormatCase {
    const char* name;
    QByteArray head;
    TImgFormat format;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
class DetectImageFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DetectImageFormatTest, ReadsTheFirstBytes)
{
    EXPECT_EQ(DetectImageFormat(GetParam().head), GetParam().format);
}

// JFIF or Exif, in any case, at bytes 6 to 9 means JPEG even without start-of-image, and fewer
// than 10 bytes cannot match. FFD8 alone counts as Bitmap, yet a longer head starting FFD8FF
// counts as JPEG. png at bytes 1 to 3, in any case, means PNG and wins over JFIF. GIF and empty
// input fall back to Bitmap.
INSTANTIATE_TEST_SUITE_P(Heads, DetectImageFormatTest, ::testing::Values(
    FormatCase{"Empty", QByteArray(), TImgFormat::Bitmap},
    FormatCase{"BitmapHeader", QByteArray("BM6\0\0\0\0\0\0\0", 10), TImgFormat::Bitmap},
    FormatCase{"Jfif", QByteArray::fromHex("FFD8FFE00010") + "JFIF", TImgFormat::Jpeg},
    FormatCase{"ExifLowerCase", QByteArray::fromHex("FFD8FFE11234") + "exif", TImgFormat::Jpeg},
    FormatCase{"JpegWithoutApp0", QByteArray::fromHex("FFD8FFDB004300080606070605080707"), TImgFormat::Jpeg},
    FormatCase{"StartOfImageOnly", QByteArray::fromHex("FFD8"), TImgFormat::Bitmap},
    FormatCase{"ShortJfif", QByteArray("xxxxxxJFI"), TImgFormat::Bitmap},
    FormatCase{"JfifWithoutStartOfImage", QByteArray("xxxxxxJFIF"), TImgFormat::Jpeg},
    FormatCase{"Metafile", QByteArray::fromHex("D7CDC69A0000"), TImgFormat::Metafile},
    FormatCase{"Png", QByteArray::fromHex("89504E470D0A1A0A"), TImgFormat::Png},
    FormatCase{"PngLowerCase", QByteArray("xpng"), TImgFormat::Png},
    FormatCase{"PngWinsOverJfif", QByteArray("xPNGxxJFIF"), TImgFormat::Png},
    FormatCase{"Gif", QByteArray("GIF89a\x10\0\x10\0", 10), TImgFormat::Bitmap}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

struct SizeCase {
    const char* name;
    QSize in;
    QSize out;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
class PhotoTargetSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PhotoTargetSizeTest, LimitsTheLongerSide)
{
    EXPECT_EQ(PhotoTargetSize(GetParam().in), GetParam().out);
}

// The longer side is capped at 1400 and the other side scaled by the same ratio, rounding halves
// to even. 1401x2800 gives 700.5, so 700; 1403x2800 gives 701.5, so 702; 3000x2000 gives 933.3, so
// 933. Sizes at or under the cap come back unchanged.
INSTANTIATE_TEST_SUITE_P(Sizes, PhotoTargetSizeTest, ::testing::Values(
    SizeCase{"Wide", QSize(3000, 2000), QSize(1400, 933)},
    SizeCase{"Tall", QSize(2000, 3000), QSize(933, 1400)},
    SizeCase{"AtLimit", QSize(1400, 1400), QSize(1400, 1400)},
    SizeCase{"WideAtLimit", QSize(1400, 900), QSize(1400, 900)},
    SizeCase{"Small", QSize(10, 20), QSize(10, 20)},
    SizeCase{"SquareOver", QSize(1401, 1401), QSize(1400, 1400)},
    SizeCase{"HalfDownToEven", QSize(1401, 2800), QSize(700, 1400)},
    SizeCase{"HalfUpToEven", QSize(1403, 2800), QSize(702, 1400)},
    SizeCase{"WideHalfToEven", QSize(2800, 1401), QSize(1400, 700)},
    SizeCase{"HugeWide", QSize(6000, 4000), QSize(1400, 933)}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

}  // namespace
