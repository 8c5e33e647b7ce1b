/*
 * Delivers a rendered message either to an SMTP server through libcurl or into a directory as a
 * file. Both transports call render() first, so a message it refuses throws std::invalid_argument
 * before a connection or a file is made; later failures become SendError. Each send() sets up and
 * releases its own curl handle or file descriptor, so nothing carries over between messages but
 * the settings. The two factory functions at the end are the way in, and the SMTP one checks the
 * URL before building anything.
 */
#include "mail/transport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "util.h"

namespace tolvana::mail {
namespace {

void curlOnce()
{
    // Global libcurl setup must come before the first handle; call_once makes constructors racing
    // on other threads wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Borrows the message text, so the string must outlive the transfer; `at` counts the bytes already
// handed over.
struct Upload {
    const std::string &bytes;
    std::size_t at = 0;
};

// libcurl calls this until it returns 0, the end of the upload. With 100 bytes left and room for
// 64 it gives 64, then 36, then 0.
std::size_t readUpload(char *buffer, std::size_t size, std::size_t count, void *data)
{
    auto *u = static_cast<Upload *>(data);
    const std::size_t n = std::min(size * count, u->bytes.size() - u->at);
    std::memcpy(buffer, u->bytes.data() + u->at, n);
    u->at += n;
    return n;
}

class SmtpTransport final : public Transport {
public:
    explicit SmtpTransport(SmtpSettings s) : s_(std::move(s)) { curlOnce(); }
    ~SmtpTransport() override { sodiumWipe(s_.password); }

    void send(const Message &message) override
    {
        const std::string bytes = render(message);
        CURL *curl = curl_easy_init();
        if (!curl)
            throw SendError("curl_easy_init failed");
        curl_slist *rcpt = curl_slist_append(nullptr, ("<" + message.to.address + ">").c_str());
        // libcurl keeps plain pointers to this and to the error buffer, so both must live until
        // the transfer is over.
        Upload upload {bytes};
        char error[CURL_ERROR_SIZE] = "";
        const std::string from = "<" + message.from.address + ">";
        curl_easy_setopt(curl, CURLOPT_URL, s_.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUpload);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
        // Keeps libcurl from using signals for timeouts, which would disturb other threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Bounds the whole transfer, connecting included, so the connect limit below adds no
        // further time.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(s_.timeout.count()));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(s_.timeout.count()));
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        // smtp:// must switch to TLS with STARTTLS before anything is sent, or nothing is;
        // smtps:// speaks TLS from the first byte. Certificates are always checked.
        curl_easy_setopt(curl, CURLOPT_USE_SSL, s_.insecure ? CURLUSESSL_NONE : CURLUSESSL_ALL);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!s_.caFile.empty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, s_.caFile.c_str());
        if (!s_.user.empty()) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, s_.user.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, s_.password.c_str());
        }
        const CURLcode rc = curl_easy_perform(curl);
        long response = 0;
        // Stays 0 when no server reply arrived, and the error text then leaves out the SMTP part.
        // It must be read before the handle is cleaned up.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
        curl_slist_free_all(rcpt);
        curl_easy_cleanup(curl);
        if (rc != CURLE_OK)
            throw SendError(std::string(curl_easy_strerror(rc)) + (*error ? std::string(": ") + error : "")
                            + (response ? " (SMTP " + std::to_string(response) + ")" : ""));
    }

    std::string describe() const override { return s_.url; }

private:
    static void sodiumWipe(std::string &s)
    {
        // Writes through volatile are kept even though the string is about to be destroyed.
        volatile char *p = s.data();
        for (std::size_t i = 0; i < s.size(); ++i)
            p[i] = 0;
    }
    SmtpSettings s_;
};

class DirectoryTransport final : public Transport {
public:
    explicit DirectoryTransport(std::string dir) : dir_(std::move(dir)) { std::filesystem::create_directories(dir_); }

    void send(const Message &message) override
    {
        const std::string bytes = render(message);
        // Named by the Message-ID's hash: a message sent again replaces its own file.
        const std::string base =
            dir_ + "/" + std::to_string(message.createdAt) + "-" + sha256Hex(message.messageId).substr(0, 16);
        const std::string temp = base + ".tmp";
        // Readable by the owner alone; O_TRUNC discards what an interrupted attempt left under the
        // same name.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            throw SendError("cannot create " + temp + ": " + std::strerror(errno));
        std::size_t at = 0;
        while (at < bytes.size()) {
            // A write may take only part of the data, so the loop goes on from `at`.
            ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // Saved first, since close and unlink may overwrite errno.
                const int e = errno;
                ::close(fd);
                ::unlink(temp.c_str());
                throw SendError("cannot write " + temp + ": " + std::strerror(e));
            }
            at += static_cast<std::size_t>(n);
        }
        // Flushed before the rename, so that the final name does not appear ahead of its contents
        // after a crash.
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            ::unlink(temp.c_str());
            throw SendError("cannot write " + temp);
        }
        if (std::rename(temp.c_str(), (base + ".eml").c_str()) != 0) {
            ::unlink(temp.c_str());
            throw SendError("cannot rename " + temp);
        }
    }

    std::string describe() const override { return dir_; }

private:
    std::string dir_;
};

} // namespace

std::unique_ptr<Transport> smtpTransport(SmtpSettings settings)
{
    // rfind with position 0 tests the prefix only, and in lower case.
    if (settings.url.rfind("smtp://", 0) != 0 && settings.url.rfind("smtps://", 0) != 0)
        throw std::invalid_argument("--smtp-url wants smtp://HOST:PORT or smtps://HOST:PORT");
    if (settings.url.find_first_of("\r\n ") != std::string::npos)
        throw std::invalid_argument("--smtp-url wants smtp://HOST:PORT or smtps://HOST:PORT");
    return std::make_unique<SmtpTransport>(std::move(settings));
}

std::unique_ptr<Transport> directoryTransport(const std::string &dir)
{
    return std::make_unique<DirectoryTransport>(dir);
}

} // namespace tolvana::mail
