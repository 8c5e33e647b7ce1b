// The check of a listing's documents with libqpdf, in a file of its own: clang 14 refuses qpdf
// 11's headers as C++20, so this one file is built as C++17 (server/CMakeLists.txt).
#include "media.h"

// Shared pointers throughout, as qpdf 11 has them.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <optional>

#include "deadline.h"

namespace tolvana {

DocumentFault checkPdf(std::string_view bytes)
{
    std::optional<DecodingSlot> slot;
    try {
        slot.emplace();
    } catch (const DeadlinePassed &) {
        return DocumentFault::Stopped;
    }
    if (bytes.size() < 8 || bytes.substr(0, 5) != "%PDF-")
        return DocumentFault::NotAPdf;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        // A damaged file is refused rather than rebuilt: what is served must open as it is.
        pdf.setAttemptRecovery(false);
        const std::string copy(bytes);
        pdf.processMemoryFile("upload", copy.data(), copy.size());
        if (pdf.isEncrypted())
            return DocumentFault::Encrypted;
        if (QPDFPageDocumentHelper(pdf).getAllPages().empty())
            return DocumentFault::NotAPdf;
        return DocumentFault::None;
    } catch (const QPDFExc &e) {
        // A password that is not the empty one: encrypted, whatever else.
        return e.getErrorCode() == qpdf_e_password ? DocumentFault::Encrypted : DocumentFault::NotAPdf;
    } catch (const std::exception &) {
        return DocumentFault::NotAPdf;
    }
}

} // namespace tolvana
