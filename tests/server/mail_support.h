// What the e-mail tests send to: a real SMTP server (tests/fixtures/smtp_sink.py, aiosmtpd)
// started on a free loopback port, with STARTTLS when given a certificate made by openssl; and
// a reader of the messages it received.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support.h"
#include "util.h"

namespace tolvana::test {

// The import check uses the same interpreter path that SmtpSink executes, so a yes here holds for
// the process started later. The shell's exit status is 0 when the import works; a missing
// interpreter or module gives another value.
inline bool haveSmtpSink() { return std::system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") == 0; }

// A port nothing listens on now (the kernel's choice for a socket bound to port 0).
inline int freePort()
{
    // The port is picked, not reserved: the socket is closed before returning, so that the sink
    // can bind the same number afterwards.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    // getsockname reads n as the size of the buffer and writes back the length used, so it has to
    // be set before the call.
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string readFile(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A self-signed certificate for 127.0.0.1 in dir/cert.pem and dir/key.pem.
inline void makeCertificate(const std::filesystem::path &dir)
{
    // -nodes leaves the key without a passphrase, so a server can load it with nobody there to
    // type one. The IP entry in subjectAltName is what a client compares when it connects to
    // 127.0.0.1. The paths stand between single quotes in a shell command, so dir must not contain
    // one.
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                            "-addext subjectAltName=IP:127.0.0.1 -keyout '"
        + (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("openssl could not make a certificate");
}

// Tests fill this by position, as in {cert, key, 0, user, password}, so the order of the fields is
// part of its use.
struct SinkOptions {
    std::filesystem::path cert, key; // STARTTLS, required
    double holdFirst = 0;
    std::string user, password;
    bool implicitTls = false; // with cert and key: TLS from the first byte (smtps)
};

// Owns one child process and talks to it through a directory: the child creates "ready" there,
// then .eml and .json files that the readers below pick up. Copying is deleted because two owners
// would stop and reap the same pid.
class SmtpSink {
public:
    SmtpSink(const std::filesystem::path &dir, int port, SinkOptions o = {}) : dir_(dir), port_(port)
    {
        // Returns once the ready file exists, so a test may connect straight after construction.
        // It throws if the child ends first or 20 seconds pass.
        std::filesystem::create_directories(dir_);
        const auto ready = dir_ / "ready";
        std::vector<std::string> args = {
            "/usr/bin/python3", TOLVANA_SMTP_SINK, "--port",      std::to_string(port), "--dir",
            dir_.string(),      "--ready",         ready.string()};
        if (!o.cert.empty())
            args.insert(args.end(), {"--cert", o.cert.string(), "--key", o.key.string()});
        if (o.implicitTls)
            args.push_back("--implicit-tls");
        if (o.holdFirst > 0)
            args.insert(args.end(), {"--hold-first", std::to_string(o.holdFirst)});
        if (!o.user.empty())
            args.insert(args.end(), {"--user", o.user, "--password", o.password});
        pid_ = ::fork();
        if (pid_ == 0) {
            // execv wants a null-terminated array of mutable pointers. They point into the strings
            // of args, which the child has as its own copy after the fork. No shell is involved,
            // so spaces in paths need no quoting.
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            // Reached when execv fails. _exit skips the exit handlers and stdio buffers inherited
            // from the test process, which would otherwise run or be flushed a second time.
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(ready)) {
            int st = 0;
            // With WNOHANG the call gives 0 while the child runs and its pid once it has ended. A
            // sink that dies at once is thus reported within about 20 ms instead of after the full
            // deadline.
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("the SMTP sink ended before it was ready");
            }
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the SMTP sink did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~SmtpSink() { stop(); }
    SmtpSink(const SmtpSink &) = delete;
    SmtpSink &operator=(const SmtpSink &) = delete;

    void stop()
    {
        // Makes a second call do nothing, as when a test stops the sink and the destructor
        // follows. It also keeps kill away from -1 and 0, which address whole groups of processes
        // instead of one.
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int st = 0;
        while (::waitpid(pid_, &st, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &st, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        // A later sink in the same directory waits for this file, so one left behind would make it
        // look ready too early.
        std::filesystem::remove(dir_ / "ready");
    }

    int port() const { return port_; }
    std::string url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }

    // The messages received so far, in order.
    std::vector<std::string> messages() const { return files(".eml"); }
    std::vector<nlohmann::json> envelopes() const
    {
        std::vector<nlohmann::json> out;
        for (const auto &m : files(".json"))
            out.push_back(nlohmann::json::parse(m));
        return out;
    }
    // Waits up to `limit` until at least n messages have arrived.
    bool waitFor(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        // The count is checked before the clock, so messages already there give true even with a
        // limit of zero.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (messages().size() < n) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    std::vector<std::string> files(const std::string &ext) const
    {
        std::vector<std::filesystem::path> paths;
        for (const auto &e : std::filesystem::directory_iterator(dir_))
            if (e.path().extension() == ext)
                paths.push_back(e.path());
        // Directory iteration has no fixed order. Sorting by path makes the result repeatable, and
        // it equals the order of arrival as long as the sink gives its files names that sort that
        // way.
        std::sort(paths.begin(), paths.end());
        std::vector<std::string> out;
        for (const auto &p : paths)
            out.push_back(readFile(p));
        return out;
    }

    std::filesystem::path dir_;
    int port_;
    pid_t pid_ = -1;
};

// A received message read apart: its header lines (unfolded, names in lower case, in order) and
// the decoded text of each part of its multipart body.
struct ParsedMail {
    // A list of pairs and not a map, so that a header occurring twice stays visible to count().
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::pair<std::string, std::string>> parts; // content type, decoded body

    // Gives the first match, or an empty string when there is none. The comparison is exact, so
    // name must be in lower case, as headerLines stores it.
    std::string header(const std::string &name) const
    {
        for (const auto &[k, v] : headers)
            if (k == name)
                return v;
        return {};
    }
    std::size_t count(const std::string &name) const
    {
        return static_cast<std::size_t>(
            std::count_if(headers.begin(), headers.end(), [&](const auto &h) { return h.first == name; }));
    }
};

inline std::vector<std::pair<std::string, std::string>> headerLines(const std::string &block)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(block);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        // A line starting with a blank continues the header before it. The blank is kept:
        // "Subject: a" followed by " b" becomes "a b".
        if ((line[0] == ' ' || line[0] == '\t') && !out.empty()) {
            out.back().second += line;
            continue;
        }
        auto colon = line.find(':');
        // A line without a colon is kept as a name with an empty value, so stray text in the
        // header block still shows up.
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        out.emplace_back(asciiLower(line.substr(0, colon)), value);
    }
    return out;
}

// Splits at the first blank line, then cuts the body at the boundary named in the content type. A
// message without a quoted boundary comes back with headers and no parts.
inline ParsedMail parseMail(const std::string &raw)
{
    ParsedMail m;
    const auto end = raw.find("\r\n\r\n");
    m.headers = headerLines(raw.substr(0, end));
    const std::string type = m.header("content-type");
    const auto b = type.find("boundary=\"");
    if (b == std::string::npos)
        return m;
    // 10 is the length of boundary=" including the quote. For boundary="xyz" the separator
    // searched for is --xyz.
    const std::string boundary = "--" + type.substr(b + 10, type.find('"', b + 10) - b - 10);
    std::string body = raw.substr(end + 4);
    std::size_t at = body.find(boundary);
    while (at != std::string::npos) {
        std::size_t start = at + boundary.size();
        // The closing separator is the boundary followed by two more dashes; nothing after it is a
        // part.
        if (body.compare(start, 2, "--") == 0)
            break;
        std::size_t next = body.find(boundary, start);
        // The 2 skips the line break after the separator. The part runs up to the next separator,
        // so the line break before that one belongs to content unless the base64 branch removes
        // it.
        std::string part = body.substr(start + 2, next - start - 2);
        const auto split = part.find("\r\n\r\n");
        auto headers = headerLines(part.substr(0, split));
        std::string content = part.substr(split + 4);
        std::string ctype, encoding;
        for (const auto &[k, v] : headers) {
            if (k == "content-type")
                ctype = v;
            if (k == "content-transfer-encoding")
                encoding = v;
        }
        // Base64 is written in lines, and the breaks are removed before decoding. Failure gives a
        // marker text, so a comparison in a test fails visibly instead of seeing an empty part.
        if (encoding == "base64") {
            content.erase(std::remove_if(content.begin(), content.end(), [](char c) { return c == '\r' || c == '\n'; }),
                          content.end());
            content = base64Decode(content).value_or("<bad base64>");
        }
        m.parts.emplace_back(ctype, content);
        at = next;
    }
    return m;
}

// The UTF-8 text of a header made of encoded-words (or plain text).
inline std::string decodeHeader(const std::string &value)
{
    std::string out;
    std::size_t at = 0;
    while (at < value.size()) {
        auto start = value.find("=?UTF-8?B?", at);
        if (start == std::string::npos) {
            out += value.substr(at);
            break;
        }
        // Blanks alone between two encoded-words are not part of the text (RFC 2047) and are
        // dropped; anything else is kept whole. In "=?UTF-8?B?SGk=?= <a@b>" the word gives "Hi"
        // and the rest, with its space, is added by the branch above.
        std::string between = value.substr(at, start - at);
        if (between.find_first_not_of(" \t") != std::string::npos)
            out += between;
        auto stop = value.find("?=", start + 10);
        out += base64Decode(value.substr(start + 10, stop - start - 10)).value_or("?");
        at = stop + 2;
    }
    return out;
}

} // namespace tolvana::test
