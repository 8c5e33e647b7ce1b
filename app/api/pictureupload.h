#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QIODevice>
#include <QSize>
#include <QString>

#include <memory>

namespace tolvana {

// A picture made ready to send: the file itself when the service takes it as it is, or the
// picture drawn again (scaled down, upright) into a buffer. Made off the GUI thread: decoding a
// phone's photo takes a good part of a second.
struct PreparedPicture {
    // The longest side sent; larger pictures are scaled down to it on this machine, which spares
    // the upload and the service's work.
    static constexpr int kMaxSide = 2560;

    std::shared_ptr<QIODevice> body; // open for reading; nothing when the picture cannot be sent
    QByteArray contentType;          // "image/jpeg", "image/png" or "image/webp"
    QSize size;                      // as sent (upright); empty when not known here
    QString error;                   // why it cannot be sent, in the user's words

    bool ok() const { return body != nullptr; }

    // From a file the user chose (the file dialog, a drop). JPEG, PNG and WebP pictures of at most
    // kMaxSide go as they are (the service turns them upright and strips their metadata); larger
    // ones are read upright from their orientation tag and scaled down to fit, and any other
    // picture format this machine reads is drawn again as PNG.
    static QCoro::Task<PreparedPicture> fromFile(QString path);
    // From an image on the clipboard: PNG, scaled down to fit.
    static QCoro::Task<PreparedPicture> fromImage(QImage image);

    // The work itself, on the calling thread (what the tasks above run on a worker).
    struct Bytes {
        bool asIs = false; // send the file unchanged
        QByteArray bytes;  // otherwise: the encoded picture
        QByteArray contentType;
        QSize size;
        QString error;
    };
    static Bytes prepareFile(const QString &path);
    static Bytes prepareImage(QImage image);
};

} // namespace tolvana
