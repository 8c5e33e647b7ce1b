// The owner's listing editor against the scripted server: the form filled from the listing and
// sent back, the service's field errors, pictures made ready and sent (bytes, progress, cancel,
// order), documents, and closing, renewing and deleting the listing.

#include "testsupport.h"

#include "api/pictureupload.h"
#include "navigation/routearguments.h"
#include "screens/auth/edit_product/EditProductScreenState.h"
#include "screens/auth/profile/ProfileScreenState.h"
#include "screens/single_product/ProductScreenState.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

// The standing listing of the editor tests, joined by the compiler into one JSON text.
// unusedTokens and userHasPurchasedAlready stand beside data, not inside it. Several checks depend
// on these values: three pictures make row 3 the first upload row, category_id 3 must match an id
// in the scripted categories, and tests address pictures and documents by the ids given here.
const char *kRebar =
    R"({"data":{"id":7,"slug":"rebar","name":"Rebar B500","currency":"EUR","price":450,)"
    R"("unit":"Tons","selling":0,"market":"EU","origin":"Spain","body":"Ribbed.","category_id":3,)"
    R"("active":true,"state":"published","published_at":"2027-01-01 10:00:00","expires_at":"2027-04-01 10:00:00",)"
    R"("pictures":[{"id":"p1","url":"http://127.0.0.1/m/p1.jpg","thumb":"http://127.0.0.1/m/p1t.jpg"},)"
    R"({"id":"p2","url":"http://127.0.0.1/m/p2.jpg","thumb":"http://127.0.0.1/m/p2t.jpg"},)"
    R"({"id":"p3","url":"http://127.0.0.1/m/p3.jpg","thumb":"http://127.0.0.1/m/p3t.jpg"}],)"
    R"("documents":[{"id":"d1","name":"mill-cert.pdf","url":"http://127.0.0.1/m/d1.pdf","bytes":1250000}],)"
    R"("user":{}},"unusedTokens":3,"userHasPurchasedAlready":true})";

// Signs in and scripts both replies before mounting, because the editor starts reading once it is
// mounted and its requests must already carry tok-7. The listing passed in must have the slug
// rebar, since the route argument and the scripted paths are fixed to it.
std::unique_ptr<EditProductScreenState> openEditor(AppFixture &fx, const char *listing = kRebar)
{
    fx.signIn(QStringLiteral("tok-7"));
    fx.server.on("GET", "/api/products/rebar", ScriptedReply::json(json(listing)));
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[{"id":1,"name":"Pipes","slug":"pipes"},
                                                     {"id":3,"name":"Rebar","slug":"rebar"}]})")));
    auto editor = fx.mount<EditProductScreenState>(QStringLiteral("/editProduct"),
                                                   QVariant::fromValue(ProductArguments {QStringLiteral("rebar")}));
    // The listing and the categories are separate requests that may finish in either order, so
    // both flags are awaited. A timeout just warns, since QVERIFY returns without a value and
    // cannot be used in a function that returns a pointer; the caller's own checks then fail.
    if (!QTest::qWaitFor([&] { return editor->loaded() && editor->categoriesLoaded(); }, 5000))
        qWarning("the editor did not load");
    return editor;
}

// A photo-like JPEG of the given size: noise, so that it does not compress to nothing.
QByteArray jpeg(QSize size, QImageIOHandler::Transformations orientation = QImageIOHandler::TransformationNone)
{
    QImage image(size, QImage::Format_RGB32);
    // The noise differs from run to run, so tests compare against the bytes they kept and not
    // against a fixed picture or file size.
    auto *rng = QRandomGenerator::global();
    for (int y = 0; y < size.height(); ++y) {
        // The pointer is fetched again for each row because rows are addressed through scanLine(),
        // not as one run of pixels. QImage leaves its memory unset, so the two loops have to write
        // every pixel.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Red and green are ramps that stay below 255: at width 640 the last column gives 639 *
        // 255 / 640 = 254. Blue is random from 0 to 255, as the bound 256 is exclusive.
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb(x * 255 / size.width(), y * 255 / size.height(), int(rng->bounded(256)));
    }
    QByteArray bytes;
    // The buffer writes straight into bytes, which is declared first and so outlives both the
    // buffer and the writer.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    // This records the orientation as metadata and leaves the pixels as they are, so a 3200 x 1200
    // image marked Rotate90 is seen as 1200 x 3200 by a reader that honours it. It has to be set
    // before write().
    writer.setTransformation(orientation);
    writer.write(image);
    return bytes;
}

// The file is closed, and so flushed, when the function returns; the caller can read the path at
// once. A second call with the same name in the same folder replaces the content.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// Gives the size as a viewer would show it, after the orientation is applied. Bytes that cannot be
// decoded give a null image of size 0 x 0, so a comparison with a real size fails without a
// separate check.
QSize decodedSize(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read().size();
}

// The ids come in row order, so one comparison checks which rows exist and how they are arranged.
// Pictures and documents share the model type, and the helper serves both.
QStringList idsOf(const ListingMediaModel *model)
{
    QStringList ids;
    for (int i = 0; i < model->rowCount(); ++i)
        ids.append(model->get(i).value(QStringLiteral("id")).toString());
    return ids;
}

} // namespace

// The editor tests start from openEditor(), which leaves a signed-in editor with the listing
// loaded. Picture preparation and document file names are checked by direct calls without a
// server, while opening a document and choosing profile pictures run on their own screens.
class TestListingEditor : public QObject {
    Q_OBJECT
private slots:
    void formIsFilledAndSentBack();
    void savedMessage_data();
    void savedMessage();
    void fieldErrorsStandUnderTheirFields();
    void picturesAreMadeReady();
    void pictureGoesUpAsItIsWithProgress();
    void cancelledUploadEndsAndTheNextGoes();
    void pastedPicture();
    void reorderTellsTheServiceAndRevertsOnFailure();
    void removingAPicture();
    void documents();
    void lifecycle();
    void documentFileNames_data();
    void documentFileNames();
    void documentOpensInTheViewer();
    void profilePictureFromTheFileDialog();
};

void TestListingEditor::formIsFilledAndSentBack()
{
    AppFixture fx;
    auto editor = openEditor(fx);
    QVERIFY(editor->loaded());
    // value(0) gives an empty request when none was recorded, so a missing request fails the next
    // comparison instead of stopping the program on an index.
    const RecordedRequest get = fx.server.requests("GET", "/api/products/rebar").value(0);
    QCOMPARE(get.header("authorization"), QByteArray("tok-7"));
    // The listing's own values, its category kept when the list arrives.
    QCOMPARE(editor->name(), QStringLiteral("Rebar B500"));
    QCOMPARE(editor->currency(), QStringLiteral("EUR"));
    // The form holds the price as text although the listing sends a number, which lets it keep
    // input that is no number until the service judges it.
    QCOMPARE(editor->price(), QStringLiteral("450"));
    // The listing's selling value 0 is shown as the word Buy, and the same word is what the form
    // sends back.
    QCOMPARE(editor->selling(), QStringLiteral("Buy"));
    QVERIFY(editor->originShown());
    QCOMPARE(editor->origin(), QStringLiteral("Spain"));
    // The category is held as the id in text form. It must survive the arrival of the category
    // list, whichever of the two replies comes first.
    QCOMPARE(editor->category(), QStringLiteral("3"));
    QCOMPARE(editor->stateText(), QStringLiteral("Published"));
    QCOMPARE(editor->expiryText(), QStringLiteral("Expires on 2027-04-01"));
    QCOMPARE(idsOf(editor->pictures()), (QStringList {"p1", "p2", "p3"}));
    // Sizes are counted in decimal units: 1250000 bytes are 1.25 million and round up to 1.3 MB.
    // With units of 1048576 bytes the text would read 1.2.
    QCOMPARE(editor->documents()->get(0).value(QStringLiteral("size")).toString(), QStringLiteral("1.3 MB"));

    fx.server.on("POST", "/api/products/rebar/update", ScriptedReply::json(json(R"({"data":null})")));
    // The spaces and the ampersand need encoding; a bare ampersand in the body would end the name
    // and begin another field.
    editor->setName(QStringLiteral("Rebar B500 & B550"));
    editor->setPrice(QStringLiteral("440"));
    editor->save();
    QVERIFY(fx.server.waitForRequests(fx.server.requests().size() + 1));
    QTRY_COMPARE(fx.server.count("POST", "/api/products/rebar/update"), 1);
    const RecordedRequest post = fx.server.requests("POST", "/api/products/rebar/update").constFirst();
    // The whole list of names is compared, so an additional, missing or reordered header fails the
    // test.
    QCOMPARE(ownHeaders(post), (QList<QByteArray> {"authorization", "accept", "content-type"}));
    QCOMPARE(post.header("authorization"), QByteArray("tok-7"));
    // Fields are compared with their order. Spaces become plus signs and the ampersand becomes
    // %26; the untouched fields go along with the two edited ones, and the slug travels in the
    // path instead of the body.
    QCOMPARE(post.body,
             QByteArray("name=Rebar+B500+%26+B550&currency=EUR&market=EU&price=440&unit=Tons&body=Ribbed."
                        "&selling=Buy&origin=Spain&category=3"));
}

// before and after are pieces of JSON without braces, spliced into a listing by the test. Of the
// three rows, the one that goes from published to waiting gets its own message; a state that stays
// the same gets the plain saved text.
void TestListingEditor::savedMessage_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("message");
    const QByteArray published = R"("active":true,"state":"published")";
    const QByteArray waiting = R"("active":false,"state":"waiting")";
    QTest::newRow("published goes back to waiting")
        << published << waiting << EditProductScreenState::kBackToWaitingText;
    QTest::newRow("published stays published") << published << published << EditProductScreenState::kSavedText;
    QTest::newRow("waiting stays waiting") << waiting << waiting << EditProductScreenState::kSavedText;
}

void TestListingEditor::savedMessage()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QString, message);
    AppFixture fx;
    const QByteArray listing = R"({"data":{"slug":"rebar","name":"Rebar",)" + before + R"(},
        "unusedTokens":0,"userHasPurchasedAlready":true})";
    auto editor = openEditor(fx, listing.constData());
    // The standing GET still answers with the state from before, so the new state can be learned
    // from this reply alone.
    fx.server.on("POST", "/api/products/rebar/update",
                 ScriptedReply::json(R"({"data":{"slug":"rebar","name":"Rebar",)" + after + "}}"));
    // The spy has to exist before save(), as it counts just the signals sent after it was made.
    // One save must announce the change exactly once.
    QSignalSpy listingsChanged(fx.session(), &Session::ownListingsChanged);
    editor->save();
    QTRY_COMPARE(fx.messenger()->count(), 1);
    QCOMPARE(fx.messenger()->lastText(), message);
    QCOMPARE(listingsChanged.size(), 1);
    // In the first row this reads Waiting approval while a fresh GET would still say published,
    // which shows that the editor took over the listing in the reply.
    QCOMPARE(editor->stateText(),
             after.contains("waiting") ? QStringLiteral("Waiting approval") : QStringLiteral("Published"));
}

void TestListingEditor::fieldErrorsStandUnderTheirFields()
{
    AppFixture fx;
    auto editor = openEditor(fx);
    // The three errors take three paths: price has a text of its own, name has an empty list and
    // falls back to the general refusal text, and slug is no field of the form. The reply's
    // general message is not the one shown.
    fx.server.on("POST", "/api/products/rebar/update",
                 ScriptedReply::json(json(R"({"message":"Invalid input.",
        "errors":{"price":["The price must be a number."],"name":[],"slug":["Taken."]}})"),
                                     422));
    editor->setPrice(QStringLiteral("a lot"));
    editor->save();
    // The error map fills when the refusal has been handled, so waiting for it as well keeps a
    // form that is merely idle from ending the wait.
    QTRY_VERIFY(!editor->form()->busy() && !editor->form()->fieldErrorMap().isEmpty());
    QCOMPARE(editor->form()->fieldError(QStringLiteral("price")), QStringLiteral("The price must be a number."));
    QCOMPARE(editor->form()->fieldError(QStringLiteral("name")), FormState::kFieldRefusedText);
    // A field the form does not show reads under the form.
    QCOMPARE(editor->form()->message(), QStringLiteral("Taken."));
    QCOMPARE(fx.messenger()->count(), 0);
    // Nothing was reset: the user corrects the price.
    QCOMPARE(editor->price(), QStringLiteral("a lot"));
}

void TestListingEditor::picturesAreMadeReady()
{
    QTemporaryDir dir;
    // A small JPEG goes as it is; the service turns it upright and strips its metadata.
    const QByteArray small = jpeg(QSize(640, 480));
    // prepareFile() looks at the content and decides whether the file can go unchanged. 640 x 480
    // is a JPEG within the 2560 limit, so asIs is set and nothing is drawn again.
    const PreparedPicture::Bytes asIs = PreparedPicture::prepareFile(writeFile(dir, "small.jpg", small));
    QVERIFY(asIs.error.isEmpty());
    QVERIFY(asIs.asIs);
    QCOMPARE(asIs.contentType, QByteArray("image/jpeg"));

    // A large photo taken on its side: drawn upright, then scaled to 2560 on its longest side.
    const QByteArray sideways = jpeg(QSize(3200, 1200), QImageIOHandler::TransformationRotate90);
    QCOMPARE(decodedSize(sideways), QSize(1200, 3200)); // the fixture carries its orientation
    const PreparedPicture::Bytes scaled = PreparedPicture::prepareFile(writeFile(dir, "big.jpg", sideways));
    QVERIFY(scaled.error.isEmpty());
    QVERIFY(!scaled.asIs);
    QCOMPARE(scaled.contentType, QByteArray("image/jpeg"));
    // Upright the photo is 1200 x 3200. The factor is 2560 / 3200 = 0.8, which gives 960 x 2560.
    // Scaling the stored pixels without turning them would give 2560 x 960.
    QCOMPARE(decodedSize(scaled.bytes), QSize(960, 2560));
    QCOMPARE(scaled.size, QSize(960, 2560));

    // Another format this machine reads is drawn again; a file that is no picture is refused,
    // whatever its name says.
    QImage bmp(300, 200, QImage::Format_RGB32);
    // The picture is well under the size limit, so the format is the one reason to redraw it and
    // its 300 x 200 pixels must come out unchanged in number.
    bmp.fill(Qt::red);
    bmp.save(dir.filePath("flat.bmp"), "bmp");
    const PreparedPicture::Bytes redrawn = PreparedPicture::prepareFile(dir.filePath("flat.bmp"));
    QCOMPARE(redrawn.contentType, QByteArray("image/jpeg"));
    QCOMPARE(decodedSize(redrawn.bytes), QSize(300, 200));
    const PreparedPicture::Bytes refused =
        PreparedPicture::prepareFile(writeFile(dir, "fake.jpg", "%PDF-1.4 not a picture"));
    QVERIFY(!refused.error.isEmpty());
    // A refusal leaves nothing that could be sent: no bytes, and no permission to send the file
    // itself.
    QVERIFY(!refused.asIs && refused.bytes.isEmpty());

    // A large picture from the clipboard keeps its see-through parts as PNG, scaled down.
    QImage pasted(4000, 1000, QImage::Format_ARGB32);
    pasted.fill(Qt::transparent);
    const PreparedPicture::Bytes png = PreparedPicture::prepareImage(pasted);
    QCOMPARE(png.contentType, QByteArray("image/png"));
    // The factor is 2560 / 4000 = 0.64, so 1000 rows become 640.
    QCOMPARE(decodedSize(png.bytes), QSize(2560, 640));
}

void TestListingEditor::pictureGoesUpAsItIsWithProgress()
{
    AppFixture fx;
    auto editor = openEditor(fx);
    QTemporaryDir dir;
    // 1600 pixels on the longest side stay under the 2560 limit, so the photo is sent unchanged
    // and its bytes can be compared with what the server received.
    const QByteArray photo = jpeg(QSize(1600, 1200));
    QVERIFY(photo.size() > 300 * 1024);
    const QString path = writeFile(dir, "yard photo.jpg", photo);
    // The 400 ms delay opens the window in which the picture has been sent but not answered. The
    // checks of full progress, the uploading flag and the 100 % label need that window.
    fx.server.on("POST", "/api/products/rebar/pictures",
                 ScriptedReply::json(json(R"({"data":{"id":"p4","url":"http://127.0.0.1/m/p4.jpg",
                     "thumb":"http://127.0.0.1/m/p4t.jpg","width":1600,"height":1200}})"))
                     .withDelay(400));
    editor->addPictures({QUrl::fromLocalFile(path)});
    // The row shows at once, as an upload.
    QCOMPARE(editor->pictures()->rowCount(), 4);
    QVERIFY(editor->pictures()->get(3).value(QStringLiteral("uploading")).toBool());
    QTRY_COMPARE(fx.server.count("POST", "/api/products/rebar/pictures"), 1);
    // All of it has gone while the service has not answered yet.
    QTRY_COMPARE(editor->pictures()->get(3).value(QStringLiteral("progress")).toDouble(), 1.0);
    // Full progress does not end the upload. The row stays an upload until the reply brings the id
    // and addresses of the stored picture.
    QVERIFY(editor->pictures()->get(3).value(QStringLiteral("uploading")).toBool());
    QCOMPARE(editor->pictures()->get(3).value(QStringLiteral("label")).toString(),
             QStringLiteral("Uploading yard photo.jpg, 100 %"));

    const RecordedRequest r = fx.server.requests("POST", "/api/products/rebar/pictures").constFirst();
    QCOMPARE(ownHeaders(r), (QList<QByteArray> {"authorization", "accept", "content-type"}));
    QCOMPARE(r.header("authorization"), QByteArray("tok-7"));
    QCOMPARE(r.header("content-type"), QByteArray("image/jpeg"));
    QCOMPARE(r.header("content-length"), QByteArray::number(photo.size()));
    // The body is exactly the file, so the picture is sent bare, without a multipart wrapper
    // around it and without being encoded again.
    QVERIFY(r.body == photo); // the file's own bytes
    QVERIFY(r.raw.endsWith(photo));

    QTRY_VERIFY(!editor->pictures()->uploading());
    // The upload row has become an ordinary picture in its place, with the id from the reply.
    QCOMPARE(idsOf(editor->pictures()), (QStringList {"p1", "p2", "p3", "p4"}));
    QCOMPARE(editor->pictures()->get(3).value(QStringLiteral("label")).toString(), QStringLiteral("Picture 4 of 4"));
    QVERIFY(editor->picturesMessage().isEmpty());

    // A refusal of the service reads with the file's name; the row goes.
    fx.server.on("POST", "/api/products/rebar/pictures",
                 ScriptedReply::json(json(R"({"message":"At most 8 pictures per listing."})"), 422));
    editor->addPictures({QUrl::fromLocalFile(path)});
    QTRY_COMPARE(editor->picturesMessage(), QStringLiteral("yard photo.jpg: At most 8 pictures per listing."));
    // Four rows again: the refused upload has lost its row, and the picture sent before it is
    // untouched.
    QCOMPARE(editor->pictures()->rowCount(), 4);
}

void TestListingEditor::cancelledUploadEndsAndTheNextGoes()
{
    AppFixture fx;
    auto editor = openEditor(fx);
    QTemporaryDir dir;
    const QString first = writeFile(dir, "first.jpg", jpeg(QSize(800, 600)));
    const QByteArray secondBytes = jpeg(QSize(400, 300));
    const QString second = writeFile(dir, "second.jpg", secondBytes);
    // The first upload takes the queued reply and never gets an answer, so it can end by a cancel
    // alone. The standing reply is left for the second one.
    fx.server.enqueue("POST", "/api/products/rebar/pictures", ScriptedReply::hang());
    fx.server.on("POST", "/api/products/rebar/pictures",
                 ScriptedReply::json(json(R"({"data":{"id":"p9","url":"http://127.0.0.1/m/p9.jpg"}})")));
    editor->addPictures({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    QCOMPARE(editor->pictures()->rowCount(), 5);
    // One at a time: the second waits for the first.
    QTRY_COMPARE(fx.server.count("POST", "/api/products/rebar/pictures"), 1);
    // A second upload started in parallel would reach the server within this pause and raise the
    // count to 2.
    QTest::qWait(100);
    QCOMPARE(fx.server.count("POST", "/api/products/rebar/pictures"), 1);
    QTRY_COMPARE(fx.server.openConnections() > 0, true);

    // On a row that is still uploading, removePicture() cancels the transfer; on a stored picture
    // it asks the service to delete it. The row goes at once, and the second upload moves up from
    // row 4 to row 3.
    editor->removePicture(3); // the first upload
    QCOMPARE(editor->pictures()->rowCount(), 4);
    // The cancelled request still counts as received, so the second upload is number 2 and its
    // body is found at index 1.
    QTRY_COMPARE(fx.server.count("POST", "/api/products/rebar/pictures"), 2);
    QCOMPARE(fx.server.requests("POST", "/api/products/rebar/pictures").at(1).body, secondBytes);
    QTRY_VERIFY(!editor->pictures()->uploading());
    QCOMPARE(idsOf(editor->pictures()), (QStringList {"p1", "p2", "p3", "p9"}));
    QVERIFY(editor->picturesMessage().isEmpty()); // a cancel is no failure
}

void TestListingEditor::pastedPicture()
{
    AppFixture fx;
    auto editor = openEditor(fx);
    fx.server.on("POST", "/api/products/rebar/pictures",
                 ScriptedReply::json(json(R"({"data":{"id":"p5","url":"http://127.0.0.1/m/p5.jpg"}})")));
    // Nothing to paste: nothing is added.
    QGuiApplication::clipboard()->setText(QStringLiteral("not a picture"));
    // The return value tells whether the clipboard held a picture. The three rows of the listing
    // must be left as they were.
    QVERIFY(!editor->pastePicture());
    QCOMPARE(editor->pictures()->rowCount(), 3);

    QImage screenshot(3000, 200, QImage::Format_ARGB32);
    // An alpha of 128 makes the picture see-through, which is why PNG is expected below and not
    // JPEG.
    screenshot.fill(QColor(10, 20, 30, 128));
    QGuiApplication::clipboard()->setImage(screenshot);
    QVERIFY(editor->pastePicture());
    QCOMPARE(editor->pictures()->get(3).value(QStringLiteral("name")).toString(), QStringLiteral("Pasted picture"));
    QTRY_COMPARE(fx.server.count("POST", "/api/products/rebar/pictures"), 1);
    const RecordedRequest r = fx.server.requests("POST", "/api/products/rebar/pictures").constFirst();
    QCOMPARE(r.header("content-type"), QByteArray("image/png"));
    // The exact height would be 200 * 2560 / 3000 = 170.67; the fraction is dropped, giving 170.
    QCOMPARE(decodedSize(r.body), QSize(2560, 170));
    QTRY_COMPARE(idsOf(editor->pictures()), (QStringList {"p1", "p2", "p3", "p5"}));
}

void TestListingEditor::reorderTellsTheServiceAndRevertsOnFailure()
{
    AppFixture fx;
    auto editor = openEditor(fx);
    fx.server.enqueue("POST", "/api/products/rebar/pictures/order", ScriptedReply::json(json(R"({"data":null})")));
    editor->movePicture(0, 2);
    // The strip is rearranged at once, before the service has answered. Moving row 0 to row 2
    // takes p1 out and puts it last.
    QCOMPARE(idsOf(editor->pictures()), (QStringList {"p2", "p3", "p1"}));
    QTRY_COMPARE(fx.server.count("POST", "/api/products/rebar/pictures/order"), 1);
    // The new order is sent as one field holding the ids of the whole strip; its commas are
    // encoded as %2C.
    QCOMPARE(fx.server.requests("POST", "/api/products/rebar/pictures/order").constFirst().body,
             QByteArray("ids=p2%2Cp3%2Cp1"));

    // Refused: the strip shows the service's order again, and why.
    fx.server.enqueue("POST", "/api/products/rebar/pictures/order",
                      ScriptedReply::json(json(R"({"message":"ids must name every picture."})"), 422));
    editor->movePicture(2, 1);
    QCOMPARE(idsOf(editor->pictures()), (QStringList {"p2", "p1", "p3"}));
    QTRY_COMPARE(editor->picturesMessage(), QStringLiteral("ids must name every picture."));
    // The strip goes back to the last order the service accepted, not to the p1, p2, p3 with which
    // the editor was opened.
    QCOMPARE(idsOf(editor->pictures()), (QStringList {"p2", "p3", "p1"}));
    // Out of range or onto itself: nothing is sent.
    editor->movePicture(0, 0);
    // With three pictures the valid rows are 0 to 2, so a target of 3 is out of range.
    editor->movePicture(2, 3);
    QTest::qWait(50);
    // The two requests are the accepted move and the refused one; the pause before this gives a
    // stray third one time to arrive.
    QCOMPARE(fx.server.count("POST", "/api/products/rebar/pictures/order"), 2);
}

void TestListingEditor::removingAPicture()
{
    AppFixture fx;
    auto editor = openEditor(fx);
    fx.server.on("POST", "/api/products/rebar/pictures/p2/delete", ScriptedReply::json(json(R"({"data":null})")));
    // Row 1 holds p2, and the id from that row becomes part of the request path.
    editor->removePicture(1);
    QTRY_COMPARE(idsOf(editor->pictures()), (QStringList {"p1", "p3"}));
    QCOMPARE(fx.server.requests("POST", "/api/products/rebar/pictures/p2/delete").constFirst().header("authorization"),
             QByteArray("tok-7"));
}

void TestListingEditor::documents()
{
    AppFixture fx;
    auto editor = openEditor(fx);
    QTemporaryDir dir;
    // A file that is no PDF never leaves.
    editor->addDocument(QUrl::fromLocalFile(writeFile(dir, "photo.pdf", jpeg(QSize(20, 20)))));
    // The message is there as soon as the call returns, so the check happens before any upload
    // starts. The content decides: the file is named as a PDF but holds a JPEG.
    QCOMPARE(editor->documentsMessage(), QStringLiteral("photo.pdf: This file is not a PDF document."));
    QCOMPARE(editor->documents()->rowCount(), 1);

    const QByteArray pdf = "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
    // This reply holds the complete list of documents, unlike the one for a picture, which holds
    // just the new entry.
    fx.server.on("POST", "/api/products/rebar/documents", ScriptedReply::json(json(R"({"data":{"documents":[
                     {"id":"d1","name":"mill-cert.pdf","url":"http://127.0.0.1/m/d1.pdf","bytes":1250000},
                     {"id":"d2","name":"spec sheet #2.pdf","url":"http://127.0.0.1/m/d2.pdf","bytes":52}]}})")));
    editor->addDocument(QUrl::fromLocalFile(writeFile(dir, "spec sheet #2.pdf", pdf)));
    QTRY_COMPARE(fx.server.count("POST", "/api/products/rebar/documents"), 1);
    const RecordedRequest r = fx.server.requests("POST", "/api/products/rebar/documents").constFirst();
    // The file name travels in the query because the body is the bare PDF. The number sign has to
    // be sent as %23, since a plain one would begin a fragment and cut the name short.
    QCOMPARE(r.target, QByteArray("/api/products/rebar/documents?name=spec%20sheet%20%232.pdf"));
    QCOMPARE(r.header("content-type"), QByteArray("application/pdf"));
    QCOMPARE(r.body, pdf);
    QTRY_VERIFY(!editor->documents()->uploading());
    QCOMPARE(idsOf(editor->documents()), (QStringList {"d1", "d2"}));
    QCOMPARE(editor->documents()->get(1).value(QStringLiteral("label")).toString(),
             QStringLiteral("Document 2 of 2: spec sheet #2.pdf"));

    fx.server.on("POST", "/api/products/rebar/documents/d1/delete", ScriptedReply::json(json(R"({"data":null})")));
    editor->removeDocument(0);
    QTRY_COMPARE(idsOf(editor->documents()), (QStringList {"d2"}));
}

void TestListingEditor::lifecycle()
{
    AppFixture fx;
    auto editor = openEditor(fx);
    QVERIFY(editor->canClose() && editor->canRenew() && !editor->canReopen());
    // The reply is itself a listing, so the editor takes the closed state from it. It lacks most
    // fields, and the name in the form has to stay.
    fx.server.on("POST", "/api/products/rebar/close",
                 ScriptedReply::json(json(R"({"data":{"slug":"rebar","name":"Rebar B500","state":"closed"}})")));
    editor->closeListing();
    QTRY_COMPARE(editor->stateText(), QStringLiteral("Closed"));
    QVERIFY(editor->canReopen() && !editor->canClose() && !editor->canRenew());
    const RecordedRequest close = fx.server.requests("POST", "/api/products/rebar/close").constFirst();
    // Closing is told by the path alone; no form fields are sent with it.
    QVERIFY(close.body.isEmpty());
    QCOMPARE(close.header("authorization"), QByteArray("tok-7"));
    // The form keeps what was typed meanwhile.
    QCOMPARE(editor->name(), QStringLiteral("Rebar B500"));

    // Renewed: a reply that is not the listing has the listing read again.
    fx.server.on("POST", "/api/products/rebar/renew", ScriptedReply::json(json(R"({"data":{"renewed":true}})")));
    // The new reply replaces the one from openEditor() and must be in place before renew(),
    // because the editor reads the listing again as soon as the renewal is answered.
    fx.server.on("GET", "/api/products/rebar",
                 ScriptedReply::json(json(R"({"data":{"slug":"rebar","name":"Rebar B500","state":"published",
                     "active":true,"expires_at":"2027-07-01 10:00:00"},"unusedTokens":3,"userHasPurchasedAlready":true})")));
    editor->renew();
    // The date can come from the second read alone: the renewal's own reply has no expiry.
    QTRY_COMPARE(editor->expiryText(), QStringLiteral("Expires on 2027-07-01"));

    // A refusal reads under the actions.
    fx.server.enqueue("POST", "/api/products/rebar/delete",
                      ScriptedReply::json(json(R"({"message":"This listing cannot be deleted now."})"), 409));
    editor->deleteListing();
    QTRY_COMPARE(editor->actions()->message(), QStringLiteral("This listing cannot be deleted now."));
    // After a refusal the editor stays open, as its route is still in the history.
    QCOMPARE(fx.router()->history(), (QStringList {"/editProduct"}));

    fx.server.on("POST", "/api/products/rebar/delete", ScriptedReply::json(json(R"({"data":{"deleted":true}})")));
    // The queued 409 was used up by the first attempt, so the next delete gets the standing
    // success reply. The spy is made before that call to catch its signal.
    QSignalSpy deleted(editor.get(), &EditProductScreenState::deleted);
    editor->deleteListing();
    QTRY_COMPARE(deleted.size(), 1);
    QCOMPARE(fx.messenger()->lastText(), QStringLiteral("The listing is deleted."));
    QVERIFY(fx.router()->history().isEmpty()); // the editor closed
}

// The rows follow from a few steps: separators, colons and line breaks become underscores, leading
// dots go, and .pdf is added unless it is there. For the path, .._.._.config first appears and
// then loses its first two dots. A name with nothing left becomes document.pdf, and an extension
// in capitals is replaced, not doubled.
void TestListingEditor::documentFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("saved");
    QTest::newRow("plain") << "mill-cert.pdf"
                           << "mill-cert.pdf";
    QTest::newRow("a path") << "../../.config/autostart/x.desktop"
                            << "_.._.config_autostart_x.desktop.pdf";
    QTest::newRow("hidden") << ".bashrc"
                            << "bashrc.pdf";
    QTest::newRow("separators") << "a\\b/c:d\nPDF"
                                << "a_b_c_d_PDF.pdf";
    QTest::newRow("nothing left") << "..."
                                  << "document.pdf";
    QTest::newRow("upper case") << "SPEC.PDF"
                                << "SPEC.pdf";
}

void TestListingEditor::documentFileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, saved);
    QCOMPARE(ProductScreenState::documentFileName(name), saved);
}

void TestListingEditor::documentOpensInTheViewer()
{
    AppFixture fx;
    fx.signIn(QStringLiteral("tok-7"));
    const QByteArray base = fx.server.baseUrl().toEncoded();
    QByteArray listing = R"({"data":{"id":7,"slug":"rebar","name":"Rebar","active":true,"documents":[)"
                         R"({"id":"d1","name":"../secret/mill cert.pdf","url":"BASEm/d1.pdf","bytes":52},)"
                         R"({"id":"d2","name":"gone.pdf","url":"BASEm/d2.pdf","bytes":9}],"user":{}},)"
                         R"("unusedTokens":3,"userHasPurchasedAlready":false})";
    // The server's address is known just at run time, so it is filled in here. It ends in a slash,
    // which turns BASEm/d1.pdf into an address whose path is /m/d1.pdf.
    listing.replace("BASE", base);
    const QByteArray pdf = "%PDF-1.4\n" + QByteArray(200000, 'x') + "\n%%EOF\n";
    fx.server.on("GET", "/api/products/rebar", ScriptedReply::json(listing));
    // Just the first document gets a scripted reply; the address of the second has none, which is
    // what makes its download fail further down.
    fx.server.on("GET", "/m/d1.pdf", ScriptedReply::text(pdf, "application/pdf"));
    auto screen = fx.mount<ProductScreenState>(QStringLiteral("/product"),
                                               QVariant::fromValue(ProductArguments {QStringLiteral("rebar")}));
    QTRY_COMPARE(screen->body(), ProductScreenState::Body::Details);
    const QVariantList documents = screen->details().value(QStringLiteral("documents")).toList();
    QCOMPARE(documents.size(), 2);
    // The text comes from the listing's own number, 52, and not from the file, which is over
    // 200000 bytes long.
    QCOMPARE(documents.at(0).toMap().value(QStringLiteral("size")).toString(), QStringLiteral("52 bytes"));

    QSignalSpy progress(screen.get(), &ProductScreenState::documentDownloadChanged);
    screen->openDocument(0);
    // The row number is set before openDocument() returns, and -1 stands for no download, so row 0
    // is a real value here.
    QCOMPARE(screen->downloadingDocument(), 0);
    QTRY_COMPARE(fx.launcher->launched.size(), 1);
    QCOMPARE(screen->downloadingDocument(), -1);
    // Just a lower bound can be checked, as the number of progress steps depends on how the bytes
    // arrive.
    QVERIFY(progress.size() >= 2);
    const RecordedRequest r = fx.server.requests("GET", "/m/d1.pdf").constFirst();
    QCOMPARE(r.header("authorization"), QByteArray("tok-7")); // the service's own origin
    // Saved whole in the cache under a name of its own, then handed to the desktop's viewer.
    const QUrl opened = fx.launcher->launched.constFirst().first;
    QVERIFY(opened.isLocalFile());
    const QString path = opened.toLocalFile();
    const QString cache =
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/documents/");
    QVERIFY2(path.startsWith(cache), qPrintable(path));
    // The name in the listing is ../secret/mill cert.pdf. Its slashes become underscores and its
    // leading dots go, so it is one plain file name and not a path.
    QVERIFY2(path.endsWith(QStringLiteral("/_secret_mill cert.pdf")), qPrintable(path));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), pdf);
    QVERIFY(screen->documentMessage().isEmpty());

    // One the service no longer has: said under the list, nothing opened.
    screen->openDocument(1);
    QTRY_VERIFY(!screen->documentMessage().isEmpty());
    QCOMPARE(screen->documentMessage(), QStringLiteral("The document cannot be downloaded."));
    // The count is still the one from the first document.
    QCOMPARE(fx.launcher->launched.size(), 1);
}

void TestListingEditor::profilePictureFromTheFileDialog()
{
    AppFixture fx;
    fx.signIn(QStringLiteral("tok-7"));
    fx.server.on("POST", "/api/auth/user",
                 ScriptedReply::json(json(R"({"data":{"name":"Jo","username":"jo","email":"jo@example.com"}})")));
    fx.server.on("POST", "/api/auth/update", ScriptedReply::json(json(R"({"data":{}})")));
    auto profile = fx.mount<ProfileScreenState>(QStringLiteral("/profile"));
    QTRY_COMPARE(profile->name(), QStringLiteral("Jo"));
    QTemporaryDir dir;
    // A large photo taken on its side, as the cover; a small one as the photo.
    const QString big = writeFile(dir, "cover.jpg", jpeg(QSize(3000, 1500), QImageIOHandler::TransformationRotate90));
    const QByteArray smallBytes = jpeg(QSize(300, 300));
    const QString small = writeFile(dir, "me.jpg", smallBytes);
    // The flag chooses the target: true is the cover, false the photo.
    profile->choosePicture(true, QUrl::fromLocalFile(big));
    profile->choosePicture(false, QUrl::fromLocalFile(small));
    // The pictures are prepared after the calls return, so both results are awaited; an update
    // sent earlier could lack one of them.
    QTRY_VERIFY(!profile->coverFile().isEmpty() && !profile->photoFile().isEmpty());
    // A file that is no picture says so and changes nothing.
    profile->choosePicture(false, QUrl::fromLocalFile(writeFile(dir, "notes.jpg", "just text")));
    QTRY_VERIFY(!profile->pictureMessage().isEmpty());
    // The refused file leaves the earlier choice in place. The small picture needs no redrawing,
    // so its path is still the one that was chosen.
    QCOMPARE(profile->photoFile(), small);

    profile->update();
    QTRY_COMPARE(fx.server.count("POST", "/api/auth/update"), 1);
    const QByteArray body = fx.server.requests("POST", "/api/auth/update").constFirst().body;
    QMap<QByteArray, QByteArray> members;
    for (const QByteArray &pair : body.split('&')) {
        // The pair is cut at its first equals sign, so later ones stay in the value. Percent
        // decoding leaves a plus sign alone, which suits base64, where plus is a digit and a space
        // does not occur.
        const int eq = pair.indexOf('=');
        members.insert(pair.left(eq), QByteArray::fromPercentEncoding(pair.mid(eq + 1)));
    }
    const QByteArray prefix = "data:image/png;base64,";
    QVERIFY(members.value("photo").startsWith(prefix) && members.value("cover").startsWith(prefix));
    QCOMPARE(QByteArray::fromBase64(members.value("photo").mid(prefix.size())), smallBytes);
    // Upright the cover is 1500 x 3000. The factor 2560 / 3000 turns the width into 1500 * 2560 /
    // 3000 = 1280, with no fraction to drop.
    QCOMPARE(decodedSize(QByteArray::fromBase64(members.value("cover").mid(prefix.size()))), QSize(1280, 2560));
}

// The clipboard used by pastedPicture() belongs to the GUI application object, which this macro
// creates before the tests run.
QTEST_MAIN(TestListingEditor)
#include "tst_listing_editor.moc"
