/*
 * Runs the editor of one listing: it loads the listing, fills and saves the form, closes, reopens,
 * renews or deletes the listing, and manages its pictures and documents. startRequest takes the
 * slug from the route, load fetches the listing, and apply puts it into m_listing and both media
 * models. Later replies go through apply or straight into a media model, so what the service
 * answers is what is shown. Requests are coroutines that hold the screen by a QPointer and test it
 * after waiting. Pictures are sent one at a time through m_waiting and m_sending, while documents
 * start at once.
 */
#include "EditProductScreenState.h"

#include "api/pictureupload.h"
#include "api/session.h"
#include "navigation/routearguments.h"
#include "navigation/router.h"
#include "shell/messenger.h"
#include "wire/apierror.h"

#include <QClipboard>
#include <QDir>
#include <QStandardPaths>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMimeData>

namespace tolvana {

namespace {
Q_LOGGING_CATEGORY(lcEditor, "tolvana.editor", QtInfoMsg)

constexpr int kMessageMs = 3000;

// Without a "state" the active flag stands in, so only "published" and "waiting" can be told
// apart; a listing closed or rejected shows as such only when the service names its state.
QString stateOf(const Listing &l)
{
    if (l.state)
        return *l.state;
    return l.active ? QStringLiteral("published") : QStringLiteral("waiting");
}

// The pictures or documents a reply lists, when it lists them.
std::optional<QJsonArray> listIn(const QJsonValue &data, const char *member)
{
    // An empty array still counts as a list. That keeps "no pictures are left" apart from a reply
    // that says nothing about them.
    const QJsonValue list = data.toObject().value(QLatin1String(member));
    if (!list.isArray())
        return std::nullopt;
    return list.toArray();
}

template <typename T> QList<T> recordsOf(const QJsonArray &array)
{
    QList<T> out;
    for (const QJsonValue &v : array) {
        if (v.isObject())
            out.append(T::fromJson(v));
    }
    return out;
}
} // namespace

EditProductScreenState::EditProductScreenState(QObject *parent)
    : NewProductScreenState(parent), m_form(new FormState(this)), m_actions(new FormState(this)),
      m_pictures(new ListingMediaModel(QStringLiteral("Picture"), this)),
      m_documents(new ListingMediaModel(QStringLiteral("Document"), this))
{
    m_form->setFields({QStringLiteral("name"), QStringLiteral("currency"), QStringLiteral("market"),
                       QStringLiteral("price"), QStringLiteral("unit"), QStringLiteral("body"),
                       QStringLiteral("selling"), QStringLiteral("origin"), QStringLiteral("category")});
    // The slug and the form's fields are read when the lambda is called, not when it is set, so a
    // save sends what the form holds at that time.
    m_form->setSend([this]() -> QCoro::Task<QJsonValue> {
        return api::updateListing(askingSession(), m_slug, formFields(), caller());
    });
    connect(m_form, &FormState::submitted, this, [this](const QJsonValue &data) {
        // Read before applyReply, which can replace m_listing and with it the former state.
        const bool wasPublished = m_listing && stateOf(*m_listing) == QLatin1String("published");
        // The reply is read here on its own because applyReply may start a new load instead of
        // applying it, and m_listing would then still hold the old state.
        const std::optional<Listing> now = data.isObject() ? Listing::fromJson(data) : std::nullopt;
        applyReply(data);
        const bool waits = now && stateOf(*now) == QLatin1String("waiting");
        Messenger::instance()->show(wasPublished && waits ? kBackToWaitingText : kSavedText, kMessageMs,
                                    Messenger::kGreen);
        if (Session *s = session())
            s->noteOwnListingsChanged();
    });
}

EditProductScreenState::~EditProductScreenState() = default;

QString EditProductScreenState::listingState() const { return m_listing ? stateOf(*m_listing) : QString(); }

QString EditProductScreenState::stateText() const
{
    const QString s = listingState();
    if (s.isEmpty())
        return {};
    if (s == QLatin1String("published"))
        return QStringLiteral("Published");
    if (s == QLatin1String("rejected") || s == QLatin1String("taken_down"))
        return QStringLiteral("Rejected");
    if (s == QLatin1String("closed"))
        return QStringLiteral("Closed");
    if (s == QLatin1String("expired"))
        return QStringLiteral("Expired");
    // Takes in "waiting" and any state not named above. Such an unknown state offers no action,
    // since canClose, canReopen and canRenew compare with exact names.
    return QStringLiteral("Waiting approval");
}

// This and the next two tests are false until a listing has loaded, as listingState is then empty.
// A published listing can be closed or renewed, a waiting one only closed, a closed one only
// reopened, an expired one only renewed.
bool EditProductScreenState::canClose() const
{
    const QString s = listingState();
    return s == QLatin1String("published") || s == QLatin1String("waiting");
}

bool EditProductScreenState::canReopen() const { return listingState() == QLatin1String("closed"); }

bool EditProductScreenState::canRenew() const
{
    const QString s = listingState();
    return s == QLatin1String("published") || s == QLatin1String("expired");
}

QString EditProductScreenState::expiryText() const
{
    if (!m_listing || !m_listing->expiresAt || m_listing->expiresAt->isEmpty())
        return {};
    // The length is tested below before at() looks at places 4 and 7, which must lie inside the
    // text. "2027-01-04 10:00:00" is cut to "2027-01-04"; a text of another shape is shown whole.
    const QString &at = *m_listing->expiresAt;
    // The day is what a seller plans by; the hour of the service's clock says little.
    const QString day =
        at.size() >= 10 && at.at(4) == QLatin1Char('-') && at.at(7) == QLatin1Char('-') ? at.left(10) : at;
    return (listingState() == QLatin1String("expired") ? QStringLiteral("Expired on ") : QStringLiteral("Expires on "))
        + day;
}

namespace {
QUrl folder(QStandardPaths::StandardLocation location)
{
    const QString path = QStandardPaths::writableLocation(location);
    // A folder the platform names but that does not exist is replaced by the home folder.
    return QUrl::fromLocalFile(QDir(path).exists() ? path : QDir::homePath());
}
} // namespace

QUrl EditProductScreenState::picturesFolder() { return folder(QStandardPaths::PicturesLocation); }

QUrl EditProductScreenState::documentsFolder() { return folder(QStandardPaths::DocumentsLocation); }

void EditProductScreenState::startRequest()
{
    const QString slug = routeArguments().value<ProductArguments>().slug;
    // The signal is sent only when the slug changes, but the listing is read again at each call;
    // m_formFilled keeps that from overwriting what was typed.
    if (slug != m_slug) {
        m_slug = slug;
        emit listingChanged();
    }
    load();
}

void EditProductScreenState::categoriesArrived()
{
    // The listing's own category stays chosen; only a form not yet filled takes the first one.
    if (m_category.isEmpty())
        NewProductScreenState::categoriesArrived();
}

QCoro::Task<> EditProductScreenState::load()
{
    // Taken before the first co_await: the screen may be destroyed during the wait, and this would
    // then dangle, so everything after it goes through self.
    QPointer<EditProductScreenState> self(this);
    try {
        const api::ListingPage page = co_await api::listing(askingSession(), m_slug, token(), caller());
        if (!self)
            co_return;
        // m_formFilled is looked at when the reply arrives, not when the request starts, so of two
        // loads under way only the first to arrive fills the form.
        self->apply(page.listing, !self->m_formFilled);
        self->setLoaded();
    } catch (const std::exception &e) {
        // The spinner stays (a refused token has led to the login screen).
        qCInfo(lcEditor) << "the listing did not load:" << e.what();
    }
}

void EditProductScreenState::apply(const Listing &listing, bool fillForm)
{
    m_listing = listing;
    if (fillForm) {
        m_formFilled = true;
        m_name = listing.name;
        m_currency = listing.currency;
        m_market = listing.market;
        m_price = listing.price;
        m_unit = listing.unit;
        m_body = listing.body;
        m_selling = listing.isBuyRequest() ? QStringLiteral("Buy") : QStringLiteral("Sell");
        m_origin = listing.origin;
        // Works in either order of arrival: a category preselected by categoriesArrived is
        // replaced here, and one set here makes categoriesArrived do nothing. A listing without a
        // category leaves the choice as it is.
        if (!listing.categoryId.isEmpty())
            m_category = listing.categoryId;
        emit formChanged();
    }
    // Outside the condition on purpose: the media and the state follow each reply, even when the
    // form's text is kept.
    m_pictures->setStored(listing.pictures);
    m_documents->setStored(listing.documents);
    emit listingChanged();
}

void EditProductScreenState::applyReply(const QJsonValue &data)
{
    // A reply that is the listing (it has a name) is the listing as it now is; anything else
    // says nothing about it, and the listing is read again.
    const std::optional<Listing> listing = Listing::fromJson(data);
    // The name is tested because Listing::fromJson accepts any object, even {}, and applying that
    // would blank the state and the media. Passing false keeps what is typed in the form.
    if (listing && data.toObject().value(QLatin1String("name")).isString())
        apply(*listing, false);
    else
        load();
}

// Goes from the most exact reason to the most general: the first field error with text, the
// service's own message, the status 413, then the kind of failure. An exception that is not an
// ApiError gives the general text.
QString EditProductScreenState::failureText(const std::exception &e)
{
    const auto *error = dynamic_cast<const ApiError *>(&e);
    if (!error)
        return FormState::kFailedText;
    for (const QStringList &said : error->fieldErrors()) {
        // value(0) gives an empty text for an empty list, where at(0) would require an element.
        if (!said.value(0).isEmpty())
            return said.value(0);
    }
    if (!error->serverMessage().isEmpty())
        return error->serverMessage();
    if (error->statusCode() == 413)
        return QStringLiteral("The file is too large.");
    if (error->kind() == ApiError::Kind::Network)
        return FormState::kNoConnectionText;
    if (error->kind() == ApiError::Kind::Refused && !error->message().isEmpty())
        return error->message();
    return FormState::kFailedText;
}

void EditProductScreenState::setMediaMessage(bool picture, const QString &text)
{
    // A reference to the member itself, so the assignment below changes the message of the chosen
    // side and leaves the other alone.
    QString &message = picture ? m_picturesMessage : m_documentsMessage;
    if (message == text)
        return;
    message = text;
    emit mediaMessageChanged();
}

void EditProductScreenState::save()
{
    // Without a token (signed out, or the sign-in step has not run yet) nothing is sent.
    if (!token() || m_slug.isEmpty())
        return;
    m_form->submit();
}

void EditProductScreenState::act(const QString &action)
{
    // Refused while an action is under way, because setSend would put the new action in the place
    // of the running one.
    if (!token() || m_slug.isEmpty() || m_actions->busy())
        return;
    // The lambda is no coroutine itself: it hands action on to runAction, which takes it by value
    // and so keeps its own copy while it waits, whatever becomes of the lambda.
    m_actions->setSend([this, action] { return runAction(action); });
    m_actions->submit();
}

QCoro::Task<QJsonValue> EditProductScreenState::runAction(QString action)
{
    QPointer<EditProductScreenState> self(this);
    // A failure is not caught here: it leaves through the task to whoever awaits it, and none of
    // the steps below run.
    const QJsonValue data = co_await api::listingAction(askingSession(), m_slug, action, caller());
    if (!self)
        co_return data;
    if (Session *s = self->session())
        s->noteOwnListingsChanged();
    Messenger *messenger = Messenger::instance();
    // Returns before applyReply, which could read the listing again although it no longer exists.
    if (action == QLatin1String("delete")) {
        messenger->show(QStringLiteral("The listing is deleted."), kMessageMs, Messenger::kGreen);
        // The pop that follows depends on this route still being on top, since another screen may
        // have been opened over it during the request.
        emit self->deleted();
        // The editor of a listing that is gone closes.
        if (Router::instance()->isTop(self->routeId()))
            Router::instance()->pop();
        co_return data;
    }
    self->applyReply(data);
    // Any action other than "close" and "reopen" ends in the renewed text, so a new action needs a
    // branch of its own.
    if (action == QLatin1String("close"))
        messenger->show(QStringLiteral("The listing is closed."), kMessageMs, Messenger::kGreen);
    else if (action == QLatin1String("reopen"))
        messenger->show(QStringLiteral("The listing is open again."), kMessageMs, Messenger::kGreen);
    else
        messenger->show(QStringLiteral("The listing is renewed."), kMessageMs, Messenger::kGreen);
    co_return data;
}

QObject *EditProductScreenState::newJob()
{
    // An upload asks as this screen (a refused token opens the login screen over it) and ends
    // when its row is cancelled.
    auto *job = new QObject(this);
    // The job is a child of the screen and goes with it at the latest. It is also the key by which
    // a model finds the upload's row, and the QPointers to it turn null once it is deleted, which
    // tells a running upload that it was cancelled.
    job->setProperty("routeId", routeId());
    return job;
}

void EditProductScreenState::addPictures(const QList<QUrl> &files)
{
    setMediaMessage(true, QString());
    for (const QUrl &url : files) {
        if (!url.isLocalFile()) {
            setMediaMessage(true, QStringLiteral("Only files on this computer can be added."));
            // One file that is refused does not hold up the others, and its message stays while
            // they are sent.
            continue;
        }
        const QString path = url.toLocalFile();
        QObject *job = newJob();
        m_pictures->appendUpload(QFileInfo(path).fileName(), url, job);
        m_waiting.append({job, path});
    }
    // Does nothing if a picture is already being sent; the new entries then wait until that upload
    // ends and pumps again.
    pumpPictures();
}

void EditProductScreenState::addPictureImage(const QImage &image)
{
    if (image.isNull())
        return;
    setMediaMessage(true, QString());
    QObject *job = newJob();
    m_pictures->appendUpload(QStringLiteral("Pasted picture"), QUrl(), job);
    // Made ready at its turn, off the GUI thread, like a file.
    m_pastedImages.insert(job, image);
    // The empty path tells uploadPicture to take the image from m_pastedImages, so the image has
    // to be stored there before the queue is pumped.
    m_waiting.append({job, QString()});
    pumpPictures();
}

bool EditProductScreenState::pastePicture()
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    if (!mime)
        return false;
    // An image goes before file URLs: a clipboard that holds both adds the image only.
    if (mime->hasImage()) {
        addPictureImage(qvariant_cast<QImage>(mime->imageData()));
        return true;
    }
    QList<QUrl> files;
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile())
            files.append(url);
    }
    if (files.isEmpty())
        return false;
    addPictures(files);
    return true;
}

void EditProductScreenState::pumpPictures()
{
    if (m_sending)
        return;
    while (!m_waiting.isEmpty()) {
        Waiting next = m_waiting.takeFirst();
        if (!next.job)
            continue; // cancelled while it waited
        // Set before the call, because the coroutine starts running inside it and must find the
        // gate closed. The loop ends after one upload; uploadPicture pumps again when it is done.
        m_sending = true;
        uploadPicture(next.job, next.path);
        return;
    }
}

QCoro::Task<> EditProductScreenState::uploadPicture(QPointer<QObject> job, QString path)
{
    QPointer<EditProductScreenState> self(this);
    // Read now, while the row surely has its job: after a wait the row may be gone, and the
    // failure messages below still need the name.
    const QString name =
        job ? m_pictures->get(m_pictures->rowOfJob(job)).value(QStringLiteral("name")).toString() : QString();
    PreparedPicture ready;
    if (path.isEmpty()) {
        // Taken out of the map, so the screen no longer holds the image while it is prepared and
        // sent.
        QImage pasted = m_pastedImages.take(job.data());
        ready = co_await PreparedPicture::fromImage(std::move(pasted));
    } else {
        ready = co_await PreparedPicture::fromFile(path);
    }
    if (!self)
        co_return;
    // Each exit below that can leave the screen alive must call this. Missing one would keep
    // m_sending true, and no waiting picture would be sent any more. It tests self because the
    // catch branch calls it without having done so.
    const auto finish = [self] {
        if (!self)
            return;
        self->m_sending = false;
        self->pumpPictures();
    };
    // Cancelled during the preparation: removePicture has already taken the row away, so only the
    // queue has to move on.
    if (!job) {
        finish();
        co_return;
    }
    if (!ready.ok()) {
        // The row is removed before the job is deleted, since the job is what finds it.
        self->m_pictures->removeAt(self->m_pictures->rowOfJob(job));
        self->setMediaMessage(true, name + QStringLiteral(": ") + ready.error);
        delete job.data();
        finish();
        co_return;
    }
    // Called during the transfer, when the row or the screen may have gone, hence the tests. A
    // total of 0 or less is skipped as no share can be worked out; 512 of 2048 gives 0.25.
    api::Upload upload {ready.body, ready.contentType, [self, job](qint64 sent, qint64 total) {
                            if (self && job && total > 0)
                                self->m_pictures->setProgress(self->m_pictures->rowOfJob(job), double(sent) / total);
                        }};
    QJsonValue data;
    try {
        // The job stands where other requests pass caller(), so deleting it ends this transfer
        // alone.
        data = co_await api::addPicture(self->askingSession(), self->m_slug, std::move(upload), job.data());
    } catch (const std::exception &e) {
        // A job that is gone means the user cancelled, and then no message is shown.
        if (self && job) {
            self->m_pictures->removeAt(self->m_pictures->rowOfJob(job));
            self->setMediaMessage(true, name + QStringLiteral(": ") + failureText(e));
            delete job.data();
        }
        finish();
        co_return;
    }
    if (!self)
        co_return;
    const int row = self->m_pictures->rowOfJob(job);
    // The reply has three shapes. With a "pictures" list the upload's own row goes, as the list
    // now names the stored pictures; another object is taken as the new picture and settles in
    // that row; anything else describes no picture, so the listing is read again.
    if (const std::optional<QJsonArray> list = listIn(data, "pictures")) {
        self->m_pictures->removeAt(row);
        self->m_pictures->setStored(recordsOf<ListingPicture>(*list));
    } else if (data.isObject()) {
        self->m_pictures->settle(row, ListingMediaModel::rowOf(ListingPicture::fromJson(data)));
    } else {
        self->m_pictures->removeAt(row);
        self->load();
    }
    delete job.data();
    if (Session *s = self->session())
        s->noteOwnListingsChanged();
    finish();
}

void EditProductScreenState::removePicture(int row)
{
    const ListingMediaModel::Row *r = m_pictures->at(row);
    if (!r)
        return;
    if (r->uploading) {
        // Cancelled: the transfer is aborted as its job goes, and the picture never arrives.
        QObject *job = r->job;
        // The job was copied out first, because r points into the model and must not be used once
        // the row is removed.
        m_pictures->removeAt(row);
        // Drops a pasted image whose turn had not come. Its entry stays in m_waiting, where
        // pumpPictures skips it because the job is gone.
        m_pastedImages.remove(job);
        delete job;
        return;
    }
    removeStored(m_pictures, r->id, true);
}

// The id is taken by value: it comes from a row that may vanish while the request is under way.
QCoro::Task<> EditProductScreenState::removeStored(ListingMediaModel *model, QString id, bool picture)
{
    QPointer<EditProductScreenState> self(this);
    setMediaMessage(picture, QString());
    QJsonValue data;
    try {
        if (picture)
            data = co_await api::removePicture(askingSession(), m_slug, id, caller());
        else
            data = co_await api::removeDocument(askingSession(), m_slug, id, caller());
    } catch (const std::exception &e) {
        // The row was left in place until the service agreed, so a failure needs only the message.
        if (self)
            self->setMediaMessage(picture, failureText(e));
        co_return;
    }
    if (!self)
        co_return;
    const std::optional<QJsonArray> list = listIn(data, picture ? "pictures" : "documents");
    if (list && picture)
        model->setStored(recordsOf<ListingPicture>(*list));
    else if (list)
        model->setStored(recordsOf<ListingDocument>(*list));
    else {
        // Found again by its id instead of the row number first asked for, since rows may have
        // moved during the request.
        const int row = int(model->storedIds().indexOf(id));
        model->removeAt(row);
    }
    if (Session *s = self->session())
        s->noteOwnListingsChanged();
}

void EditProductScreenState::movePicture(int from, int to)
{
    if (!m_pictures->move(from, to))
        return;
    // The strip already shows the new order; from and to go along only so that a failure can undo
    // the move.
    sendOrder(m_pictures->storedIds(), from, to);
}

QCoro::Task<> EditProductScreenState::sendOrder(QStringList ids, int from, int to)
{
    QPointer<EditProductScreenState> self(this);
    setMediaMessage(true, QString());
    QJsonValue data;
    try {
        data = co_await api::orderPictures(askingSession(), m_slug, ids, caller());
    } catch (const std::exception &e) {
        // A move from 0 to 2 is undone by one from 2 to 0, but only while the strip still has the
        // order that was sent. After a further move or removal those positions would name other
        // pictures.
        if (!self)
            co_return;
        // The service kept its order: the strip shows it again.
        if (self->m_pictures->storedIds() == ids)
            self->m_pictures->move(to, from);
        self->setMediaMessage(true, failureText(e));
        co_return;
    }
    if (!self)
        co_return;
    // A reply without the list leaves the order as the user set it.
    if (const std::optional<QJsonArray> list = listIn(data, "pictures"))
        self->m_pictures->setStored(recordsOf<ListingPicture>(*list));
    if (Session *s = self->session())
        s->noteOwnListingsChanged();
}

void EditProductScreenState::addDocument(const QUrl &file)
{
    setMediaMessage(false, QString());
    if (!file.isLocalFile()) {
        setMediaMessage(false, QStringLiteral("Only files on this computer can be added."));
        return;
    }
    const QString path = file.toLocalFile();
    QObject *job = newJob();
    m_documents->appendUpload(QFileInfo(path).fileName(), QUrl(), job);
    // Not queued like a picture: several documents can be under way at once, so no exit of
    // uploadDocument has a gate to release.
    uploadDocument(job, path);
}

QCoro::Task<> EditProductScreenState::uploadDocument(QPointer<QObject> job, QString path)
{
    QPointer<EditProductScreenState> self(this);
    const QString name = QFileInfo(path).fileName();
    // Shared with the upload made below, so the open file lives as long as either of them holds
    // it.
    auto file = std::make_shared<QFile>(path);
    QString refused;
    // A PDF is known by its first five bytes, not by its file name. peek leaves the read position
    // at the start, so the upload still begins with the first byte.
    if (!file->open(QIODevice::ReadOnly))
        refused = QStringLiteral("The file cannot be read: ") + file->errorString();
    else if (!file->peek(5).startsWith("%PDF-"))
        refused = QStringLiteral("This file is not a PDF document.");
    // Nothing has been awaited yet, so the screen is still there and its members are used without
    // self.
    if (!refused.isEmpty()) {
        m_documents->removeAt(m_documents->rowOfJob(job));
        setMediaMessage(false, name + QStringLiteral(": ") + refused);
        delete job.data();
        co_return;
    }
    api::Upload upload {file, "application/pdf", [self, job](qint64 sent, qint64 total) {
                            if (self && job && total > 0)
                                self->m_documents->setProgress(self->m_documents->rowOfJob(job), double(sent) / total);
                        }};
    QJsonValue data;
    try {
        data = co_await api::addDocument(askingSession(), m_slug, name, std::move(upload), job.data());
    } catch (const std::exception &e) {
        if (self && job) {
            self->m_documents->removeAt(self->m_documents->rowOfJob(job));
            self->setMediaMessage(false, name + QStringLiteral(": ") + failureText(e));
            delete job.data();
        }
        co_return;
    }
    if (!self)
        co_return;
    const int row = self->m_documents->rowOfJob(job);
    // The same three shapes of reply as for a picture, read from "documents".
    if (const std::optional<QJsonArray> list = listIn(data, "documents")) {
        self->m_documents->removeAt(row);
        self->m_documents->setStored(recordsOf<ListingDocument>(*list));
    } else if (data.isObject()) {
        self->m_documents->settle(row, ListingMediaModel::rowOf(ListingDocument::fromJson(data)));
    } else {
        self->m_documents->removeAt(row);
        self->load();
    }
    delete job.data();
}

void EditProductScreenState::removeDocument(int row)
{
    const ListingMediaModel::Row *r = m_documents->at(row);
    if (!r)
        return;
    if (r->uploading) {
        QObject *job = r->job;
        // As in removePicture, the job is copied before the row goes, and deleting it ends the
        // transfer.
        m_documents->removeAt(row);
        delete job;
        return;
    }
    removeStored(m_documents, r->id, false);
}

} // namespace tolvana
