// Pictures that cost a decoder far more than their bytes, offered on the clipboard: each is
// refused or read within its bound before it is decoded, and the next copy is stored as usual.
#include "CaptureFixture.h"

#include "../../platform/image/AmplifyingImages.h"
#include "LargestAllocation.h"
#include "engine/CaptureReading.h"
#include "model/Diagnostics.h"
#include "platform/image/ImageDecoder.h"
#include "platform/image/ImageDecoding.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <thread>

using namespace lumra;
using namespace lumra::test;

namespace {

TEST_F(CaptureTest, APictureThatAmplifiesCostsOnlyItsOwnCopy)
{
    DiagnosticsCapture log;
    start();
    const QByteArray icon = iconWithTextChunks(3, 4 * 1024 * 1024);
    const QByteArray webp = losslessWebp(8192, 8192);
    const QByteArray scans = withLastScanRepeated(progressiveJpeg(markedImage(512, 512)), 6000);
    const QByteArray svg = svgOfRects(60000);
    copy({rep("image/png", solidPng(Qt::blue))}); // the image plug-ins loaded before anything is measured

    const auto largest = largestAllocationDuring([&] {
        copy({rep("image/x-icon", icon)});
        copy({rep("image/webp", webp)});
        copy({rep("image/jpeg", scans)});
        copy({rep("image/svg+xml", svg)});
        copyText(QStringLiteral("the next copy"));
    });

    // The first picture, the icon, the next copy.
    ASSERT_EQ(texts(), (QStringList { QStringLiteral("<image>"), QStringLiteral("<image>"), QStringLiteral("the next copy") }))
        << log.text().toStdString();
    // The icon is stored, without the text its PNG carried.
    const QByteArray stored = row(untrashed()[1])->bytes(store::ItemAttr::imageData).value_or(QByteArray());
    EXPECT_EQ(image::imageDimensions(stored), QSize(4, 4));
    EXPECT_LT(stored.size(), 4096);
    for (const char* why : { "would take 512.0 MB to decode", "too many scans", "60001 elements" })
        EXPECT_TRUE(log.text().contains(QLatin1String(why))) << why << "\n" << log.text().toStdString();

    if (!largest)
        GTEST_SKIP() << "no sanitizer runtime: the largest allocation is not measured";
    EXPECT_LT(*largest, 4u * 1024 * 1024) << "no decoder buffer beyond the bytes offered";
}

// The decoder program is killed from outside (the machine short of memory, say) while it reads a
// picture: the picture is read again from the capture journal and stored. One whose programs are
// killed every time is told where the user looks, not only in the log.
class KilledDecoderTest : public CaptureTest {
protected:
    void startWith(const QString& mode)
    {
        decoder = image::ImageDecoder::forCapture(QStringLiteral(LUMRA_STAND_IN_IMAGE_DECODER),
                                                  {mode, folder.filePath(QStringLiteral("killed"))});
        manager = EngineHarness::start<RecordingManager>([this](ClipboardManagerServices& services) {
            services.pasteboard = &pasteboard;
            services.workspace = &workspace;
            services.captureDecoder = decoder.get();
        });
    }
    QTemporaryDir folder;
    std::unique_ptr<image::ImageDecoder> decoder;
};

TEST_F(KilledDecoderTest, APictureWhoseDecoderIsKilledIsReadAgainFromTheJournal)
{
    startWith(QStringLiteral("killed-first"));
    QSignalSpy told(manager.get(), &ClipboardManager::picturesNotRecorded);
    const QByteArray png = solidPng(Qt::red);
    copy({rep(PasteboardMime::png, png)});
    ASSERT_TRUE(QFile::exists(folder.filePath(QStringLiteral("killed")))) << "no program was killed";
    ASSERT_EQ(texts(), QStringList {QStringLiteral("<image>")});
    EXPECT_TRUE(row(untrashed()[0])->bytes(store::ItemAttr::imageData).value_or(QByteArray()) == png);
    EXPECT_EQ(told.count(), 0);
}

TEST_F(KilledDecoderTest, APictureStillNotReadIsToldInANotification)
{
    startWith(QStringLiteral("killed"));
    QSignalSpy told(manager.get(), &ClipboardManager::picturesNotRecorded);
    copy({rep(PasteboardMime::png, solidPng(Qt::red))});
    EXPECT_TRUE(texts().isEmpty());
    ASSERT_EQ(told.count(), 1);
    EXPECT_TRUE(told[0][0].toString().contains(QStringLiteral("picture was not recorded"))) << told[0][0].toString().toStdString();
}

TEST(PictureHolders, AnOffersBytesAreLetGoOfOnceTheDecoderProgramHasThem)
{
    // A stand-in program holds the picture, as a real one does while it makes the PNG.
    QTemporaryDir folder;
    const QString gate = folder.filePath(QStringLiteral("gate"));
    const auto decoder = image::ImageDecoder::forCapture(QStringLiteral(LUMRA_STAND_IN_IMAGE_DECODER), {QStringLiteral("hold-svg"), gate});
    // Large enough to be let go of; a small one is kept for a second program.
    const QByteArray offer = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><!--"
        + QByteArray(2 * 1024 * 1024, 'x') + "--></svg>";
    PreparedCapture read;
    read.kind = ClipboardContentType::image;
    read.imageData = offer;
    read.imageType = QStringLiteral("image/svg+xml");
    PreparedCapture derived;
    std::thread deriving([&, read = std::move(read)]() mutable { derived = deriveCapture(std::move(read), std::nullopt, {}, decoder.get()); });

    const auto held = [&] { return !QDir(folder.path()).entryList({QStringLiteral("gate-held-*")}).isEmpty(); };
    // Bounded far below the program's wall-clock cap, which would end the hold.
    QDeadlineTimer bound(std::chrono::seconds(10));
    while (!held() && !bound.hasExpired())
        QThread::msleep(5);
    ASSERT_TRUE(held());
    while (!offer.isDetached() && !bound.hasExpired())
        QThread::msleep(5);
    EXPECT_TRUE(offer.isDetached()) << "the offer is still held while its PNG is made";

    QFile(gate).open(QIODevice::WriteOnly);
    deriving.join();
    EXPECT_FALSE(derived.image.error.isEmpty()) << "the stand-in refuses what it held";
}

} // namespace

