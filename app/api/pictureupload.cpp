#include "pictureupload.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QtConcurrent>

namespace tolvana {

namespace {

const QString kNotAPicture = QStringLiteral("This file is not a picture that can be sent (JPEG, PNG or WebP).");

// The formats the service takes, by their first bytes (a file's name may say anything).
QByteArray sniffedType(const QByteArray &head)
{
    if (head.startsWith("\xFF\xD8\xFF"))
        return "image/jpeg";
    if (head.startsWith("\x89PNG\r\n\x1A\n"))
        return "image/png";
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return "image/webp";
    return {};
}

QSize fitted(QSize size)
{
    const int side = PreparedPicture::kMaxSide;
    return size.width() > side || size.height() > side ? size.scaled(side, side, Qt::KeepAspectRatio) : size;
}

PreparedPicture::Bytes encoded(const QImage &image)
{
    PreparedPicture::Bytes out;
    QBuffer buffer(&out.bytes);
    buffer.open(QIODevice::WriteOnly);
    // Photos go as JPEG (a tenth of the bytes); pictures with see-through parts keep them as PNG.
    const bool alpha = image.hasAlphaChannel();
    QImageWriter writer(&buffer, alpha ? "png" : "jpeg");
    if (!alpha)
        writer.setQuality(90);
    if (!writer.write(image)) {
        out.error = kNotAPicture;
        out.bytes.clear();
        return out;
    }
    out.contentType = alpha ? "image/png" : "image/jpeg";
    out.size = image.size();
    return out;
}

} // namespace

PreparedPicture::Bytes PreparedPicture::prepareFile(const QString &path)
{
    Bytes out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = QStringLiteral("The file cannot be read: ") + file.errorString();
        return out;
    }
    const QByteArray type = sniffedType(file.peek(16));
    QImageReader reader(&file);
    // Upright as the camera meant it: the orientation tag is applied before any scaling.
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    const bool readable = reader.canRead();
    if (!type.isEmpty() && (!readable || !stored.isValid() || fitted(stored) == stored)) {
        // Small enough (or a WebP this machine cannot draw): the file goes as it is.
        out.asIs = true;
        out.contentType = type;
        out.size = readable ? stored : QSize();
        return out;
    }
    if (!readable) {
        out.error = kNotAPicture;
        return out;
    }
    if (stored.isValid())
        reader.setScaledSize(fitted(stored));
    QImage image = reader.read();
    if (image.isNull()) {
        out.error = kNotAPicture;
        return out;
    }
    return prepareImage(std::move(image));
}

PreparedPicture::Bytes PreparedPicture::prepareImage(QImage image)
{
    if (image.isNull())
        return Bytes {false, {}, {}, {}, kNotAPicture};
    // The fitted size is in proportion already: scaling to it keeping the aspect ratio again would
    // round a second time and lose a few pixels of the longest side.
    if (fitted(image.size()) != image.size())
        image = image.scaled(fitted(image.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return encoded(image);
}

namespace {
PreparedPicture finish(PreparedPicture::Bytes bytes, const QString &path)
{
    PreparedPicture out;
    out.error = bytes.error;
    out.contentType = bytes.contentType;
    out.size = bytes.size;
    if (!bytes.error.isEmpty())
        return out;
    if (bytes.asIs) {
        auto file = std::make_shared<QFile>(path);
        if (!file->open(QIODevice::ReadOnly)) {
            out.error = QStringLiteral("The file cannot be read: ") + file->errorString();
            return out;
        }
        out.body = std::move(file);
        return out;
    }
    auto buffer = std::make_shared<QBuffer>();
    buffer->setData(bytes.bytes);
    buffer->open(QIODevice::ReadOnly);
    out.body = std::move(buffer);
    return out;
}
} // namespace

// The work is started before the wait, outside of it: the compiler keeps the arguments of an
// awaited expression's temporaries alive only badly.
QCoro::Task<PreparedPicture> PreparedPicture::fromFile(QString path)
{
    QFuture<Bytes> work = QtConcurrent::run(&PreparedPicture::prepareFile, path);
    Bytes bytes = co_await work;
    co_return finish(std::move(bytes), path);
}

QCoro::Task<PreparedPicture> PreparedPicture::fromImage(QImage image)
{
    QFuture<Bytes> work = QtConcurrent::run(&PreparedPicture::prepareImage, image);
    Bytes bytes = co_await work;
    co_return finish(std::move(bytes), QString());
}

} // namespace tolvana
