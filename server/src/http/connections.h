// How the server holds its connections. cpp-httplib gives every accepted connection a worker
// thread until the connection closes, so idle or slow clients could take every worker and
// leave none for real requests. Here a connection only holds a worker while a complete
// request head is there to serve: until then (a new connection, or a kept-alive one between
// requests) it waits in the waiting room, one epoll thread for all of them.
#pragma once

#include <httplib.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tolvana {

using SteadyClock = std::chrono::steady_clock;

struct ConnectionLimits {
    // A connection that sends nothing (new, or kept alive after a reply) is closed after this.
    std::chrono::milliseconds idle {5000};
    // From a request's first byte, its head must arrive within this, and the rest of it (the
    // body) keeps coming at no less than minRate bytes a second on average after that grace.
    // One byte a second never completes a request: the connection is cut off.
    std::chrono::milliseconds read {10000};
    // The whole request (head and body) from its first byte, whatever the rate: past it the
    // connection is closed.
    std::chrono::milliseconds request {60000};
    // The same rule for the reply, from its first byte...
    std::chrono::milliseconds write {10000};
    // ...and the whole reply, however fast it is being read: the allowance above grows with every
    // byte taken, so a client reading a large picture at just above minRate would hold its
    // connection (and a worker) for many minutes. Past this the connection is closed.
    std::chrono::milliseconds reply {60000};
    std::int64_t minRate = 4096;
    // Longest request head (request line and headers); a longer one gets 431 and is closed.
    std::size_t maxHead = 32 * 1024;
    std::size_t keepAliveMax = 100000; // requests on one connection
    // Most bytes one request may make the server read (head, body and its framing); beyond it
    // the connection is cut off whatever the request claims.
    std::int64_t maxRequest = 64 * 1024 * 1024;
};

// The two ends of a connection as text. cpp-httplib asks for both on every request; they do not
// change while the connection lives, so they are looked up once and kept for the requests after.
struct Endpoints {
    bool known = false;
    std::string remoteIp, localIp;
    int remotePort = 0, localPort = 0;
    void lookUp(int sock);
};

// Bytes of replies the waiting room holds for clients that read slowly, so that their workers are
// free: past the budget a worker sends the rest of its reply itself, within the reply deadlines.
class ReplyBudget {
public:
    explicit ReplyBudget(std::int64_t bytes) : left_(bytes) { }
    bool take(std::int64_t bytes)
    {
        std::int64_t left = left_.load();
        while (left >= bytes)
            if (left_.compare_exchange_weak(left, left - bytes))
                return true;
        return false;
    }
    void give(std::int64_t bytes) { left_ += bytes; }

private:
    std::atomic<std::int64_t> left_;
};

// A socket as cpp-httplib reads and writes it, with the deadlines above instead of a timeout
// per read (which a client that trickles bytes never trips).
class ConnectionStream : public httplib::Stream {
public:
    // `head` holds the bytes the waiting room already took off the socket; they are read first.
    // `endpoints` (when given) outlives the stream and keeps the addresses for the connection's
    // next requests.
    ConnectionStream(int sock, SteadyClock::time_point firstByte, const ConnectionLimits &limits, std::string head = {},
                     Endpoints *endpoints = nullptr)
        : sock_(sock), firstByte_(firstByte), limits_(limits), head_(std::move(head)),
          bytesRead_(static_cast<std::int64_t>(head_.size())), endpoints_(endpoints)
    { }

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char *ptr, std::size_t size) override;
    ssize_t write(const char *ptr, std::size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override;
    void get_local_ip_and_port(std::string &ip, int &port) const override;
    int socket() const override { return sock_; }

    // A reply's head and body go out together, in as few packets as they fit: writes are
    // collected here and sent when the exchange is over (flush()), before the next read, or when
    // they outgrow the buffer. False when the connection failed.
    bool flush();

    // A deadline passed or the socket failed: the connection must not be reused.
    bool broken() const { return broken_; }
    // Bytes of a next request were read ahead; they would be lost with this stream, so the
    // connection is closed rather than kept (the client sends that request again).
    bool readAhead() const { return bufferStart_ < bufferEnd_ || headPos_ < head_.size(); }
    // The client closed its sending side: the reply can still go out, no request can follow.
    bool ended() const { return ended_; }

    // What the socket does not take at once goes to `budget`'s keeping instead of being waited
    // for: the rest of the reply, for the waiting room to send as the client reads.
    void handOffTo(ReplyBudget *budget) { budget_ = budget; }
    bool handingOff() const { return !deferred_.empty(); }
    // The rest of the reply, and what gives its bytes back to the budget once it is gone.
    std::string takeDeferred(std::shared_ptr<void> &held);
    SteadyClock::time_point firstWrite() const { return firstWrite_; }

private:
    SteadyClock::time_point readDeadline() const;
    const Endpoints &endpoints() const;
    bool sendAll(const char *ptr, std::size_t size);
    SteadyClock::time_point writeDeadline() const;

    int sock_;
    SteadyClock::time_point firstByte_;
    ConnectionLimits limits_;
    std::string head_;
    std::size_t headPos_ = 0;
    std::int64_t bytesRead_ = 0;
    std::int64_t bytesWritten_ = 0;
    SteadyClock::time_point firstWrite_ {};
    bool broken_ = false;
    bool ended_ = false;
    char buffer_[4096];
    std::string out_;
    std::size_t bufferStart_ = 0, bufferEnd_ = 0;
    Endpoints *endpoints_;
    mutable Endpoints ownEndpoints_;
    ReplyBudget *budget_ = nullptr;
    std::string deferred_;
    std::int64_t deferredTaken_ = 0;
    // Keeps what the socket did not take; false when the budget has no room for it.
    bool defer(const char *ptr, std::size_t size);
    // Sends it all, waiting for the socket within the reply deadlines.
    bool sendWaiting(const char *ptr, std::size_t size);
};

// How much of a request is there, judged from its first bytes: the waiting room reads a request's
// body itself (a sign-in's form, say) so that a client sending it slowly holds no worker. Bodies
// the room does not take (a large upload, which only a signed-in user may send and whose token is
// judged first; framing that is not valid) go to a worker as soon as the head is there, and the
// worker refuses or reads them as before.
class BodyScan {
public:
    enum class State { More, Whole, Worker };
    // `bytes` starts with the request head, `headEnd` bytes long (up to and including the blank
    // line); `limit` is the most body bytes the room may read for it (0: none).
    void start(std::string_view bytes, std::size_t headEnd, std::size_t limit);
    // Looks at what arrived so far (from the request's first byte on); each look goes on from
    // where the last stopped.
    State scan(std::string_view bytes);
    // Whole: where the request ends.
    std::size_t end() const { return end_; }
    // The most bytes of this request worth taking off the socket now.
    std::size_t wanted(std::size_t have) const;
    // The client waits for "100 Continue" before it sends the body, and the room reads the body:
    // the room says it, and the Expect line (from expectFrom to expectTo) leaves the head, so
    // that the worker does not say it again.
    bool expectsContinue() const { return expectTo_ > expectFrom_; }
    std::size_t expectFrom() const { return expectFrom_; }
    std::size_t expectTo() const { return expectTo_; }
    bool hasBody() const { return kind_ == Kind::Length || kind_ == Kind::Chunked; }

private:
    enum class Kind { None, Length, Chunked, Worker };
    Kind kind_ = Kind::None;
    std::size_t headEnd_ = 0, limit_ = 0, length_ = 0, end_ = 0;
    // Chunked framing: how far it has been read, the content so far, and the trailer lines.
    std::size_t pos_ = 0, content_ = 0;
    int trailers_ = -1; // -1: still in the chunks
    std::size_t expectFrom_ = 0, expectTo_ = 0;
};

// Connections without a complete request. When one arrives (its head, and its body when the room
// reads that) the connection leaves the room and goes to `dispatch` (which hands it to a worker);
// the worker brings it back with add() after the reply when the connection stays open.
//
// A few requests need neither the database nor any waiting (the category list while it is in
// memory): `quick` may answer those on the room's own thread, and the connection stays in the
// room for its next request without a worker hop. A reply the socket does not take at once waits
// in the room for the client to read it, never holding up the other connections.
class WaitingRoom {
public:
    // `head` is what arrived of the request so far (its head, and its body or the start of it).
    using Dispatch =
        std::function<void(int sock, SteadyClock::time_point firstByte, std::size_t served, std::string head)>;
    // Given exactly one whole request head (nothing after it) and the requests already answered
    // on the connection: the complete reply when it can be given without a worker, else null (the
    // request goes to `dispatch`). It must not block.
    using Quick = std::function<std::shared_ptr<const std::string>(int sock, std::string_view head, std::size_t served,
                                                                   Endpoints &endpoints)>;
    // Given a whole request head: the most body bytes the room reads for it before a worker takes
    // it (0: the worker reads the body, if any). It must not block.
    using BodyLimit = std::function<std::size_t(std::string_view head)>;

    WaitingRoom(const ConnectionLimits &limits, Dispatch dispatch, Quick quick = {}, BodyLimit bodyLimit = {});
    ~WaitingRoom();
    WaitingRoom(const WaitingRoom &) = delete;
    WaitingRoom &operator=(const WaitingRoom &) = delete;

    // Takes the socket over; `served` counts the requests already answered on it. `head` is what
    // already arrived of the next request (its first byte at `firstByte`): short of a whole head,
    // or a whole head whose body is still to come.
    void add(int sock, std::size_t served, std::string head = {}, SteadyClock::time_point firstByte = {});
    // Takes over a socket with the rest of a reply (begun at `start`) that the client is reading
    // slowly: it goes out as the client reads, within the reply deadlines; then the connection
    // waits for its next request, or closes when `close`. `held` lives as long as the reply.
    void handOver(int sock, std::size_t served, std::string rest, SteadyClock::time_point start, bool close,
                  std::shared_ptr<void> held);
    // Takes over a socket whose reply has been sent and that must close: stops sending, then reads
    // and drops what the client still sends for a moment before closing, so that the close does
    // not reset the connection before the client has read the reply.
    void drain(int sock);
    // For a shutdown: closes every waiting connection (and any added later) but those whose
    // quick reply is still going out or whose body is arriving, and waits until those have gone
    // too or `until` has passed.
    void finish(SteadyClock::time_point until);
    // Closes every waiting connection; a connection added later is closed at once.
    void stop();
    std::size_t size() const;

private:
    struct Entry {
        SteadyClock::time_point since;
        SteadyClock::time_point firstByte {};
        // What arrived so far, taken off the socket; each look searches only what is new in it.
        std::string head;
        std::size_t scanned = 0;
        std::size_t served = 0;
        SteadyClock::time_point drainUntil {}; // refused: reading and dropping until then
        // A quick reply the socket has not taken whole yet: the rest from `sent` on, going out
        // as the client reads. No request is read meanwhile.
        std::shared_ptr<const std::string> reply;
        std::size_t sent = 0;
        SteadyClock::time_point replyStart {};
        bool writing = false; // waiting to hear that the socket takes more
        bool closeAfterReply = false;
        std::shared_ptr<void> held; // a reply handed over by a worker: its budget
        Endpoints endpoints;
        // Once the head is whole: its length, and how much of the body has come.
        std::size_t headEnd = 0;
        BodyScan body;
    };
    enum class Outcome { Keep, Close, Dispatch, Answered };
    void run();
    // Takes what arrived and looks for the end of the head in it, answering quick requests
    // while whole ones come.
    Outcome examine(int sock, Entry &entry, bool hangUp);
    // One look: Answered when a quick reply went out whole.
    Outcome look(int sock, Entry &entry, bool hangUp);
    // The head is whole (`headEnd` bytes): judges its body, and says "100 Continue" when the
    // client waits for it.
    void headArrived(int sock, Entry &entry, std::size_t headEnd);
    // Sends what the socket takes of a quick reply; Close when the connection failed.
    Outcome sendReply(int sock, Entry &entry);
    void watch(int sock, bool writing);
    // While finishing: closes the connections that have no reply going out.
    void settleLocked();
    SteadyClock::time_point deadline(const Entry &entry) const;
    void closeLocked(int sock);

    ConnectionLimits limits_;
    Dispatch dispatch_;
    Quick quick_;
    BodyLimit bodyLimit_;
    int epoll_ = -1;
    int wake_ = -1;
    mutable std::mutex mutex_;
    std::unordered_map<int, Entry> entries_;
    // Connections added with bytes of their next request: looked at without waiting for more.
    std::vector<int> pending_;
    bool stopping_ = false;
    bool finishing_ = false;
    std::condition_variable settled_;
    std::vector<char> buffer_;
    std::thread thread_;
};

// Waits at most `wait` for the next request on a kept-alive connection, taking what arrives off
// the socket into `head` (at most maxHead bytes; `firstByte` is when the first of them came).
// True when a whole request head is there; otherwise `head` holds what came of it, if anything,
// for the waiting room to go on from.
bool takeHeadWithin(int sock, std::chrono::milliseconds wait, std::size_t maxHead, std::string &head,
                    SteadyClock::time_point &firstByte);

// Closes a connection at once (reading side and writing side).
void closeConnection(int sock);

} // namespace tolvana
